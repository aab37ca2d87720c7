// The interface language a test switches to, put back when the test ends whatever way it ends: the
// catalog and ICU's default locale are the process's, and every later test reads them.
#pragma once

#include <unicode/locid.h>

#include <optional>

#include "app/text/interface_text.h"

namespace orvel::testsupport {

class InterfaceLanguageScope {
public:
    InterfaceLanguageScope() : locale_(icu::Locale::getDefault()) {}
    ~InterfaceLanguageScope() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale_, status);
        text::InterfaceText::use(std::nullopt);
    }
    InterfaceLanguageScope(const InterfaceLanguageScope&) = delete;
    InterfaceLanguageScope& operator=(const InterfaceLanguageScope&) = delete;

private:
    icu::Locale locale_;
};

}  // namespace orvel::testsupport
