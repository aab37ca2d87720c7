// The runtime's clock.
