#include "app/runtime/utc_stamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvel::runtime {
namespace {

using std::chrono::milliseconds;

// The stamps name backups and safety copies that are later found and sorted by name: a moment must
// read the same in both forms, also just before 1970, where rounding toward zero once gave a negative
// millisecond part and the wrong second.
TEST(UtcStampTest, BothFormsReadTheMomentInUtc) {
    struct Case {
        long long sinceEpochMs;
        const char* file;
        const char* iso;
    };
    const Case cases[] = {
        {1765868130045, "20251216-065530-045", "2025-12-16T06:55:30Z"},
        {978307200000, "20010101-000000-000", "2001-01-01T00:00:00Z"},
        {999, "19700101-000000-999", "1970-01-01T00:00:00Z"},
        {-1, "19691231-235959-999", "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        const WallTime moment = WallTime{} + milliseconds(c.sinceEpochMs);
        EXPECT_EQ(utcFileStamp(moment), c.file) << c.sinceEpochMs;
        EXPECT_EQ(utcIsoStamp(moment), c.iso) << c.sinceEpochMs;
    }
}

}  // namespace
}  // namespace orvel::runtime
