// An object made through NeverDestroyed outlives the process's exit: its destructor never runs, and
// another static's destructor that runs at exit still finds it whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "app/runtime/never_destroyed.h"

namespace orvel::runtime {
namespace {

static_assert(std::is_trivially_destructible_v<NeverDestroyed<std::string>>);

// Ends the process with code 3 if it is ever destroyed.
struct EndsTheProcessWhenDestroyed {
    ~EndsTheProcessWhenDestroyed() { std::_Exit(3); }
};

TEST(NeverDestroyedTest, TheObjectIsNotDestroyedAtExit) {
    EXPECT_EXIT(
        {
            static EndsTheProcessWhenDestroyed plain;
            std::exit(0);
        },
        testing::ExitedWithCode(3), "")
        << "a plain static is destroyed at exit";
    EXPECT_EXIT(
        {
            static NeverDestroyed<EndsTheProcessWhenDestroyed> kept;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

std::string& lateText() {
    static NeverDestroyed<std::string> text("still here, and long enough to live on the heap");
    return *text;
}

// Made before lateText, so a plain static there would be destroyed first.
struct ReadsAtExit {
    ~ReadsAtExit() { std::fprintf(stderr, "read at exit: %s\n", lateText().c_str()); }
};

TEST(NeverDestroyedTest, AStaticMadeEarlierReadsItDuringExit) {
    EXPECT_EXIT(
        {
            static ReadsAtExit reader;
            lateText() += "!";
            std::exit(0);
        },
        testing::ExitedWithCode(0), "read at exit: still here, and long enough to live on the heap!");
}

TEST(NeverDestroyedTest, IsMadeOnceWithItsArguments) {
    const auto first = [] {
        static NeverDestroyed<std::string> text(3, 'a');
        return text.get();
    };
    EXPECT_EQ(*first(), "aaa");
    EXPECT_EQ(first(), first());
}

}  // namespace
}  // namespace orvel::runtime
