// The test desktop's pipe microphone hearing a recording at speaking pace: 100 ms of audio (s16le,
// 16 kHz, mono) every 100 ms, as a recorder delivers it. The sound server takes what the pipe holds
// as fast as it comes and drops what arrives before a capture opens, so a recording written in one
// burst would lose its start and reach a stream as one window.
//
// A microphone keeps its pace whatever else the machine runs, so the feed asks for a raised priority
// (granted to root only), and it measures how far it fell behind all the same: a timing test names the
// feed's lag beside the product's, so a starved harness is told apart from a slow product.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orvel::testsupport {

// The pipe microphone's FIFO; empty outside the test desktop.
inline std::string microphoneFifo() {
    const char* fifo = std::getenv("ORVEL_TEST_MIC_FIFO");
    return fifo ? fifo : "";
}

// Reads away whatever an earlier dictation left unread in the pipe, which the next recording would
// otherwise hear first.
inline void emptyMicrophone() {
    const std::string fifo = microphoneFifo();
    if (fifo.empty()) return;
    const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (in < 0) return;
    char buffer[65536];
    while (::read(in, buffer, sizeof buffer) > 0) {}
    ::close(in);
}

class PacedMicrophone {
public:
    static constexpr std::size_t kChunkBytes = 3200;  // 100 ms of s16le at 16 kHz
    static constexpr std::chrono::milliseconds kChunkInterval{100};

    // Starts playing `speech` (raw s16le 16 kHz mono) at once, after emptying the pipe.
    explicit PacedMicrophone(const std::filesystem::path& speech) {
        const std::string fifo = microphoneFifo();
        if (fifo.empty()) return;
        emptyMicrophone();
        out_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (out_ < 0) return;
        playing_ = true;
        thread_ = std::thread([this, speech] { play(speech); });
    }
    PacedMicrophone(const PacedMicrophone&) = delete;
    PacedMicrophone& operator=(const PacedMicrophone&) = delete;
    ~PacedMicrophone() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (out_ >= 0) ::close(out_);
    }

    // False outside the test desktop (no pipe microphone).
    bool playing() const { return playing_; }
    // True once the whole recording is in the pipe (or it could not be played).
    bool done() const { return done_ || !playing_; }
    // Waits until the whole recording is in the pipe.
    void waitUntilDone() const {
        while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // How far the feed fell behind speaking pace once the whole recording is in the pipe (zero
    // before): the time taken beyond the recording's length, of which `pipeFull` went waiting for
    // room in the pipe (the sound server not reading: no capture open, or the server starved) and
    // `lateWakeUps` to this thread waking after its time (the test process starved).
    struct Lag {
        std::chrono::milliseconds behind{0}, pipeFull{0}, lateWakeUps{0};
    };
    Lag lag() const {
        if (!done_) return {};
        return {std::chrono::milliseconds(behindMs_.load()), std::chrono::milliseconds(pipeFullMs_.load()),
                std::chrono::milliseconds(lateMs_.load())};
    }
    // One line for a failure message: "the microphone's feed was 0.2 s behind the speech (…)".
    std::string describeLag() const {
        if (!playing_) return "no pipe microphone";
        if (!done_) return "the microphone's feed had not finished";
        const auto l = lag();
        char line[200];
        std::snprintf(line, sizeof line,
                      "the microphone's feed was %.1f s behind the speech (%.1f s waiting on a full pipe, %.1f s of "
                      "late wake-ups)",
                      l.behind.count() / 1000.0, l.pipeFull.count() / 1000.0, l.lateWakeUps.count() / 1000.0);
        return line;
    }
    // How long the recording lasts at speaking pace.
    static std::chrono::milliseconds length(const std::filesystem::path& speech) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(speech, error);
        return std::chrono::milliseconds(error ? 0 : bytes / 32);
    }

private:
    void play(const std::filesystem::path& speech) {
        using Clock = std::chrono::steady_clock;
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);  // refused unless root: the pace is measured
        std::ifstream in(speech, std::ios::binary);
        std::vector<char> chunk(kChunkBytes);
        const auto start = Clock::now();
        auto next = start;
        int chunks = 0;
        Clock::duration late{};
        while (!stop_ && in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())).gcount() > 0) {
            if (!writeAll(chunk.data(), static_cast<std::size_t>(in.gcount()))) break;
            ++chunks;
            // A pipe that was full while nothing recorded holds back the pace rather than bursting after.
            next = std::max(next + kChunkInterval, Clock::now());
            std::this_thread::sleep_until(next);
            late += std::max(Clock::duration{}, Clock::now() - next - std::chrono::milliseconds(5));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        behindMs_ = std::max<long long>(0, (took - chunks * kChunkInterval).count());
        lateMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
        done_ = true;
    }
    // Writes while the pipe has room, giving up only when asked to stop.
    bool writeAll(const char* data, std::size_t size) {
        while (size > 0 && !stop_) {
            pollfd writable{out_, POLLOUT, 0};
            const auto asked = std::chrono::steady_clock::now();
            const int ready = ::poll(&writable, 1, 100);
            if (ready <= 0) {
                pipeFullMs_ +=
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                        .count();
                continue;
            }
            const ssize_t n = ::write(out_, data, size);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return size == 0;
    }

    int out_ = -1;
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<long long> behindMs_{0}, pipeFullMs_{0}, lateMs_{0};
    bool playing_ = false;
    std::thread thread_;
};

}  // namespace orvel::testsupport
