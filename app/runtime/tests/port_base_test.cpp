/*
 * Checks that a port base is taken from ORVEL_PORT_BASE only when the whole text is a number in
 * range, with a guard that sets the variable for each case and restores it before the next.
 */
#include "app/runtime/port_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvel::runtime {
namespace {

// Sets ORVEL_PORT_BASE for one case and puts back what the process had (the test desktop sets it).
class PortBaseVariable {
public:
    explicit PortBaseVariable(const char* value) {
        // Copied into a string, because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv("ORVEL_PORT_BASE")) old_ = old;
        if (value)
            setenv("ORVEL_PORT_BASE", value, 1);
        else
            unsetenv("ORVEL_PORT_BASE");
    }
    ~PortBaseVariable() {
        if (old_)
            setenv("ORVEL_PORT_BASE", old_->c_str(), 1);
        else
            unsetenv("ORVEL_PORT_BASE");
    }

private:
    // Empty when the variable was unset, which differs from set to "".
    std::optional<std::string> old_;
};

TEST(PortBase, ReadOnlyWhenSetToABaseWhosePortsAreAllValid) {
    struct Case {
        const char* value;
        std::optional<int> base;
    };
    // The range is 1024 to 65528, and 65528 + 7 = 65535 is the highest port. Spaces, trailing
    // letters and numbers too large for an int give no base.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"20010", 20010},
        {"1024", 1024},
        {"65528", 65528},
        {"65529", std::nullopt},
        {"1023", std::nullopt},
        {"20010x", std::nullopt},
        {" 20010", std::nullopt},
        {"-5", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        PortBaseVariable variable(c.value);
        EXPECT_EQ(portBaseFromEnvironment(), c.base) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace orvel::runtime
