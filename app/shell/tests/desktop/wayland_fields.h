// The native fields the Wayland desktop tests dictate into (a field program, Chromium read through
// its debugging endpoint), and one dictation by the command at speaking pace.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/eventually.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace orvel::testsupport {

using namespace std::chrono_literals;

// A native field of the given toolkit in front, and what it holds.
class NativeField {
public:
    virtual ~NativeField() = default;
    virtual bool ready() = 0;
    virtual std::string text() = 0;
    // The process whose window holds the field.
    virtual pid_t pid() const = 0;
};

class FieldProgram final : public NativeField {
public:
    explicit FieldProgram(std::unique_ptr<FieldWindow> window) : window_(std::move(window)) {}
    bool ready() override { return window_->line(60s) == "ready"; }
    std::string text() override { return window_->field(); }
    pid_t pid() const override { return window_->pid(); }

private:
    std::unique_ptr<FieldWindow> window_;
};

// Chromium on Wayland with one focused input; its text comes back through the page's title, which
// the browser's debugging endpoint lists, with the last paste chord it was sent ("ctrl+v", "ctrl+shift+v").
class ChromiumField final : public NativeField {
public:
    // `accessible` off: Chromium's default, and every Electron application's, which accessibility cannot
    // read. `windowClass`: the application id the compositor sees (a terminal's, to pose as one).
    // `password`: the input masks what it holds.
    ChromiumField(const std::filesystem::path& profile, const std::string& initial, bool accessible = true,
                  const std::string& windowClass = "", bool password = false)
        : profile_(profile) {
        std::filesystem::create_directories(profile_);
        const std::string page =
            "data:text/html,<title>field:" + initial + "</title><input id=f " + (password ? "type=password " : "") +
            "value='" + initial +
            "' onkeydown=\"if(event.ctrlKey&&event.keyCode==86)window.c=event.shiftKey?'ctrl+shift+v':'ctrl+v'\""
            " oninput=\"document.title='field:'+this.value+'|'+(window.c||'')\"><script>"
            "const f=document.getElementById('f');"
            "f.focus();f.setSelectionRange(f.value.length,f.value.length);document.title='focused:'+f.value"
            "</script>";
        std::vector<std::string> argv{"chromium",
                                      "--no-sandbox",
                                      "--ozone-platform=wayland",
                                      "--user-data-dir=" + profile_.string(),
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-gpu",
                                      "--remote-debugging-port=0",
                                      "--app=" + page};
        if (accessible) argv.insert(argv.begin() + 1, "--force-renderer-accessibility");
        // An application window takes a class of its own: a browser window takes the one asked for.
        if (!windowClass.empty()) {
            argv.back() = page;
            argv.insert(argv.begin() + 1, "--class=" + windowClass);
        }
        window_ = std::make_unique<FieldWindow>(argv);
    }
    bool ready() override {
        return eventually([&] { return title().rfind("focused:", 0) == 0; }, 60s);
    }
    std::string text() override {
        const std::string t = title();
        const auto colon = t.find(':');
        return colon == std::string::npos ? std::string() : t.substr(colon + 1, t.rfind('|') - colon - 1);
    }
    pid_t pid() const override { return window_->pid(); }
    std::string chord() {
        const std::string t = title();
        const auto bar = t.rfind('|');
        return bar == std::string::npos ? std::string() : t.substr(bar + 1);
    }

private:
    std::string title() {
        std::ifstream portFile(profile_ / "DevToolsActivePort");
        int port = 0;
        if (!(portFile >> port) || port <= 0) return {};
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(2);
        const auto reply = client.Get("/json/list");
        if (!reply || reply->status != 200) return {};
        const auto pages = nlohmann::json::parse(reply->body, nullptr, false);
        if (!pages.is_array()) return {};
        for (const auto& page : pages)
            if (page.value("type", "") == "page") return page.value("title", "");
        return {};
    }
    std::filesystem::path profile_;
    std::unique_ptr<FieldWindow> window_;
};

// One dictation started and ended by the command, speech fed at speaking pace; true once its
// delivery line is in the log.
inline bool commandDictation(ShellProgram& shell, const std::filesystem::path& home,
                             const std::filesystem::path& speech, std::size_t& finished) {
    if (dictationCommandLaunch(home, "start") != 0) return false;
    if (!eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s)) return false;
    {
        PacedMicrophone microphone(speech);
        if (!microphone.playing()) return false;
        microphone.waitUntilDone();
    }
    if (dictationCommandLaunch(home, "stop") != 0) return false;
    ++finished;
    return eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            std::size_t n = 0;
            for (auto at = log.find("final delivery:"); at != std::string::npos;
                 at = log.find("final delivery:", at + 1))
                ++n;
            return n == finished;
        },
        30s);
}

}  // namespace orvel::testsupport
