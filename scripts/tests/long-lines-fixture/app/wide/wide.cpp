// A raw literal clang-format does not break, past the limit.
namespace orvel::wide {

const char* kSettings =
    R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation", "restoreClipboardAfterPaste": true, "ab": 1})";

}  // namespace orvel::wide
