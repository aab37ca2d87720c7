// What the engine uses of the stream library: the stream session, the audio conversion, the script
// helpers of the head verdict and the tail flip recovery, the settings and the engine log writer.
#pragma once

#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/flip_recovery.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/script_mix.h"
#include "engine/stream_session/stream_session.h"
#include "engine/stream_session/stream_settings.h"
