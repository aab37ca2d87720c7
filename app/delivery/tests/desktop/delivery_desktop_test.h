// What the in-process delivery tests on the desktop share: this process owns the clipboard (a Qt
// application that answers no accessibility calls of its own), runs Qt's events and the main
// executor while it waits, and captures the delivery log's lines; the field windows it delivers
// into are other processes (testsupport/field_window.h).
#pragma once

#include <gtest/gtest.h>

#include <errno.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/delivery/linux/system_delivery.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "testsupport/field_window.h"
#include "testsupport/log_capture.h"

namespace orvel::delivery {

template <class Base = ::testing::Test>
class DeliveryDesktopTest : public Base {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        // This process only owns the clipboard; it must not answer accessibility calls it makes itself.
        ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char* argv[] = {program_invocation_short_name, nullptr};
            new QGuiApplication(argc, argv);
        }
        systemDesktop_ = SystemDesktop::open();
    }

    // Runs Qt's events (this process serves the clipboard) and the main executor until done.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            loop_.runDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Delivery as the application sets it up: not a test process, under the application's own name.
    static SystemDeliveryOptions asTheApplication() {
        SystemDeliveryOptions options;
        options.actsOnDesktop = true;
        options.sourceID = "com.orvelapp.orvel.shell";
        return options;
    }
    // Whether the window of process `pid` is the active application within 10 s.
    bool inFront(const DeliveryContext& context, pid_t pid) {
        return pumpUntil(
            [&] {
                const auto front = context.desktop->frontmostApplication();
                return front && front->processIdentifier == pid;
            },
            10);
    }
    // Whether the field window said "ready" (its field has the focus) within 20 s.
    bool ready(testsupport::FieldWindow& field) {
        std::optional<std::string> line;
        return field.pid() > 0 && pumpUntil([&] { return (line = field.pendingLine()) && *line == "ready"; }, 20);
    }
    // Asks the field window `question`; the rest of its answer line starting with `prefix`.
    std::optional<std::string> ask(testsupport::FieldWindow& field, const std::string& question,
                                   const std::string& prefix) {
        field.send(question);
        std::optional<std::string> answer;
        pumpUntil(
            [&] {
                if (auto l = field.pendingLine(); l && l->rfind(prefix, 0) == 0) answer = l->substr(prefix.size());
                return answer.has_value();
            },
            5);
        return answer;
    }
    // The delivery-log lines written since the test began (or since `logs_.clear()`).
    std::vector<std::string> log() const { return logs_.events(); }
    // How many captured delivery-log lines start with `head`.
    std::size_t count(const std::string& head) const {
        const auto lines = log();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
    }

    runtime::MainLoop loop_;
    // This test's desktop: its X connection posts the keys, its key record tells them from the user's.
    SystemDesktop systemDesktop_;
    testsupport::LogCapture logs_;
};

}  // namespace orvel::delivery
