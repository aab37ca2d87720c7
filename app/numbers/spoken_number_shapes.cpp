// One left-to-right walk over the word and digit tokens; the first shape that applies at a token
// replaces its span.
#include "app/numbers/spoken_number_shapes.h"

#include <algorithm>
#include <set>
#include <vector>

#include "app/numbers/spoken_number_vocabulary.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

// English writers group from 10,000 up: '10,000 dollars', '2,000,000 dollars'; '7845.5' stays.
std::string englishGrouped(long long value) {
    const std::string digits = std::to_string(value);
    if (value < 10000) return digits;
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

using namespace spoken;

// French writers group from 10 000 up with a blank, Spanish, Italian and Portuguese writers with a
// dot ('20.000 euros'); '1500 euros' stays whole.
std::string romanceGrouped(long long value, Language language) {
    const std::string digits = std::to_string(value);
    if (value < 10000) return digits;
    const char separator = language == Language::fr ? ' ' : '.';
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += separator;
        out += digits[k];
    }
    return out;
}

constexpr std::array<Language, 4> kRomanceLanguages = {Language::fr, Language::es, Language::it, Language::pt};

struct Replacement {
    std::size_t start;
    std::size_t end;  // character positions, exclusive
    std::string text;
};

constexpr std::array<Language, 5> kPercentLanguages = {Language::fr, Language::es, Language::it, Language::pt,
                                                       Language::ru};
constexpr std::array<Language, 6> kUnitLanguages = {Language::en, Language::fr, Language::es,
                                                    Language::it, Language::pt, Language::ru};

class Walk {
public:
    explicit Walk(const Characters& chars) : r_(chars) {}

    bool hasTokens() const { return !r_.tokens.empty(); }

    std::vector<Replacement> run() {
        std::size_t k = 0;
        while (k < r_.tokens.size()) k = step(k);
        return std::move(replacements_);
    }

private:
    Reader r_;
    std::vector<Replacement> replacements_;

    const Token& token(std::size_t i) const { return r_.tokens[i]; }

    bool isNumberToken(std::size_t j) const {
        if (!r_.exists(j)) return false;
        if (startsWithNumberChar(token(j).text)) return true;
        const std::string& lower = r_.lower(j);
        if (isArticle(lower)) return false;
        for (const auto& v : token(j).value) {
            if (v) return true;
        }
        for (Language language : kRomanceLanguages) {
            if (romanceScaleValue(lower, language)) return true;
        }
        return false;
    }

    // The second half of a range or list ('five to six minutes') follows its first half's fate.
    bool followsNumber(std::size_t k) const {
        if (k == 0 || !r_.oneBlankAfter(k - 1, k)) return false;
        if (isNumberToken(k - 1)) return true;
        return isRangeConnector(r_.lower(k - 1)) && k >= 2 && r_.oneBlankAfter(k - 2, k - 1) && isNumberToken(k - 2);
    }

    std::size_t record(std::size_t from, std::size_t lastToken, std::string text, std::size_t next) {
        replacements_.push_back({token(from).start, token(lastToken).end, std::move(text)});
        return next;
    }

    std::optional<std::size_t> readOut(std::size_t k) {
        if (!isReadoutNoun(r_.lower(k)) || !r_.exists(k + 2)) return std::nullopt;
        std::string digits;
        std::size_t last = k;
        while (r_.oneBlankAfter(last, last + 1)) {
            const auto v = unitsValue(r_.lower(last + 1), Language::en);
            if (!v || *v > 9) break;
            digits += std::to_string(*v);
            ++last;
        }
        if (digits.size() < 2 || r_.numberGoesOnAfter(last)) return std::nullopt;
        return record(k + 1, last, digits, last + 1);
    }

    // A label is one code ('B12'); a capital word before a counted noun is not ('the US two years
    // ago', 'the UK ten years ago'). Two capitals before a lower-case word are a name, one capital
    // before a unit word is a letter.
    bool labelCloses(std::size_t k, std::size_t last) const {
        if (!r_.oneBlankAfter(last, last + 1)) return true;
        const Token& after = token(last + 1);
        if (token(k).end - token(k).start == 2) {
            const Character& first = r_.chars[after.start];
            if (!isWordChar(first)) return true;
            // German capitalises its nouns: 'die EU zwölf Mitglieder' counts members too.
            const bool german = !token(k + 1).valueIn(Language::en) && token(k + 1).valueIn(Language::de);
            const bool lowerCase = text::toLower(first.text) == first.text && text::toUpper(first.text) != first.text;
            return !lowerCase && !german;
        }
        for (Language language : kEveryLanguage) {
            if (isUnitWord(after.text, language)) return false;
        }
        return true;
    }

    std::optional<std::size_t> capitalLabel(std::size_t k) {
        const Token& t = token(k);
        if (t.end - t.start > 2 || !isCapitalToken(t.text)) return std::nullopt;
        if (!r_.standsAlone(t.start)) return std::nullopt;
        const std::size_t n = k + 1;
        if (!r_.oneBlankAfter(k, n)) return std::nullopt;
        if (isLoneVowel(t.text) || t.text == "OK") return std::nullopt;
        if (t.end - t.start == 1 && isCyrillicPreposition(t.text)) return std::nullopt;
        const std::string& next = r_.lower(n);
        if (isArticle(next) || isEnglishLookalike(next)) return std::nullopt;  // 'vitamin D once a day'
        if (isOtherWord(next) && !r_.hasTailLetter(n)) return std::nullopt;
        std::string number;
        std::size_t last = n;
        if (auto d = r_.decimal(n, kEveryLanguage)) {
            number = d->text;
            last = d->last;
        } else {
            bool found = false;
            for (Language language : kEveryLanguage) {
                if (auto p = r_.phrase(n, language); p && p->value <= 99) {
                    number = std::to_string(p->value);
                    last = p->last;
                    found = true;
                    break;
                }
            }
            if (!found) return std::nullopt;
        }
        if (r_.numberGoesOnAfter(last) || !labelCloses(k, last)) return std::nullopt;
        std::string label = t.text + number;
        const std::size_t letter = last + 1;
        if (r_.oneBlankAfter(last, letter) && token(letter).end - token(letter).start == 1 &&
            isLatinOnly(token(letter).text)) {
            if (auto x = r_.trailingLetters(letter, true); x && text::codePointCount(x->text) == 1) {
                label += x->text;
                last = x->last;
            }
        }
        return record(k, last, label, last + 1);
    }

    // 'vingt-cinq pour cent' → '25 pour cent'; the percent word stays for the percent-form pass.
    // Returns the next token, or k + 1 with nothing recorded when a range blocks the shape.
    std::optional<std::size_t> beforePercent(std::size_t k, bool afterNumber) {
        for (Language language : kPercentLanguages) {
            const auto v = token(k).valueIn(language);
            if (!v) continue;
            int value = *v;
            std::size_t last = k;
            std::size_t candidate = k + 1;
            if (*v >= 20 && *v <= 90 && *v % 10 == 0 && r_.oneBlankAfter(k, k + 1)) {
                const char* joiner = language == Language::es   ? "y"
                                     : language == Language::pt ? "e"
                                     : language == Language::fr ? "et"
                                                                : nullptr;
                std::optional<std::size_t> c = k + 1;
                if (joiner) {
                    if (r_.lower(k + 1) == joiner) {
                        c = r_.oneBlankAfter(k + 1, k + 2) ? std::optional<std::size_t>(k + 2) : std::nullopt;
                    } else if (language != Language::fr) {
                        c.reset();
                    }
                }
                if (c) {
                    const auto unit = unitsValue(r_.lower(*c), language);
                    const bool unitFits =
                        unit && ((*unit >= 1 && *unit <= 9) ||
                                 (language == Language::fr && *v == 60 && *unit >= 10 && *unit <= 19));
                    if (unitFits) {
                        value = *v + *unit;
                        last = *c;
                        candidate = *c + 1;
                    } else {
                        candidate = *c;
                    }
                }
            }
            if (!r_.exists(candidate) || !r_.oneBlankAfter(last, candidate) ||
                r_.percentWord(candidate, language) == 0) {
                continue;
            }
            if (afterNumber) return k + 1;
            return record(k, last, std::to_string(value), candidate);
        }
        return std::nullopt;
    }

    std::optional<std::size_t> beforeUnitWord(std::size_t k) {
        const std::string& lower = r_.lower(k);
        if (isArticle(lower) || lower == "one") return std::nullopt;  // 'one day', 'un an' stay words
        for (Language language : kUnitLanguages) {
            const auto p = r_.phrase(k, language);
            if (!p) continue;
            const std::size_t unit = p->last + 1;
            if (r_.oneBlankAfter(p->last, unit) && isUnitWord(token(unit).text, language)) {
                if (language == Language::en && isOrdinalOf(p->last, unit)) return std::nullopt;
                const std::string& unitWord = r_.lower(unit);
                const bool hourWord = (language == Language::fr && (unitWord == "heure" || unitWord == "heures")) ||
                                      (language == Language::es && (unitWord == "hora" || unitWord == "horas"));
                if (hourWord) {
                    if (auto next = spokenClock(k, p->value, unit, language)) return *next;
                }
                if (auto next = withCents(k, p->last, std::to_string(p->value), language)) return *next;
                return record(k, p->last, std::to_string(p->value), unit);
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> beforeLetters(std::size_t k) {
        const Token& t = token(k);
        const std::string& w = r_.lower(k);
        if (isEnglishLookalike(w)) return std::nullopt;
        if (isOtherWord(w) && !(t.text == w && r_.hasTailLetter(k))) return std::nullopt;
        if (!r_.standsAlone(t.start) || isArticle(w)) return std::nullopt;
        for (Language language : kEveryLanguage) {
            const auto v = t.valueIn(language);
            if (!v || *v > 99 || !r_.oneBlankAfter(k, k + 1)) continue;
            const auto x = r_.trailingLetters(k + 1, false);
            if (!x) continue;
            if (*v >= 10 && r_.oneBlankAfter(x->last, x->last + 1) && !startsWithNumberChar(token(x->last + 1).text)) {
                continue;  // 'twenty B street': a two-digit number before a word is no label
            }
            std::string replacement = std::to_string(*v);
            if (isUnitAbbreviation(text::toLower(x->text))) replacement += " ";
            return record(k, x->last, replacement + x->text, x->last + 1);
        }
        return std::nullopt;
    }

    // 'quinze heures trente' is a clock time, written whole as '15 h 30' ('quince horas treinta' as
    // '15:30'), never '15 heures trente'. Minutes that a unit word follows are a duration ('deux
    // heures trente minutes').
    std::optional<std::size_t> spokenClock(std::size_t k, long long hour, std::size_t unit, Language language) {
        const std::size_t at = unit + 1;
        if (hour < 0 || hour > 24 || !r_.exists(at) || !r_.oneBlankAfter(unit, at)) return std::nullopt;
        if (isArticle(r_.lower(at))) return std::nullopt;
        const auto minute = r_.phrase(at, language);
        if (!minute || minute->value < 1 || minute->value > 59) return std::nullopt;
        if (r_.exists(minute->last + 1) && r_.oneBlankAfter(minute->last, minute->last + 1) &&
            isUnitWord(token(minute->last + 1).text, language)) {
            return std::nullopt;
        }
        const std::string mm = (minute->value < 10 ? "0" : "") + std::to_string(minute->value);
        const char* separator = language == Language::fr ? " h " : ":";
        return record(k, minute->last, std::to_string(hour) + separator + mm, minute->last + 1);
    }

    // 'nine hundred ninety three dollars' is 993 dollars, 'seven thousand eight hundred forty five
    // point five' is 7845.5: a number with a scale word is written whole in the shapes that take
    // digits, or left in words entirely, never '880' out of 'eight hundred eighty'.
    std::optional<std::size_t> wholeNumber(std::size_t k, bool afterNumber) {
        if (scaleValue(r_.lower(k))) return r_.numberRunEnd(k) + 1;  // 'a hundred and fifty': no head number
        const auto whole = r_.englishWhole(k);
        if (!whole || !whole->hasScale) return std::nullopt;
        const std::size_t runEnd = r_.numberRunEnd(k);
        const std::size_t last = whole->last;
        if (afterNumber || runEnd != last || !r_.oneBlankAfter(last, last + 1)) return runEnd + 1;
        const std::string value = englishGrouped(whole->value);
        const std::string& next = r_.lower(last + 1);
        if ((next == "point" || next == "dot") && r_.oneBlankAfter(last + 1, last + 2)) {
            if (auto f = r_.fraction(last + 2, Language::en))
                return record(k, f->last, value + "." + f->text, f->last + 1);
        }
        if (isUnitWord(token(last + 1).text, Language::en) && !isOrdinalOf(last, last + 1)) {
            return record(k, last, value, last + 1);
        }
        return runEnd + 1;
    }

    // 'huit cent cinquante euros' is 850 euros, 'setecientos cincuenta euros' 750 euros: like the English
    // whole number, written whole before a unit or percent word, or left in words entirely.
    std::optional<std::size_t> romanceNumber(std::size_t k, bool afterNumber) {
        std::optional<Reader::Whole> best;
        Language language = Language::fr;
        for (Language candidate : kRomanceLanguages) {
            // 'cinquante pour cent', 'diez por ciento': the hundred of a percent phrase is no number.
            if (k > 0 && r_.oneBlankAfter(k - 1, k) && r_.percentWord(k - 1, candidate) == 2) continue;
            const auto whole = r_.romanceWhole(k, candidate);
            if (whole && (!best || whole->last > best->last)) {
                best = whole;
                language = candidate;
            }
        }
        if (!best) return std::nullopt;
        const std::size_t last = best->last;
        const std::size_t runEnd = std::max(last, r_.romanceRunEnd(k, language));
        const bool followed = r_.oneBlankAfter(last, last + 1);
        if (!afterNumber && runEnd == last && followed) {
            const std::string value = romanceGrouped(best->value, language);
            if (isUnitWord(token(last + 1).text, language)) {
                if (auto next = withCents(k, last, value, language)) return *next;
                return record(k, last, value, last + 1);
            }
            if (r_.percentWord(last + 1, language) > 0) return record(k, last, value, last + 1);
        }
        // 'six cents' may be English money: left to the English shapes.
        if (language == Language::fr && runEnd == k + 1 && token(k).valueIn(Language::en)) return std::nullopt;
        return runEnd + 1;
    }

    // 'vingt euros cinquante' is 20,50 € ('veinte euros con cincuenta', 'vingt euros cinquante centimes'
    // too): cents end the amount, so the end of the text, a mark or a cents word follows them. A number
    // before anything else belongs to what follows ('cent euros vingt fois', 'veinte euros con diez por
    // ciento', 'cien euros con veinte amigos'), and the words stay as said.
    std::optional<std::size_t> withCents(std::size_t k, std::size_t last, const std::string& value, Language language) {
        const std::size_t unit = last + 1;
        if (language != Language::fr && language != Language::es) return std::nullopt;
        if (r_.lower(unit) != "euro" && r_.lower(unit) != "euros") return std::nullopt;
        std::size_t at = unit + 1;
        if (!r_.oneBlankAfter(unit, at)) return std::nullopt;
        if (language == Language::es) {
            if (r_.lower(at) != "con" || !r_.oneBlankAfter(at, at + 1)) return std::nullopt;
            ++at;
        }
        if (isArticle(r_.lower(at))) return std::nullopt;
        const auto cents = r_.phrase(at, language);
        if (!cents || cents->value < 1 || cents->value > 99) return std::nullopt;
        std::size_t end = cents->last;
        if (!endsAmount(end)) {
            if (!r_.oneBlankAfter(end, end + 1) || !isCentsWord(r_.lower(end + 1))) return std::nullopt;
            ++end;
        }
        const std::string digits = (cents->value < 10 ? "0" : "") + std::to_string(cents->value);
        return record(k, end, value + "," + digits + " €", end + 1);
    }

    static bool isCentsWord(const std::string& lower) {
        static const std::set<std::string> kCentsWords = {"centime",   "centimes",  "céntimo", "céntimos",
                                                          "centesimo", "centesimi", "centavo", "centavos",
                                                          "cêntimo",   "cêntimos",  "cent",    "cents"};
        return kCentsWords.count(lower) > 0;
    }

    // Nothing but blanks, then the end of the text or a mark, after token `last`: no word goes on with it.
    bool endsAmount(std::size_t last) const {
        const Characters& chars = r_.chars;
        std::size_t at = token(last).end;
        while (at < chars.size() && chars[at].is(U' ')) ++at;
        return at == chars.size() || !(isWordChar(chars[at]) || isNumberChar(chars[at]));
    }

    // 'the twenty second of July' is an ordinal: 'second' after round tens or a scale word is no unit.
    bool isOrdinalOf(std::size_t numberLast, std::size_t unit) const {
        if (r_.lower(unit) != "second") return false;
        const std::string& w = r_.lower(numberLast);
        const auto v = token(numberLast).valueIn(Language::en);
        return scaleValue(w).has_value() || (v && *v >= 20 && *v % 10 == 0);
    }

    // 'two p m' → '2 p.m.'; after a clock time said in words ('seven thirty p m') only the a.m./p.m.
    // form is written, for the English clock pass.
    std::optional<std::size_t> meridiem(std::size_t k, std::size_t letter) {
        if (!r_.oneBlankAfter(letter - 1, letter) || !r_.oneBlankAfter(letter, letter + 1)) return std::nullopt;
        const std::string& ap = r_.lower(letter);
        if ((ap != "a" && ap != "p") || r_.lower(letter + 1) != "m") return std::nullopt;
        const std::size_t after = token(letter + 1).end;
        const Characters& chars = r_.chars;
        if (after < chars.size() && (isWordChar(chars[after]) || isNumberChar(chars[after]))) return std::nullopt;
        const bool dotFollows = after < chars.size() && chars[after].is(U'.');
        const std::string form = token(letter).text + "." + token(letter + 1).text + (dotFollows ? "" : ".");
        if (k == letter) return record(letter, letter + 1, form, letter + 2);
        const auto v = token(k).valueIn(Language::en);
        if (!v || *v < 1 || *v > 12 || !r_.standsAlone(token(k).start))
            return k + 1;  // no hour: '13p m' would be no better
        return record(k, letter + 1, std::to_string(*v) + " " + form, letter + 2);
    }

    std::size_t step(std::size_t k) {
        const Token& t = token(k);
        const bool afterNumber = followsNumber(k);
        if (k > 0 && isNumberToken(k - 1) && !isEnglishLookalike(r_.lower(k - 1))) {
            if (auto next = meridiem(k, k)) return *next;
        }
        if (auto next = readOut(k)) return *next;
        if (auto next = capitalLabel(k)) return *next;
        if (auto next = wholeNumber(k, afterNumber)) return *next;
        if (auto next = romanceNumber(k, afterNumber)) return *next;
        const bool digitToken = startsWithNumberChar(t.text);
        if (digitToken && k + 1 == r_.tokens.size()) return k + 1;
        if (!afterNumber) {
            if (auto d = r_.decimal(k, kEveryLanguage)) return record(k, d->last, d->text, d->last + 1);
        }
        if (digitToken) return k + 1;
        if (auto next = beforePercent(k, afterNumber)) return *next;
        if (afterNumber) return k + 1;
        if (auto next = meridiem(k, k + 1)) return *next;
        if (auto next = beforeUnitWord(k)) return *next;
        if (auto next = beforeLetters(k)) return *next;
        return k + 1;
    }
};

bool hasWordCharacter(std::string_view s) {
    for (char32_t cp : text::toU32(s)) {
        if (cp < 0x80) {
            if (text::isAsciiLetter(cp)) return true;
        } else if ((cp < 0x250 || (cp >= 0x400 && cp <= 0x4FF)) && text::isLetter(cp)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string SpokenNumberShapes::apply(std::string_view input) {
    if (!hasWordCharacter(input)) return std::string(input);
    const Characters chars = splitCharacters(input);
    Walk walk(chars);
    if (!walk.hasTokens()) return std::string(input);
    const std::vector<Replacement> replacements = walk.run();
    if (replacements.empty()) return std::string(input);
    std::string out;
    std::size_t at = 0;
    for (const auto& r : replacements) {
        out += joinCharacters(chars, at, r.start);
        out += r.text;
        at = r.end;
    }
    out += joinCharacters(chars, at);
    return out;
}

}  // namespace orvel::numbers
