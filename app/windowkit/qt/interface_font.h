// The fonts of the interface language. Han characters share code points across Chinese, Japanese
// and Korean but not glyph forms, and Qt takes the fallback for them by the system's locale, so a
// Chinese interface on an English desktop would be drawn in Japanese forms.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace orvel::windowkit {

// The CJK family that draws the language's own forms ("zh-Hans": "Noto Sans CJK SC", "zh-Hant":
// TC, "ja": JP, "ko": KR); none for the other languages.
std::optional<QString> hanFamilyFor(const std::string& language);

// Puts that family right after the application font's own, where Qt looks before its fallback;
// changes nothing for the other languages or when the family is not installed.
void useInterfaceLanguageFont(const std::optional<std::string>& language);

}  // namespace orvel::windowkit
