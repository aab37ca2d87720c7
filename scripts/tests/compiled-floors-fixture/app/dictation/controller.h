/*
 * Declares the dictation function that several delivery sources call from below.
 */
#pragma once

int dictationController();
