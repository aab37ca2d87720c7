/*
 * Loads gettext catalogs and looks up the interface's translations, with the English text as both
 * key and fallback. InterfaceText::use() gets a catalog from catalog(), which tries the folders of
 * catalogFolders() in order and has InterfaceCatalog::read parse the file, and then makes it
 * current. tx, txn and txc ask the current catalog and otherwise return the English they were
 * given. The process shares one cache behind one mutex; catalogs are handed out as shared pointers
 * to const, so a look-up can finish on a catalog that use() has just replaced.
 */
#include "app/text/interface_text.h"
#include "app/text/bundle_location.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "orvel_build_paths.h"

namespace orvel::text {

// A catalog's "plural=" expression, the C subset gettext allows (n, integers, ! * / % + - < > <= >=
// == != && || ?: and parentheses), parsed once into a small tree.
struct InterfaceCatalog::PluralRule {
    // Children are indices into nodes, -1 for none; unlike pointers they stay valid while the
    // vector grows. "?" keeps condition, yes and no in a, b and c.
    struct Node {
        std::string op;  // "n", "num", "?", "!" or a binary operator
        long long value = 0;
        int a = -1, b = -1, c = -1;
    };
    std::vector<Node> nodes;
    int root = -1;

    // The text "n != 1" becomes the nodes n, 1 and != with root 2. Null when the text is empty,
    // malformed or has anything but blanks left after a complete expression.
    static std::shared_ptr<const PluralRule> parse(std::string_view expression) {
        auto rule = std::make_shared<PluralRule>();
        Parser p{expression, 0, *rule};
        rule->root = p.ternary();
        p.skip();
        if (rule->root < 0 || p.at != expression.size()) return nullptr;
        return rule;
    }

    // For "n%10==1 && n%100!=11 ? 0 : 1", n = 21 gives 0, while 11 gives 1. Only the operands that
    // "?", "&&" and "||" need are evaluated, as in C.
    long long eval(int i, long long n) const {
        const Node& x = nodes[static_cast<std::size_t>(i)];
        if (x.op == "n") return n;
        if (x.op == "num") return x.value;
        if (x.op == "!") return !eval(x.a, n);
        if (x.op == "?") return eval(x.a, n) ? eval(x.b, n) : eval(x.c, n);
        if (x.op == "&&") return eval(x.a, n) && eval(x.b, n);
        if (x.op == "||") return eval(x.a, n) || eval(x.b, n);
        const long long l = eval(x.a, n), r = eval(x.b, n);
        if (x.op == "==") return l == r;
        if (x.op == "!=") return l != r;
        if (x.op == "<") return l < r;
        if (x.op == ">") return l > r;
        if (x.op == "<=") return l <= r;
        if (x.op == ">=") return l >= r;
        if (x.op == "+") return l + r;
        if (x.op == "-") return l - r;
        if (x.op == "*") return l * r;
        // A zero divisor gives 0 here and for %: an integer division by zero in a catalog's rule
        // could end the process.
        if (x.op == "/") return r == 0 ? 0 : l / r;
        if (x.op == "%") return r == 0 ? 0 : l % r;
        return 0;
    }

private:
    struct Parser {
        std::string_view s;
        std::size_t at;
        PluralRule& rule;

        void skip() {
            while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n')) ++at;
        }
        bool eat(std::string_view token) {
            skip();
            if (s.substr(at, token.size()) != token) return false;
            // "<" must not take the first half of "<=", nor "!" of "!=".
            if (token.size() == 1 && at + 1 < s.size() && s[at + 1] == '=' && std::strchr("<>!=", token[0]))
                return false;
            at += token.size();
            return true;
        }
        // Operands are added before the node that uses them, so children have lower indices than
        // their parent and eval's recursion ends.
        int add(std::string op, int a = -1, int b = -1, int c = -1, long long value = 0) {
            rule.nodes.push_back(Node{std::move(op), value, a, b, c});
            return static_cast<int>(rule.nodes.size()) - 1;
        }
        // Like binary and unary, returns a node index, or -1 for a syntax error, which callers
        // pass up. Both branches are ternaries themselves, so "a ? 0 : b ? 1 : 2" nests to the
        // right.
        int ternary() {
            const int cond = binary(0);
            if (cond < 0 || !eat("?")) return cond;
            const int yes = ternary();
            if (yes < 0 || !eat(":")) return -1;
            const int no = ternary();
            return no < 0 ? -1 : add("?", cond, yes, no);
        }
        // Level 0 binds loosest. Operands are parsed one level up, so in n%10==1 the % is taken
        // before == is looked at; the loop groups equal levels from the left, n-2-1 as (n-2)-1.
        int binary(std::size_t level) {
            static const std::vector<std::vector<std::string_view>> levels = {
                {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"}};
            if (level == levels.size()) return unary();
            int left = binary(level + 1);
            while (left >= 0) {
                std::string_view matched;
                for (const auto op : levels[level]) {
                    if (eat(op)) {
                        matched = op;
                        break;
                    }
                }
                if (matched.empty()) break;
                const int right = binary(level + 1);
                if (right < 0) return -1;
                left = add(std::string(matched), left, right);
            }
            return left;
        }
        int unary() {
            if (eat("!")) {
                const int operand = unary();
                return operand < 0 ? -1 : add("!", operand);
            }
            skip();
            if (eat("(")) {
                const int inner = ternary();
                return inner >= 0 && eat(")") ? inner : -1;
            }
            if (at < s.size() && s[at] == 'n') {
                ++at;
                return add("n");
            }
            if (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                long long value = 0;
                while (at < s.size() && s[at] >= '0' && s[at] <= '9') value = value * 10 + (s[at++] - '0');
                return add("num", -1, -1, -1, value);
            }
            return -1;
        }
    };
};

namespace {

constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr char kContextSeparator = '\x04';

// Form 0 for one, form 1 for any other count; used when a catalog's header has no rule that
// parses.
std::shared_ptr<const InterfaceCatalog::PluralRule> germanicRule() {
    static const auto rule = InterfaceCatalog::PluralRule::parse("n != 1");
    return rule;
}

// The "plural=…;" expression of a catalog header's "Plural-Forms:" line.
std::string pluralExpression(const std::string& header) {
    const auto line = header.find("Plural-Forms:");
    if (line == std::string::npos) return {};
    // In "nplurals=2; plural=(n != 1);" this passes over "nplurals=", where an s precedes the
    // equals sign, and the result is "(n != 1)". If it finds nothing, the next search from npos
    // fails too, so one test covers both.
    const auto start = header.find("plural=", line);
    const auto end = header.find_first_of(";\n", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return header.substr(start + 7, end - start - 7);
}

// Returns at least one part, even for empty text, so callers may take front() unchecked.
std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const auto nul = text.find('\0', from);
        parts.push_back(text.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
        if (nul == std::string::npos) return parts;
        from = nul + 1;
    }
}

// `lock` guards the other members. byLanguage also keeps null for a language that had no catalog,
// so the folders aren't searched again; currentLanguage is set only while current is.
struct CatalogCache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const InterfaceCatalog>> byLanguage;
    std::shared_ptr<const InterfaceCatalog> current;
    std::optional<std::string> currentLanguage;
};

CatalogCache& cache() {
    static CatalogCache c;
    return c;
}

// Letters, hyphen and underscore only, so the name can't hold a slash or dot and stays one folder;
// a tag with digits such as "es-419" is refused.
bool safeLanguageName(const std::string& language) {
    if (language.empty() || language.size() > 16) return false;
    for (const char c : language) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// All or nothing: one string that points outside the file makes the whole result null, so no
// half-read catalog is used.
std::shared_ptr<const InterfaceCatalog> InterfaceCatalog::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header is seven 32-bit words; past this check word(0) can be dereferenced directly.
    if (data.size() < 28) return nullptr;
    const auto word = [&](std::size_t offset, bool swap) -> std::optional<std::uint32_t> {
        if (offset + 4 > data.size()) return std::nullopt;
        std::uint32_t v;
        std::memcpy(&v, data.data() + offset, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    // A magic number that reads backwards means the file was written in the other byte order; the
    // later words are then swapped too.
    bool swap = false;
    if (*word(0, false) != kMoMagic) {
        if (*word(0, true) != kMoMagic) return nullptr;
        swap = true;
    }
    const auto count = word(8, swap), originals = word(12, swap), translations = word(16, swap);
    if (!count || !originals || !translations) return nullptr;
    // A table entry is a length and an offset, 4 bytes each: entry 3 of a table at 28 has its
    // length at 52 and its offset at 56. 8ull makes the sum 64 bits wide, so a large index can't
    // wrap it.
    const auto stringAt = [&](std::uint32_t table, std::uint32_t index) -> std::optional<std::string> {
        const auto length = word(table + 8ull * index, swap);
        const auto offset = word(table + 8ull * index + 4, swap);
        if (!length || !offset || std::size_t(*offset) + *length > data.size()) return std::nullopt;
        return data.substr(*offset, *length);
    };
    auto catalog = std::shared_ptr<InterfaceCatalog>(new InterfaceCatalog());
    std::string header;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto original = stringAt(*originals, i);
        const auto translation = stringAt(*translations, i);
        if (!original || !translation) return nullptr;
        if (original->empty()) {
            header = *translation;
            continue;
        }
        // A plural entry's key is "one\0many": it is looked up by its singular.
        catalog->entries_.emplace(splitAtNul(*original).front(), splitAtNul(*translation));
    }
    catalog->rule_ = PluralRule::parse(pluralExpression(header));
    if (!catalog->rule_) catalog->rule_ = germanicRule();
    return catalog;
}

// An empty translation counts as untranslated. For a plural entry this is its first form.
std::optional<std::string> InterfaceCatalog::text(std::string_view english) const {
    const auto found = entries_.find(english);
    if (found == entries_.end() || found->second.front().empty()) return std::nullopt;
    return found->second.front();
}

// A rule may come out negative, n - 2 for a count of 1 for instance; it is raised to 0 before the
// cast, which would make a huge index of it.
std::size_t InterfaceCatalog::pluralIndex(long long count) const {
    return static_cast<std::size_t>(std::max(0LL, rule_->eval(rule_->root, count)));
}

// Under "n != 1" a count of 5 picks index 1, the second form. A rule that points past the stored
// forms gives nothing, and txn falls back to English.
std::optional<std::string> InterfaceCatalog::plural(std::string_view one, long long count) const {
    const auto found = entries_.find(one);
    if (found == entries_.end()) return std::nullopt;
    const std::size_t index = pluralIndex(count);
    if (index >= found->second.size() || found->second[index].empty()) return std::nullopt;
    return found->second[index];
}

std::optional<std::string> InterfaceCatalog::inContext(std::string_view context, std::string_view english) const {
    // gettext stores a context entry under one key: context, separator byte, English text.
    std::string key(context);
    key += kContextSeparator;
    key += english;
    return text(key);
}

std::vector<std::filesystem::path> InterfaceText::catalogFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* dir = std::getenv("ORVEL_LOCALE_DIR"); dir && *dir) folders.emplace_back(dir);
    std::error_code error;
    // /proc/self/exe is a Linux path; where it can't be read, the folders found from the program's
    // place are left out.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // A program inside a bundle (Orvel.app/Contents/MacOS/OrvelShell) carries its catalogs in
        // the bundle's resources, wherever the bundle was copied or swapped in and whatever its name.
        if (const auto bundle = bundleOf(exe)) folders.push_back(*bundle / "Contents" / "Resources" / "locale");
        folders.push_back(exe.parent_path() / "../share/locale");
        folders.push_back(exe.parent_path() / "locale");
    }
#ifdef ORVEL_BUILD_LOCALE_DIR
    folders.emplace_back(ORVEL_BUILD_LOCALE_DIR);  // a program run from its build tree
#endif
    return folders;
}

// /opt/Orvel.app/Contents/MacOS/OrvelShell gives /opt/Orvel.app by the two inner folder names,
// whatever the bundle is called. A program elsewhere in a bundle is found by walking up to the
// nearest folder ending in .app.
std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable) {
    const auto programs = executable.parent_path();
    if (programs.filename() == "MacOS" && programs.parent_path().filename() == "Contents")
        return programs.parent_path().parent_path();
    for (auto folder = programs; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
        if (folder.extension() == ".app") return folder;
    return std::nullopt;
}

std::shared_ptr<const InterfaceCatalog> InterfaceText::catalog(const std::string& language) {
    // The name becomes a path: only a plain language folder name is looked up.
    if (!safeLanguageName(language)) return nullptr;
    auto& c = cache();
    const auto folders = catalogFolders();
    // Keyed by where it was looked for too: ORVEL_LOCALE_DIR may name another folder later.
    const std::string key = language + '\n' + (folders.empty() ? std::string() : folders.front().string());
    {
        // The lock isn't held while files are read. Two threads may load the same catalog; the
        // later result replaces the earlier, which stays alive for whoever holds it.
        std::lock_guard guard(c.lock);
        if (const auto found = c.byLanguage.find(key); found != c.byLanguage.end()) return found->second;
    }
    std::shared_ptr<const InterfaceCatalog> loaded;
    for (const auto& folder : folders) {
        loaded = InterfaceCatalog::read(folder / language / "LC_MESSAGES" / "orvel.mo");
        if (loaded) break;
    }
    std::lock_guard guard(c.lock);
    c.byLanguage[key] = loaded;
    return loaded;
}

bool InterfaceText::use(const std::optional<std::string>& language) {
    // Called before the lock is taken: catalog() locks the same mutex, which isn't recursive. A
    // language without a catalog clears the current one, so the interface goes to English.
    auto loaded = language ? catalog(*language) : nullptr;
    auto& c = cache();
    std::lock_guard guard(c.lock);
    c.current = loaded;
    c.currentLanguage = loaded ? language : std::nullopt;
    return loaded != nullptr;
}

std::optional<std::string> InterfaceText::language() {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    return c.currentLanguage;
}

std::shared_ptr<const InterfaceCatalog> InterfaceText::current() {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    return c.current;
}

std::string tx(const char* english) {
    if (const auto catalog = InterfaceText::current()) {
        if (auto text = catalog->text(english)) return *text;
    }
    return english;
}

std::string txn(const char* one, const char* many, long long count) {
    if (const auto catalog = InterfaceText::current()) {
        if (auto text = catalog->plural(one, count)) return *text;
    }
    return count == 1 ? one : many;
}

// A missing context entry gives the English text, without trying the entry that has no context.
std::string txc(const char* context, const char* english) {
    if (const auto catalog = InterfaceText::current()) {
        if (auto text = catalog->inContext(context, english)) return *text;
    }
    return english;
}

// With "{0} of {1}" and the values 3 and 7 this gives "3 of 7". A placeholder is one digit; a
// number without a value and other braces are copied as they stand. Inserted values aren't scanned
// again, so a "{1}" inside one stays.
std::string fill(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 2 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9' &&
            format[i + 2] == '}') {
            const std::size_t index = static_cast<std::size_t>(format[i + 1] - '0');
            if (index < values.size()) {
                out += values[index];
                i += 2;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace orvel::text
