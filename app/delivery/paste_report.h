// What one whole-dictation paste reports to the dictation that asked for it, and the interface of
// whatever pastes a whole dictation at the text cursor.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::delivery {

struct PasteReport {
    enum class Landing { yes, no, unknown };
    bool posted = false;
    Landing landed = Landing::unknown;
    bool focusWasNoTextField = false;
    // The paster's own word for the user when the text did not go in now (it waits for the
    // dictation's application to come back).
    std::optional<std::string> notice;
    // The field was a password field: what went there is a secret, kept nowhere (no History text,
    // no recording, no second paste).
    bool intoPasswordField = false;

    // "posted=yes landed=unknown", with " field=password" for a password field
    std::string logFields() const;
    // The short tail of a delivered text that a landing check looks for in the field.
    static std::string landingProbe(const std::string& text);
};

class TextPaster {
public:
    virtual ~TextPaster() = default;
    virtual void paste(const std::string& text, std::function<void(PasteReport)> completion) = 0;
    // Heard each time a paste's text has gone to the field, before the landing check that follows:
    // what is left of that dictation needs no microphone, so the next one may begin.
    void setPostedObserver(std::function<void()> observer) { postedObserver_ = std::move(observer); }

protected:
    void notePosted() const {
        if (postedObserver_) postedObserver_();
    }

private:
    std::function<void()> postedObserver_;
};

}  // namespace orvel::delivery
