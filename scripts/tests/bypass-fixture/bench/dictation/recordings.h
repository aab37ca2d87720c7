// A benchmark's own data.
