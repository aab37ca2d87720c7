#pragma once

#include "app/dictation/controller.h"
