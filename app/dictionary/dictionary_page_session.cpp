#include "app/dictionary/dictionary_page_session.h"

#include "app/runtime/notification_center.h"
#include "app/text/interface_text.h"

namespace orvel::dictionary {

std::shared_ptr<DictionaryPageSession> DictionaryPageSession::open(Options options) {
    auto session = std::shared_ptr<DictionaryPageSession>(new DictionaryPageSession());
    session->notifications_ = options.notifications;
    session->gate_ = options.gate ? options.gate : std::make_shared<LiveDictionaryWriteGate>(options.storeURL);
    std::optional<StoreResult<std::unique_ptr<DictionaryStore>>> reading;
    if (auto opened = options.open(options.storeURL)) {
        session->store_ = std::move(opened.value());
    } else if (options.openForReading && std::filesystem::is_regular_file(options.storeURL) &&
               (reading = options.openForReading(options.storeURL)) && *reading) {
        // A full disk or a read-only folder: the user's own words, which no change can reach.
        session->store_ = std::move(reading->value());
        session->unavailableReason_ = text::tx(kReadOnlyReason);
    } else if (auto memory = options.openInMemory()) {
        // The page still works, but what it saves lives only as long as the page.
        session->store_ = std::move(memory.value());
        session->unavailableReason_ = text::tx(kUnavailableReason);
    } else {
        session->unavailableReason_ = text::tx(kNoStoreReason);
        return session;
    }
    auto now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
    session->model_ = std::make_unique<DictionaryPageModel>(*session->store_, *session->gate_, std::move(now));

    // The learner writes from elsewhere and posts on its own thread: reload on the main executor.
    std::weak_ptr<DictionaryPageSession> weak = session;
    runtime::Executor* main = options.main;
    session->observerToken_ = session->notifications_->addObserver(
        runtime::notifications::kDictionaryStoreDidChange, [weak, main](const std::string&, const runtime::UserInfo&) {
            main->post([weak] {
                auto self = weak.lock();
                if (!self || !self->model_) return;
                self->model_->refresh();
                if (self->observer_) self->observer_();
            });
        });
    return session;
}

DictionaryPageSession::~DictionaryPageSession() {
    if (observerToken_) notifications_->removeObserver(*observerToken_);
}

}  // namespace orvel::dictionary
