// A library no floor names.
