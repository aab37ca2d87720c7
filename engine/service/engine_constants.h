// The engine's fixed tuning values, with the units in their names or beside them.
#pragma once

#include <cstdint>

namespace orvel::engine::service {

inline constexpr const char* BIND_HOST = "127.0.0.1";

// Decode worker, priority gate and stall reporting.
inline constexpr double BACKGROUND_YIELD_TIMEOUT_S = 90.0;
inline constexpr double kBackgroundYieldPollS = 0.1;
inline constexpr double DECODE_WORKER_STALL_SECONDS = 45.0;
inline constexpr double ASR_LOAD_STALL_SECONDS = 60.0;
inline constexpr double kStallWatchdogPollSeconds = 10.0;

// Calls to servers the user runs, inside the application's waits: it counts a decode job as stalled
// after DECODE_WORKER_STALL_SECONDS (or the recording's length when longer) and waits 60 s for a chat
// reply. A job's server calls together end by three quarters of that, leaving time to answer.
inline constexpr double kAppChatWaitSeconds = 60.0;
inline constexpr double kRemoteShareOfAppWait = 0.75;
// A polish warm-up is optional work ahead of the user's next polish on the same lane.
inline constexpr double kPolishWarmRemoteSeconds = 10.0;

// Memory pressure and idle eviction.
inline constexpr int MEMORY_FREE_PCT_UNDER_PRESSURE = 35;
inline constexpr long long MEMORY_SWAP_USED_UNDER_PRESSURE_MB = 6144;
inline constexpr double POLISH_IDLE_EVICT_SECONDS = 7200.0;
inline constexpr double POLISH_IDLE_EVICT_SECONDS_UNDER_PRESSURE = 300.0;
inline constexpr double ASR_IDLE_EVICT_SECONDS = 7200.0;
inline constexpr double ASR_IDLE_EVICT_SECONDS_UNDER_PRESSURE = POLISH_IDLE_EVICT_SECONDS_UNDER_PRESSURE;
inline constexpr bool ASR_EVICT_ENABLED = false;
inline constexpr double POLISH_EVICT_POLL_SECONDS = 60.0;
inline constexpr int MEMORY_SAMPLE_EVERY_N_POLLS = 5;

// Models.
inline constexpr const char* ASR_MODEL_ID = "mlx-community/Qwen3-ASR-1.7B-bf16";
inline constexpr int ASR_QUANT_BITS = 8;
inline constexpr int ASR_QUANT_GROUP_SIZE = 64;
inline constexpr double ASR_WARM_IF_IDLE_S = 60.0;
inline constexpr double kWarmAudioS = 0.3;
inline constexpr int kWarmSampleRate = 16000;
inline constexpr double kWarmSlowLogS = 10.0;
inline constexpr const char* POLISH_MODEL_ID = "mlx-community/Qwen3-4B-Instruct-2507-4bit";
inline constexpr int POLISH_PROMPT_CACHE_ENTRIES = 1;
inline constexpr int POLISH_MIN_TOKENS = 256;
inline constexpr int POLISH_MAX_TOKENS_CEILING = 4096;

// Request body caps. A 30-minute dictation is 57.6 MB of 16 kHz 16-bit PCM; an imported file may
// run for hours, so uploads may be far larger than any dictation.
inline constexpr std::int64_t kMaxTranscriptionUploadBytes = 4LL * 1024 * 1024 * 1024;  // ~37 h of 16 kHz PCM
inline constexpr std::int64_t kMaxFormFieldsBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kMaxStreamAudioBytes = 256LL * 1024 * 1024;  // one post; a whole long dictation fits
inline constexpr std::int64_t kMaxJsonBodyBytes = 16LL * 1024 * 1024;
inline constexpr std::int64_t kMaxIgnoredBodyBytes = 1LL * 1024 * 1024;

}  // namespace orvel::engine::service
