// Waits for a state.
