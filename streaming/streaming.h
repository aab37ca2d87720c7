// What the engine uses of the stream library: the stream session, the audio conversion, the script
// helpers of the head verdict and the tail flip recovery, the settings and the engine log writer.
#pragma once

#include "streaming/engine_log.h"
#include "streaming/flip_recovery.h"
#include "streaming/pcm.h"
#include "streaming/script_mix.h"
#include "streaming/stream_session.h"
#include "streaming/stream_settings.h"
