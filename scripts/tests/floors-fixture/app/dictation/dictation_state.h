/*
 * Declares the dictation function whose result the runtime's linked() returns.
 */
#pragma once

int dictationState();
