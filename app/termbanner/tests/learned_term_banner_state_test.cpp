/*
 * These tests check how long a banner stays, when its undo runs and what happens while the busy
 * hook says yes. Time moves only through advance() on the manual executor, so each deadline is
 * exact and nothing sleeps. The fixture hands the state two hooks, one reading busy_ and one
 * writing to events_, and its undo callbacks write to undone_. Each test then compares the current
 * title and those two records with what it did.
 */
#include <gtest/gtest.h>

#include "app/termbanner/learned_term_banner_state.h"

namespace orvel::termbanner {
namespace {

using namespace std::chrono_literals;

class BannerTest : public ::testing::Test {
protected:
    ShellLearnedTermBannerState::Hooks hooks() {
        return {[this] { return busy_; }, [this](const std::string& event) { events_.push_back(event); }};
    }
    std::function<void()> counting(const std::string& name) {
        return [this, name] { undone_.push_back(name); };
    }
    std::string currentTitle() const { return banner_->current() ? banner_->current()->title : "-"; }

    runtime::ManualExecutor main_;
    std::vector<std::string> events_;
    bool busy_ = false;
    // Declared after main_, events_ and busy_, since members are built in that order: make() takes
    // the executor, and the hooks point into the other two.
    std::shared_ptr<ShellLearnedTermBannerState> banner_ = ShellLearnedTermBannerState::make(main_, 10s, hooks());
    std::vector<std::string> undone_;
};

TEST_F(BannerTest, ANewerBannerReplacesTheShownOneAndKeepsItsOwnFullTime) {
    banner_->show("Deleted: a", "Undo", counting("a"));
    main_.advance(6s);
    banner_->show("Deleted: b", "Undo", counting("b"));
    EXPECT_EQ(currentTitle(), "Deleted: b");
    main_.advance(5s);  // the first timer's end passes without clearing the second
    EXPECT_EQ(currentTitle(), "Deleted: b");
    // Now at 16 s: the second banner came at 6 s and has had its whole 10 s.
    main_.advance(5s);
    EXPECT_EQ(currentTitle(), "-");
    // Running out of time adds no event of its own.
    EXPECT_EQ(events_, (std::vector<std::string>{"presented", "presented"}));
    EXPECT_TRUE(undone_.empty());
}

TEST_F(BannerTest, UndoRunsOnceAndOnlyForTheBannerOnScreen) {
    banner_->performUndo();
    EXPECT_TRUE(undone_.empty());
    banner_->show("Deleted: a", "Undo", [this] {
        EXPECT_FALSE(banner_->current()) << "cleared before the undo runs";
        undone_.push_back("a");
    });
    banner_->performUndo();
    banner_->performUndo();
    main_.advance(20s);
    EXPECT_EQ(undone_, std::vector<std::string>{"a"});
}

TEST_F(BannerTest, WhileBusyOneBannerIsHeldAndShownInFullOnFlush) {
    busy_ = true;
    banner_->show("first", "Undo", counting("first"));
    banner_->show("second", "Undo", counting("second"));
    EXPECT_EQ(currentTitle(), "-");
    main_.advance(60s);  // a held banner never expires
    ASSERT_TRUE(banner_->pending());
    EXPECT_EQ(banner_->droppedPendingCount(), 1);
    banner_->flushPending();  // presents even while the busy test still says busy
    EXPECT_EQ(currentTitle(), "second");
    banner_->flushPending();  // nothing pending: no event
    main_.advance(9s);
    EXPECT_EQ(currentTitle(), "second");
    main_.advance(1s);
    EXPECT_EQ(currentTitle(), "-");
    // The banner that came out by flushPending() is logged as "flushed", not also as "presented".
    EXPECT_EQ(events_, (std::vector<std::string>{"held", "held, replacing an unshown one (dropped=1)", "flushed"}));
}

TEST_F(BannerTest, AReleasedStateEndsItsTimerWithoutEffect) {
    banner_->show("a", "Undo", counting("a"));
    banner_.reset();
    main_.advance(20s);
    EXPECT_TRUE(undone_.empty());
}

}  // namespace
}  // namespace orvel::termbanner
