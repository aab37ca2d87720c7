// The user's deliberate copy: a text written to the clipboard so that no clipboard hand-back
// overwrites it. Dictation control puts a retranscription there, the feedback report its text.
#pragma once

#include <string>

namespace orvel::delivery {

class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    // Writes the text as the user's deliberate copy; whether that worked.
    virtual bool copyDeliberately(const std::string& text) = 0;
};

}  // namespace orvel::delivery
