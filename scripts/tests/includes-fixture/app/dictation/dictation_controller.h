// A library above delivery.
