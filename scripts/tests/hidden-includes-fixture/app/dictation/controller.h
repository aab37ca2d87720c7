// The controller.
