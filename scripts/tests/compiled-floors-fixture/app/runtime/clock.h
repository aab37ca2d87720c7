/*
 * Declares the clock function that both delivery and dictation code call.
 */
#pragma once

int clockNow();
