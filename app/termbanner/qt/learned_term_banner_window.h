// The floating learned-term banner: a frameless tool window above every application and on every
// desktop that never takes the keyboard focus by itself, so the user keeps typing in the field they
// corrected; F6 brings the keyboard to its Undo and Escape takes it back. It shows one banner (its
// title, spoken as an alert, and the Undo button) and is placed under that field.
#pragma once

#include "app/termbanner/learned_term_banner_coordinator.h"

namespace orvel::termbanner {

// The window factory the application's banner coordinator uses.
LearnedTermBannerCoordinator::MakeWindow learnedTermBannerWindowFactory();

}  // namespace orvel::termbanner
