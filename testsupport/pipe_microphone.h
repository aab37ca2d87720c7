// The test desktop's pipe microphone (the sound server's module-pipe-source "mic") taken away for
// a while and put back, with the arguments it had, however the test ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

namespace orvel::testsupport {

class MicrophoneUnplugged {
public:
    MicrophoneUnplugged() {
        FILE* pipe = ::popen("pactl list short modules 2>/dev/null", "r");
        char line[1024];
        while (pipe && std::fgets(line, sizeof line, pipe)) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (name != "module-pipe-source") continue;
            std::getline(fields >> std::ws, arguments_);
            index_ = index;
        }
        if (pipe) ::pclose(pipe);
        if (!index_.empty()) unplugged_ = std::system(("pactl unload-module " + index_).c_str()) == 0;
    }
    ~MicrophoneUnplugged() { plugIn(); }
    bool unplugged() const { return unplugged_; }
    // False when the sound server refused the module.
    bool plugIn() {
        if (!unplugged_) return true;
        unplugged_ = false;
        return std::system(("pactl load-module module-pipe-source " + arguments_ +
                            " >/dev/null && pactl set-default-source mic")
                               .c_str()) == 0;
    }

private:
    std::string index_, arguments_;
    bool unplugged_ = false;
};

}  // namespace orvel::testsupport
