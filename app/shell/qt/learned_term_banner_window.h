// The floating learned-term banner: a frameless tool window above every application and on every
// desktop that never takes the keyboard focus, so the user keeps typing in the field they corrected.
// It shows one banner (its title and the Undo button) and is placed under that field.
#pragma once

#include "app/shell/wiring/wire_learning.h"

namespace orvel::shell {

// The window factory the root's banner coordinator uses.
LearningWiring::MakeBannerWindow learnedTermBannerWindowFactory();

}  // namespace orvel::shell
