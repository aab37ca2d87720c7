#include "app/delivery/cursor_paster.h"

#include <algorithm>
#include <array>

#include "app/delivery/internal/delivery_settings.h"
#include "app/delivery/paste_method.h"
#include "app/runtime/executor.h"
#include "app/runtime/random_id.h"

namespace orvel::delivery {

namespace {

constexpr double kSettleSeconds = 0.1;
constexpr double kChordStepSeconds = 0.01;
// The target reads the board when it handles the chord; a busy one (a loaded machine) takes a
// second or more. Past this the paste is taken as not landed.
constexpr double kFetchLimitSeconds = 3.0;
constexpr double kFetchPollSeconds = 0.01;
// How long a chord sent by the compositor's keys waits for the compositor to take the board.
constexpr double kCompositorReadLimitSeconds = 1.0;

// Calls `done` with posted once the target has read the board, with notPosted when it never does
// within the limit. Polls on the executor, so the event loop keeps serving the target's request.
void awaitFetch(const CursorPaster::Environment& env, std::function<void(CursorPaster::PasteResult)> done,
                std::shared_ptr<Pasteboard> board = nullptr, double limit = kFetchLimitSeconds) {
    if (!board) board = env.pasteboard;
    auto poll = std::make_shared<std::function<void(double)>>();
    *poll = [env, board, limit, done = std::move(done), weakPoll = std::weak_ptr(poll)](double waited) {
        if (board->fetchedSinceWrite()) return done(CursorPaster::PasteResult::posted);
        if (waited >= limit) {
            // The chord went out; whether its text landed is the landing check's to say (a window
            // with no text field never reads the board). The board still tells it went unread.
            CursorPaster::logger().error("paste: the target never read the clipboard within " +
                                         std::to_string(static_cast<int>(limit)) + " s");
            return done(CursorPaster::PasteResult::posted);
        }
        auto self = weakPoll.lock();
        env.sleep(kFetchPollSeconds, [self, waited]() { (*self)(waited + kFetchPollSeconds); });
    };
    (*poll)(0.0);
}

void failPreparation(const CursorPaster::Environment& env, const CapturedItems& safetyCopy,
                     const CursorPaster::Completion& completion) {
    CursorPaster::logger().error("clipboard could not be prepared");
    // The board was already cleared: give the user's content back at once rather than leave it
    // empty (nothing was pasted, so there is nothing to wait for).
    CursorPaster::writeItems(safetyCopy, *env.pasteboard);
    completion(CursorPaster::PasteResult::notPosted);
}

}  // namespace

const runtime::Logger& CursorPaster::logger() {
    static const runtime::Logger log(runtime::kSharedSubsystem, "CursorPaster");
    return log;
}

CursorPaster::Environment CursorPaster::Environment::onExecutor(runtime::Executor& executor) {
    Environment env;
    runtime::Executor* ex = &executor;
    env.sleep = [ex](double seconds, std::function<void()> then) {
        ex->postAfter(runtime::Seconds(std::max(0.0, seconds)), std::move(then));
    };
    env.schedule = [ex](std::function<void()> job) { ex->post(std::move(job)); };
    return env;
}

double CursorPaster::restoreDelay(const runtime::SettingsStore& defaults) {
    return std::max(
        DeliverySettings::kMinimumRestoreDelaySeconds,
        preferences::SettingsKeys::doubleValue(defaults, preferences::SettingsKeys::kClipboardRestoreDelay));
}

CapturedItems CursorPaster::captureItems(const Pasteboard& board) {
    CapturedItems out;
    auto items = board.items();
    if (!items) return out;
    for (const auto& item : *items) {
        CapturedItem pairs;
        for (const auto& [type, data] : item.entries) {
            if (data) pairs.emplace_back(type, *data);
        }
        out.push_back(std::move(pairs));
    }
    return out;
}

void CursorPaster::writeItems(const CapturedItems& items, Pasteboard& board) {
    board.clearContents();
    if (items.empty()) return;
    board.writeObjects(items);
}

bool CursorPaster::pasteboardStillOwnedByPasteSession(const Pasteboard& board, const std::string& expectedText,
                                                      const std::string& sessionID) {
    const auto text = board.plainString();
    const auto session = board.string(ClipboardManager::pasteSessionType);
    return text && session && *text == expectedText && *session == sessionID;
}

void CursorPaster::pasteAtCursorAndWaitUntilPosted(const std::string& text, std::optional<bool> restoreClipboard,
                                                   const Environment& environment, Completion completion,
                                                   std::shared_ptr<HandBackPermit> permit) {
    Environment env = environment;
    env.schedule([text, restoreClipboard, env, completion = std::move(completion), permit]() mutable {
        performPaste(text, restoreClipboard, env, std::move(completion), std::move(permit));
    });
}

void CursorPaster::performPaste(const std::string& text, std::optional<bool> restoreClipboard, const Environment& env,
                                Completion completion, std::shared_ptr<HandBackPermit> permit) {
    Pasteboard& board = *env.pasteboard;
    const bool restore = restoreClipboard.value_or(
        preferences::SettingsKeys::boolValue(*env.defaults, preferences::SettingsKeys::kRestoreClipboardAfterPaste));
    // Also taken without a hand-back: if preparing the board fails after it was cleared, this copy
    // puts the user's content straight back.
    // A holder that does not answer would hold this read for many seconds: nothing to put back then.
    CapturedItems items = board.holderAnswers() ? captureItems(board) : CapturedItems{};
    const std::string sessionID = runtime::Uuid::random().string();

    board.clearContents();
    if (!board.setString(text, PasteboardType::kPlainText)) return failPreparation(env, items, completion);
    if (env.sourceID && !env.sourceID->empty()) board.setString(*env.sourceID, ClipboardManager::sourceType);
    if (restore) {
        board.setData({}, ClipboardManager::transientType);
        board.setData({}, ClipboardManager::autoGeneratedType);
        if (!board.setString(sessionID, ClipboardManager::pasteSessionType))
            return failPreparation(env, items, completion);
    }
    const auto readBack = board.plainString();
    if (!readBack || *readBack != text) return failPreparation(env, items, completion);
    if (!restore) items.clear();
    // Written with the clipboard, so that it too has settled when the chord goes out.
    std::optional<CapturedItems> primaryBefore;
    if (PasteMethods::current(*env.defaults) != PasteMethod::appleScript && !env.sendPasteChord)
        primaryBefore = preparePrimary(text, env);

    env.sleep(
        kSettleSeconds, [env, text, restore, sessionID, items = std::move(items), completion = std::move(completion),
                         permit, primaryBefore = std::move(primaryBefore)]() mutable {
            auto finish = [env, text, restore, sessionID, items = std::move(items), completion = std::move(completion),
                           permit](PasteResult result) mutable {
                if (restore) {
                    env.schedule([env, text, sessionID, items, permit]() {
                        const double delay = restoreDelay(*env.defaults);
                        env.sleep(delay, [env, text, sessionID, items, permit]() {
                            auto handBack = [env, text, sessionID, items](bool allowed) {
                                if (allowed && pasteboardStillOwnedByPasteSession(*env.pasteboard, text, sessionID))
                                    writeItems(items, *env.pasteboard);
                            };
                            if (permit)
                                permit->whenDecided(std::move(handBack));
                            else
                                handBack(true);
                        });
                    });
                }
                completion(result);
            };
            if (env.sendPasteChord) {
                // The compositor reads the X11 board as soon as it changes hands (mutter keeps a
                // copy) and offers it to its windows from then on: the chord waits for that read,
                // since a window pasting before it finds the earlier clipboard or none. Who reads it
                // after the chord cannot be told apart from the compositor's read: the hand-back
                // waits for the landing check's decision and the restore delay.
                awaitFetch(
                    env,
                    [env, finish = std::move(finish)](PasteResult) mutable {
                        env.sendPasteChord([finish = std::move(finish)](bool sent) mutable {
                            finish(sent ? PasteResult::posted : PasteResult::notPosted);
                        });
                    },
                    nullptr, kCompositorReadLimitSeconds);
                return;
            }
            if (PasteMethods::current(*env.defaults) == PasteMethod::appleScript) {
                const bool ran = env.runSystemEventsPaste(env.commandSwitchesLayoutToQWERTY());
                finish(ran ? PasteResult::posted : PasteResult::notPosted);
                return;
            }
            if (!env.isAccessibilityTrusted()) {
                logger().error("Accessibility permission missing for paste");
                finish(PasteResult::notPosted);
                return;
            }
            if (primaryBefore) return pastePrimary(text, std::move(*primaryBefore), env, std::move(finish));
            const bool terminal = env.frontmostIsTerminal && env.frontmostIsTerminal();
            // The board is written again only once the target has read this paste: the
            // next unit or the hand-back would otherwise be what it pastes.
            postChord(
                VirtualKey::kV, env,
                [env, finish = std::move(finish)](PasteResult result) mutable {
                    if (result != PasteResult::posted) return finish(result);
                    awaitFetch(env, std::move(finish));
                },
                terminal);
        });
}

std::optional<CapturedItems> CursorPaster::preparePrimary(const std::string& text, const Environment& env) {
    if (!env.primary || !env.frontmostPastesPrimaryOnly || !env.frontmostPastesPrimaryOnly()) return std::nullopt;
    Pasteboard& primary = *env.primary;
    CapturedItems before = primary.holderAnswers() ? captureItems(primary) : CapturedItems{};
    primary.clearContents();
    if (!primary.setString(text, PasteboardType::kPlainText)) {
        writeItems(before, primary);
        return std::nullopt;
    }
    return before;
}

void CursorPaster::pastePrimary(const std::string& text, CapturedItems before, const Environment& env,
                                Completion completion) {
    postChord(
        VirtualKey::kInsert, env,
        [env, text, before = std::move(before), completion = std::move(completion)](PasteResult result) mutable {
            auto handBack = [env, text, before] {
                env.sleep(restoreDelay(*env.defaults), [env, text, before] {
                    // Only while the selection still holds the dictation: a selection the user made
                    // since is theirs.
                    if (!before.empty() && env.primary->plainString() == text) writeItems(before, *env.primary);
                });
            };
            if (result != PasteResult::posted) {
                handBack();
                return completion(result);
            }
            awaitFetch(
                env,
                [handBack, completion = std::move(completion)](PasteResult fetched) {
                    handBack();
                    completion(fetched);
                },
                env.primary);
        },
        true, false);
}

void CursorPaster::postChord(std::uint16_t key, const Environment& env, Completion completion, bool withShift,
                             bool withCommand) {
    std::vector<std::pair<std::uint16_t, bool>> steps;
    if (withCommand) steps.push_back({VirtualKey::kCommand, true});
    if (withShift) steps.push_back({VirtualKey::kShift, true});
    steps.insert(steps.end(), {{key, true}, {key, false}});
    if (withShift) steps.push_back({VirtualKey::kShift, false});
    if (withCommand) steps.push_back({VirtualKey::kCommand, false});
    auto events = std::make_shared<std::vector<KeyEvent>>();
    for (const auto& [code, down] : steps) {
        auto event = env.makeKeyEvent(code, down);
        if (!event) {
            logger().error("keyboard events could not be created");
            completion(PasteResult::notPosted);
            return;
        }
        events->push_back(*event);
    }
    const std::size_t last = events->size() - 1;
    for (std::size_t i = 0; i < last && withCommand; ++i) (*events)[i].flags = KeyEventFlags::kCommand;
    (*events)[last].flags = KeyEventFlags::kNone;

    // Command down at t, then one step every 10 ms, Command up last.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [env, events, last, completion = std::move(completion), weakStep = std::weak_ptr(step)](std::size_t i) {
        env.postKeyEvent((*events)[i]);
        if (i == last) {
            completion(PasteResult::posted);
            return;
        }
        auto self = weakStep.lock();
        env.sleep(kChordStepSeconds, [self, i]() { (*self)(i + 1); });
    };
    (*step)(0);
}

void CursorPaster::postSelectAll(const Environment& environment, Completion completion) {
    Environment env = environment;
    env.schedule([env, completion = std::move(completion)]() mutable {
        if (!env.isAccessibilityTrusted()) {
            logger().error("Accessibility permission missing for select-all");
            completion(PasteResult::notPosted);
            return;
        }
        postChord(VirtualKey::kA, env, std::move(completion));
    });
}

void CursorPaster::restore(const ClipboardCheckpoint& checkpoint, const std::optional<std::string>& afterPasting,
                           const Environment& environment) {
    if (!checkpoint.enabled) return;
    Environment env = environment;
    env.schedule([env, checkpoint, afterPasting]() {
        const double delay = restoreDelay(*env.defaults);
        env.sleep(delay, [env, checkpoint, afterPasting]() {
            if (afterPasting) {
                const auto text = env.pasteboard->plainString();
                if (!text || *text != *afterPasting) return;
            }
            writeItems(checkpoint.items, *env.pasteboard);
        });
    });
}

bool ClipboardManager::copyDeliberately(const std::string& text, Pasteboard& board,
                                        const std::optional<std::string>& sourceID) {
    board.clearContents();
    if (!board.setString(text, PasteboardType::kPlainText)) return false;
    if (sourceID && !sourceID->empty()) board.setString(*sourceID, sourceType);
    const auto back = board.plainString();
    if (!back || *back != text) return false;
    board.setString("1", deliberateCopyType);
    return true;
}

}  // namespace orvel::delivery
