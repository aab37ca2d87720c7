/*
 * Works on whole user-perceived characters. A context is first read from the focused field; if
 * that yields unknown, the character that noteDelivered() stored for the frontmost process may
 * take its place. separator() then compares the context's character with the first one of the new
 * text, and gives nothing for a start or unknown context. noteDelivered() has to follow a delivery
 * for the memory in the context to help the next one.
 */
#include "app/delivery/dictation_separator.h"

#include <unicode/uchar.h>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

// A letter or a number in the Unicode sense, judged on the character's first scalar.
bool isLetterOrNumber(char32_t c) {
    // The mask has a single bit for the general category, so one AND covers every letter and
    // number subcategory.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The East Asian test must come before the letter test: ideographs and kana are letters in Unicode
// and would otherwise count as part of a Latin run.
bool runTest(const std::string& character, const std::u32string& marks) {
    const char32_t c = text::firstScalar(character);
    if (c == 0 || text::CharacterClass::isEastAsianBlock(c)) return false;
    if (isLetterOrNumber(c)) return true;
    // A mark counts only as the whole character: "!" followed by a variation selector has two
    // scalars and fails. A letter with combining accents has already passed on its first scalar.
    const auto scalars = text::toU32(character);
    return scalars.size() == 1 && marks.find(c) != std::u32string::npos;
}

}  // namespace

// Straight quotes are in neither this list nor the one in startsLatinRun(), so no space is added
// beside them.
bool DictationSeparator::endsLatinRun(const std::string& character) {
    return runTest(character, U".,;:!?)]}%\u201D\u2019\u00BB");
}

bool DictationSeparator::startsLatinRun(const std::string& character) {
    return runTest(character, U"([\u201C\u2018\u00AB");
}

std::string DictationSeparator::separator(const Context& before, const std::string& next) {
    if (next.empty() || before.kind != Context::Kind::character) return "";
    const auto characters = text::graphemes(next);
    if (characters.empty()) return "";
    const std::string& first = characters.front();
    // A CR LF pair is one grapheme, so testing its first scalar is enough to catch it.
    if (text::CharacterClass::everyScalarIs(first, text::isWhitespace) || isLineBreak(text::firstScalar(first)))
        return "";
    const std::string& b = before.character;
    if (text::CharacterClass::everyScalarIs(b, text::isWhitespace) || isLineBreak(text::firstScalar(b))) return "";
    // "." before "World" gives a space. "(" before "World" gives none, as "(" ends no run, and "o"
    // before "," gives none, as "," starts no run.
    if (!endsLatinRun(b) || !startsLatinRun(first)) return "";
    return " ";
}

// Walks the graphemes, adding up their UTF-16 lengths. For "a" and an emoji of two units, index 0
// gives "a", 1 and 2 both give the emoji, and 3 gives the empty string.
std::string DictationSeparator::characterAtUtf16(const std::string& text, std::size_t utf16Index) {
    std::size_t position = 0;
    for (const auto& g : text::graphemes(text)) {
        const std::size_t length = text::utf16Length(g);
        if (utf16Index < position + length) return g;
        position += length;
    }
    return "";
}

DictationSeparator::Context DictationSeparator::readContext(const DeliveryContext& context) {
    if (FocusedTextField::isClosed(context)) return Context::unknown();
    return readContext(DeliveryTarget::element(context));
}

DictationSeparator::Context DictationSeparator::readContext(const ElementRef& element) {
    if (!element) return Context::unknown();
    auto value = FocusedTextField::string(element);
    if (!value) return Context::unknown();
    const auto length = static_cast<std::int64_t>(text::utf16Length(*value));
    // Without a readable selection the caret is taken to be at the end of the text. With one, its
    // start counts, so the selected text itself is not looked at.
    std::int64_t caret = length;
    if (auto range = FocusedTextField::selectedRange(element)) caret = range->location;
    // This also covers an empty field, whose length is 0.
    if (caret < 1) return Context::start();
    // Value and range contradict each other here; unknown lets the memory stand in.
    if (caret > length) return Context::unknown();
    // A caret at 5 in "Hello" looks up index 4, the "o".
    std::string character = characterAtUtf16(*value, static_cast<std::size_t>(caret - 1));
    if (character.empty()) return Context::unknown();
    return Context::of(character);
}

DictationSeparator::Context DictationSeparator::precedingContext(const DeliveryContext& context) {
    Context read = readContext(context);
    // A start result is kept as it is, so remembered text cannot put a space at the beginning of a
    // field that was read.
    if (read.kind != Context::Kind::unknown) return read;
    return remembered(context, BlindFieldMemo::currentFrontmostPID(*context.desktop));
}

DictationSeparator::Context DictationSeparator::remembered(const DeliveryContext& context,
                                                           std::optional<std::int32_t> pid) {
    const auto& memory = context.memory->lastDelivered;
    if (pid && memory && memory->pid == *pid) {
        const double age = context.uptime() - memory->uptime;
        // A negative age, from a clock reading below the stored one, is refused too.
        if (age >= 0 && age <= kMemorySeconds) return Context::of(memory->lastCharacter);
    }
    return Context::unknown();
}

DictationSeparator::Context DictationSeparator::readOrRemembered(const DeliveryContext& context,
                                                                 const ElementRef& field,
                                                                 std::optional<std::int32_t> pid) {
    Context read = readContext(field);
    return read.kind != Context::Kind::unknown ? read : remembered(context, pid);
}

void DictationSeparator::noteDelivered(const DeliveryContext& context, const std::string& text,
                                       std::optional<std::int32_t> pid) {
    auto& memory = context.memory->lastDelivered;
    const auto characters = text::graphemes(text);
    // The old entry is cleared, not kept: after a line break or a delivery to no known process, an
    // earlier character would no longer describe what precedes the caret.
    if (!pid || characters.empty() || isLineBreak(text::firstScalar(characters.back()))) {
        memory.reset();
        return;
    }
    memory = DeliveryMemory::Delivered{*pid, characters.back(), context.uptime()};
}

}  // namespace orvel::delivery
