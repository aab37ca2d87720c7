// ICU collation for the dictionary's list order.
#include "app/dictionary/localized_standard_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

// A collator is not safe for concurrent use; one per thread, built on first use.
icu::Collator* collator() {
    thread_local std::unique_ptr<icu::Collator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale's collation is code-point order, which separates upper and lower case;
        // the root collation is what a user of an unconfigured system expects.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string(locale.getName()) == "en_US_POSIX" || std::string(locale.getLanguage()) == "c")
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    return instance.get();
}

std::u32string folded(const std::string& text) {
    // Case folding, then canonical decomposition with the combining marks dropped.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(text::foldCase(text));
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(source, status) : source;
    std::string utf8;
    decomposed.toUTF8String(utf8);
    std::u32string out;
    for (char32_t c : text::toU32(utf8)) {
        const int8_t type = u_charType(static_cast<UChar32>(c));
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK) continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

int LocalizedStandard::compare(const std::string& a, const std::string& b) {
    icu::Collator* c = collator();
    if (!c) return a.compare(b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = c->compareUTF8(a, b, status);
    if (U_FAILURE(status)) return a.compare(b);
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

bool LocalizedStandard::contains(const std::string& textValue, const std::string& part) {
    return folded(textValue).find(folded(part)) != std::u32string::npos;
}

}  // namespace orvel::dictionary
