/*
 * Turns script text into tokens, one for each next() call or all together through tokenize().
 * lex() skips blanks and comments, looks at the next character and hands over to a scanner for
 * numbers, strings or characters, or matches words and symbols against the tables here. The
 * scanners move forward through bump(), which keeps the byte offset, line and column in step.
 * Back-tick strings with `${...}` arrive in pieces: a stack of open interpolations tells lex()
 * which closing brace goes back to string text. The first failure becomes an Error token carrying
 * its message, and after it next() gives nothing but End.
 */
#include "rhai/lexer.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvale::rhai {
namespace {

// One table entry: a fixed spelling and the token kind it yields. Keywords and symbols share it,
// so spelling() can search both tables the same way.
struct Word {
    std::string_view text;
    Tok kind;
};

// lex() compares these with a whole scanned word, so `letter` is a name and not `let` followed by
// more.
constexpr std::array kKeywords{
    Word{"true", Tok::True},       Word{"false", Tok::False},   Word{"let", Tok::Let},
    Word{"const", Tok::Const},     Word{"if", Tok::If},         Word{"else", Tok::Else},
    Word{"switch", Tok::Switch},   Word{"do", Tok::Do},         Word{"while", Tok::While},
    Word{"until", Tok::Until},     Word{"loop", Tok::Loop},     Word{"for", Tok::For},
    Word{"in", Tok::In},           Word{"continue", Tok::Continue}, Word{"break", Tok::Break},
    Word{"return", Tok::Return},   Word{"throw", Tok::Throw},   Word{"try", Tok::Try},
    Word{"catch", Tok::Catch},     Word{"import", Tok::Import}, Word{"export", Tok::Export},
    Word{"as", Tok::As},           Word{"global", Tok::Global}, Word{"private", Tok::Private},
    Word{"fn", Tok::Fn},           Word{"this", Tok::This},
};

// Words the language keeps for later; a script may not use them at all.
constexpr std::array<std::string_view, 26> kReservedWords{
    "var",   "static", "shared", "goto",  "match", "case",  "public", "protected", "new",
    "use",   "with",   "is",     "module", "package", "super", "thread", "spawn",  "go",
    "await", "async",  "sync",   "yield", "default", "void", "null",   "nil",
};

// Longest first, so that the first match is the longest one. Kind End marks a symbol
// the language keeps for later.
constexpr std::array kSymbols{
    Word{"**=", Tok::PowAssign}, Word{"<<=", Tok::ShlAssign}, Word{">>=", Tok::ShrAssign},
    Word{"..=", Tok::RangeInclusive}, Word{"...", Tok::End}, Word{"===", Tok::End},
    Word{"!==", Tok::End}, Word{"::<", Tok::End},
    Word{"**", Tok::Pow}, Word{"<<", Tok::Shl}, Word{">>", Tok::Shr}, Word{"&&", Tok::AndAnd},
    Word{"||", Tok::OrOr}, Word{"??", Tok::Coalesce}, Word{"==", Tok::EqEq}, Word{"!=", Tok::NotEq},
    Word{"<=", Tok::Le}, Word{">=", Tok::Ge}, Word{"+=", Tok::PlusAssign},
    Word{"-=", Tok::MinusAssign}, Word{"*=", Tok::StarAssign}, Word{"/=", Tok::SlashAssign},
    Word{"%=", Tok::PercentAssign}, Word{"&=", Tok::AndAssign}, Word{"|=", Tok::OrAssign},
    Word{"^=", Tok::XorAssign}, Word{"?.", Tok::ElvisDot}, Word{"?[", Tok::ElvisBracket},
    Word{"#{", Tok::MapStart}, Word{"::", Tok::DoubleColon}, Word{"=>", Tok::FatArrow},
    Word{"..", Tok::Range}, Word{"(*", Tok::End}, Word{"*)", Tok::End}, Word{"#!", Tok::End},
    Word{"++", Tok::End}, Word{"--", Tok::End}, Word{"!.", Tok::End}, Word{"->", Tok::End},
    Word{"<-", Tok::End}, Word{"<|", Tok::End}, Word{"|>", Tok::End}, Word{":=", Tok::End},
    Word{":;", Tok::End},
    Word{"+", Tok::Plus}, Word{"-", Tok::Minus}, Word{"*", Tok::Star}, Word{"/", Tok::Slash},
    Word{"%", Tok::Percent}, Word{"<", Tok::Lt}, Word{">", Tok::Gt}, Word{"&", Tok::Amp},
    Word{"|", Tok::Pipe}, Word{"^", Tok::Caret}, Word{"!", Tok::Bang}, Word{"=", Tok::Assign},
    Word{".", Tok::Dot}, Word{"[", Tok::LBracket}, Word{"]", Tok::RBracket},
    Word{"(", Tok::LParen}, Word{")", Tok::RParen}, Word{"{", Tok::LBrace},
    Word{"}", Tok::RBrace}, Word{",", Tok::Comma}, Word{";", Tok::Semicolon},
    Word{":", Tok::Colon}, Word{"~", Tok::End}, Word{"?", Tok::End}, Word{"#", Tok::End},
    Word{"@", Tok::End}, Word{"$", Tok::End},
};

// The character tests take ASCII only, so an accented letter cannot be part of a name. The
// end-of-text value 0xFFFFFFFF fails all three, which lets callers test a peeked character without
// checking for the end first.
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_start(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool is_ident_char(char32_t c) { return is_ident_start(c) || is_digit(c); }

// Value of a digit in the given base, or -1 when it is not one. 'f' gives 15 in base 16, while '8'
// in base 8 gives -1, as does the end-of-text value.
int digit_value(char32_t c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = int(c - '0');
    else if (c >= 'a' && c <= 'f') v = int(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = int(c - 'A' + 10);
    return v >= 0 && unsigned(v) < base ? v : -1;
}

// Length of the code point that starts with this byte; the source is valid UTF-8.
size_t cp_length(unsigned char b) {
    // The lead byte alone settles the length: 0xC3 falls below 0xE0 and gives 2, 0xE2 gives 3,
    // 0xF0 gives 4. A continuation byte would be taken for a two-byte lead, so offsets passed here
    // must sit on a code point boundary.
    if (b < 0x80) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
}

// Decodes the code point at byte offset `at`. Past the end it returns 0xFFFFFFFF, which is no
// Unicode character and so matches none of the callers' comparisons.
char32_t decode_at(std::string_view s, size_t at) {
    if (at >= s.size()) return 0xFFFFFFFF;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    const size_t n = cp_length(p[0]);
    if (n == 1) return p[0];
    // The lead byte gives the high bits and each continuation byte six more. For C3 A9 that is
    // 0x03 << 6 | 0x29 = 0xE9. The following bytes are read without a bounds check, which relies
    // on the text being whole, valid UTF-8.
    if (n == 2) return char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    if (n == 3) return char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

Token token(Tok kind, Position at) {
    Token t;
    t.kind = kind;
    t.pos = at;
    return t;
}

std::string show_char(char32_t c) {
    // Control characters would be invisible or break up the message, so they appear by number, a
    // bell as U+0007. Others are shown in quotes.
    if (c < 0x20 || c == 0x7F) return fmt::format("U+{:04X}", uint32_t(c));
    std::string s = "'";
    text::append_utf8(s, c);
    return s + "'";
}

}  // namespace

// Reverse lookup from kind to source text, for messages. The result views a string literal, so it
// stays valid for the whole run. Kinds without one fixed spelling, such as Int or Ident, give an
// empty view.
std::string_view spelling(Tok kind) {
    for (const auto& w : kKeywords)
        if (w.kind == kind) return w.text;
    // `!in` is matched by hand in lex() and stands in neither table, so it needs its own answer.
    if (kind == Tok::NotIn) return "!in";
    // End marks the reserved symbols in this table. Without the second test, asking for End would
    // return the first of them, `...`.
    for (const auto& w : kSymbols)
        if (w.kind == kind && kind != Tok::End) return w.text;
    return {};
}

// Wording for a token inside an error message. Kinds with a value or without a fixed spelling are
// named here; the default relies on spelling() knowing the rest.
std::string describe(const Token& t) {
    switch (t.kind) {
    case Tok::End: return "the end of the script";
    case Tok::Error: return "an error";
    case Tok::Int: return fmt::format("'{}'", t.integer);
    case Tok::Float: return "a number";
    case Tok::String: return "a string";
    case Tok::Char: return "a character";
    case Tok::InterpStart: return "a string";
    case Tok::InterpMid:
    case Tok::InterpEnd: return "the end of an interpolation";
    case Tok::Ident: return fmt::format("'{}'", t.text);
    case Tok::Underscore: return "'_'";
    default: return fmt::format("'{}'", spelling(t.kind));
    }
}

// Checks the encoding once up front, since decode_at() and cp_length() depend on it. A bad source
// is not reported from here: the message waits in error_ until the first next() call.
Lexer::Lexer(std::string_view source) : src_(source) {
    const size_t valid = text::utf8_valid_prefix(source);
    if (valid == source.size()) return;
    // Walk to the bad byte so that the error can say where it is.
    while (off_ < valid) bump();
    error_ = fmt::format("the script is not valid UTF-8 (byte offset {})", valid);
    error_pos_ = here();
    off_ = 0;
    line_ = column_ = 1;
}

// The order of the tests matters: an encoding error goes out once, before any lexing, and sets
// failed_. From then on each call returns End, so a caller that keeps reading after an error still
// comes to a stop.
Token Lexer::next() {
    if (!error_.empty() && !failed_) {
        failed_ = true;
        return fail(error_pos_, error_);
    }
    if (failed_) return token(Tok::End, here());
    Token t = lex();
    if (t.kind == Tok::Error) failed_ = true;
    return t;
}

// Only builds the token, with the message in its text. It does not set failed_; next() does that
// when it sees the Error kind.
Token Lexer::fail(Position at, std::string message) {
    Token t = token(Tok::Error, at);
    t.text = std::move(message);
    return t;
}

// `ahead` counts bytes, not characters. Callers look further ahead only after seeing that the
// characters between are ASCII, which keeps the offset on a code point boundary.
char32_t Lexer::peek_cp(size_t ahead) const { return decode_at(src_, off_ + ahead); }

// Steps over one whole code point, so columns count characters and not bytes: a two-byte letter
// adds 1 to the column. In a CR LF pair the CR counts as a column and the LF starts the new line.
// At the end of the text it does nothing.
void Lexer::bump() {
    if (off_ >= src_.size()) return;
    const unsigned char b = static_cast<unsigned char>(src_[off_]);
    off_ += cp_length(b);
    if (b == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
}

// Returns false only for an unclosed block comment, with the failure in `error`; otherwise it
// stops at the first character of a token or at the end. A line comment leaves its newline for the
// next round, which skips it as space.
bool Lexer::skip_space_and_comments(Token& error) {
    while (off_ < src_.size()) {
        const char32_t c = peek_cp();
        if (text::is_unicode_space(c)) {
            bump();
        } else if (c == '/' && peek_cp(1) == '/') {
            while (off_ < src_.size() && src_[off_] != '\n') bump();
        } else if (c == '/' && peek_cp(1) == '*') {
            // Block comments nest; a counter, not recursion, keeps track.
            const Position opened = here();
            bump();
            bump();
            size_t depth = 1;
            while (depth > 0) {
                if (off_ >= src_.size()) {
                    // Reported where the outermost comment opened, since the end of the text would
                    // say little about which one was left open.
                    error = fail(opened, "unterminated block comment");
                    return false;
                }
                if (peek_cp() == '/' && peek_cp(1) == '*') {
                    bump();
                    bump();
                    ++depth;
                } else if (peek_cp() == '*' && peek_cp(1) == '/') {
                    bump();
                    bump();
                    --depth;
                } else {
                    bump();
                }
            }
        } else {
            break;
        }
    }
    return true;
}

// Produces the next token. Order decides several cases: raw strings, `!in` and the brace that ends
// an interpolation must be tried before the symbol table, which would otherwise match their first
// characters as ordinary symbols.
Token Lexer::lex() {
    Token error;
    if (!skip_space_and_comments(error)) return error;
    const Position at = here();
    if (off_ >= src_.size()) {
        // The text ended inside `${...}`. The innermost open string is blamed, at the position of
        // its back-tick.
        if (!interpolations_.empty()) return fail(interpolations_.back().opened, "unterminated string literal");
        return token(Tok::End, at);
    }
    const char32_t c = peek_cp();
    if (is_digit(c)) return scan_number(at);
    if (is_ident_start(c)) {
        const size_t start = off_;
        while (off_ < src_.size() && is_ident_char(peek_cp())) bump();
        const std::string_view word = src_.substr(start, off_ - start);
        // A lone `_` is a token of its own. It must be caught before the name check below, which
        // rejects words made only of underscores, such as `__`.
        if (word == "_") return token(Tok::Underscore, at);
        for (const auto& k : kKeywords)
            if (k.text == word) return token(k.kind, at);
        for (const auto r : kReservedWords)
            if (r == word) return fail(at, fmt::format("'{}' is a reserved keyword", word));
        // A name needs a letter before any digit: `_9` reads too much like `-9`.
        const size_t first = word.find_first_not_of('_');
        if (first == std::string_view::npos || is_digit(char32_t(word[first])))
            return fail(at, fmt::format("'{}' is not a valid name", word));
        Token t = token(Tok::Ident, at);
        t.text = word;
        return t;
    }
    if (c == '"') return scan_string(at);
    // Hashes begin a raw string only if a quote follows them directly. Otherwise nothing has been
    // consumed, and `#{` still reaches the symbol table.
    if (c == '#') {
        size_t hashes = 0;
        while (off_ + hashes < src_.size() && src_[off_ + hashes] == '#') ++hashes;
        if (off_ + hashes < src_.size() && src_[off_ + hashes] == '"') return scan_raw_string(at, hashes);
    }
    if (c == '\'') return scan_char(at);
    if (c == '`') {
        bump();
        return scan_backtick(at, true);
    }
    // The check of the fourth character keeps `!inside` as `!` followed by a name.
    if (c == '!' && src_.substr(off_, 3) == "!in" && !is_ident_char(peek_cp(3))) {
        bump(), bump(), bump();
        return token(Tok::NotIn, at);
    }
    if (c == '}' && !interpolations_.empty()) {
        auto& open = interpolations_.back();
        // No brace opened inside this interpolation is still waiting, so this one closes it and
        // the string text resumes. The opening position is saved before the pop, because
        // scan_backtick() needs it for errors and for any further `${`.
        if (open.braces == 0) {
            bump();
            interpolation_closed_ = open.opened;
            interpolations_.pop_back();
            return scan_backtick(at, false);
        }
        // Closes a block or map inside the interpolation. It is only counted here; the symbol
        // table below still turns it into an RBrace. In `${ #{a: 1} }` the count goes 0, 1, 0, and
        // the second `}` ends the interpolation.
        --open.braces;
    }
    for (const auto& s : kSymbols) {
        // The first-byte test is a cheap filter before the full comparison. Since longer symbols
        // come first, `..=` is not split into `..` and `=`.
        if (s.text[0] != src_[off_] || src_.substr(off_, s.text.size()) != s.text) continue;
        if (s.kind == Tok::End) return fail(at, fmt::format("'{}' is a reserved symbol", s.text));
        for (size_t i = 0; i < s.text.size(); ++i) bump();
        // `#{` counts along with `{` because both are closed by a plain `}`. Outside
        // interpolations no count is kept.
        if ((s.kind == Tok::LBrace || s.kind == Tok::MapStart) && !interpolations_.empty())
            ++interpolations_.back().braces;
        return token(s.kind, at);
    }
    return fail(at, fmt::format("unexpected character {}", show_char(c)));
}

// Finds the extent of the literal first and converts it afterwards, so that a malformed one can be
// quoted in full. The sign is not part of it, and the prefixes are lower case only: `0X1F` ends up
// as an invalid literal.
Token Lexer::scan_number(Position at) {
    const size_t start = off_;
    unsigned base = 10;
    if (peek_cp() == '0' && (peek_cp(1) == 'x' || peek_cp(1) == 'o' || peek_cp(1) == 'b')) {
        base = peek_cp(1) == 'x' ? 16 : peek_cp(1) == 'o' ? 8 : 2;
        bump();
        bump();
    }
    const size_t digits_start = off_;
    bool is_float = false;
    // A prefix needs a real digit straight after it, so `0x` and `0x_1` leave the offset at
    // digits_start and are rejected below.
    if (base != 10 && digit_value(peek_cp(), base) < 0) {
        // fall through to the invalid-literal report below
    } else {
        while (off_ < src_.size() && (digit_value(peek_cp(), base) >= 0 || peek_cp() == '_')) bump();
        if (base == 10 && peek_cp() == '.') {
            const char32_t after = peek_cp(1);
            // Looking one character past the point decides whether it belongs to the number: it
            // does in `1.5`, while `1..2` and `1.abs()` leave it for the next token.
            if (is_digit(after)) {
                bump();
                while (off_ < src_.size() && (is_digit(peek_cp()) || peek_cp() == '_')) bump();
                is_float = true;
            } else if (after != '.' && !is_ident_start(after)) {
                // "123." is a number; "1..2" is a range and "1.abs()" a method call.
                bump();
                is_float = true;
            }
        }
        // The `e` is taken only if an exponent really follows. Otherwise it stays unread, and the
        // check below rejects the literal, as with `1e` or `2em`.
        if (base == 10 && (peek_cp() == 'e' || peek_cp() == 'E')) {
            const char32_t s = peek_cp(1);
            if (is_digit(s) || ((s == '+' || s == '-') && is_digit(peek_cp(2)))) {
                // The two steps pass the `e` and then either the sign or the first digit of the
                // exponent.
                bump();
                bump();
                while (off_ < src_.size() && is_digit(peek_cp())) bump();
                is_float = true;
            }
        }
    }
    // A name character directly after the digits spoils the literal: in `0b12` the scan stops at
    // `2`. The rest of the word is consumed so that the message shows all of it.
    if (off_ == digits_start || is_ident_char(peek_cp())) {
        while (off_ < src_.size() && is_ident_char(peek_cp())) bump();
        return fail(at, fmt::format("invalid number literal '{}'", src_.substr(start, off_ - start)));
    }
    // Underscores only separate digits, and std::from_chars does not accept them, so `1_000` is
    // converted as `1000`.
    std::string digits;
    for (char ch : src_.substr(digits_start, off_ - digits_start))
        if (ch != '_') digits += ch;
    if (is_float) {
        Token t = token(Tok::Float, at);
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), t.real);
        if (r.ec != std::errc())
            return fail(at, fmt::format("number literal '{}' is out of range", src_.substr(start, off_ - start)));
        return t;
    }
    // A magnitude up to 2^63: the parser accepts that one only behind a minus sign.
    constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t value = 0;
    for (char ch : digits) {
        const auto d = uint64_t(digit_value(char32_t(ch), base));
        // Tests before multiplying, so `value` cannot overflow. For 9223372036854775808 the last
        // step compares 922337203685477580 with (2^63 - 8) / 10, which is equal, and passes; a
        // final 9 makes the limit 922337203685477579 and fails.
        if (value > (kLimit - d) / base)
            return fail(at, fmt::format("integer literal '{}' is too large", src_.substr(start, off_ - start)));
        value = value * base + d;
    }
    Token t = token(Tok::Int, at);
    t.integer = value;
    return t;
}

// Reads one escape, starting at the back-slash, and appends its character to `out` as UTF-8. On
// failure it returns false and leaves message and position in error_ and error_pos_, which the
// caller takes out to build the Error token.
bool Lexer::scan_escape(std::string& out) {
    const Position at = here();
    bump();  // the back-slash
    const char32_t c = peek_cp();
    auto simple = [&](char ch) {
        bump();
        out += ch;
        return true;
    };
    switch (c) {
    case 'n': return simple('\n');
    case 't': return simple('\t');
    case 'r': return simple('\r');
    case '\\': return simple('\\');
    case '"': return simple('"');
    case '\'': return simple('\'');
    case 'x':
    case 'u':
    case 'U': {
        // The digit count is fixed by the letter, so `\x41b` is `A` followed by `b`. Eight digits
        // at four bits each just fill the 32-bit `cp`.
        const int count = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        bump();
        uint32_t cp = 0;
        for (int i = 0; i < count; ++i) {
            const int d = digit_value(peek_cp(), 16);
            if (d < 0) {
                error_ = fmt::format("invalid escape sequence: '\\{}' needs {} hexadecimal digits", char(c), count);
                error_pos_ = at;
                return false;
            }
            cp = cp << 4 | uint32_t(d);
            bump();
        }
        // Surrogates are refused even in pairs, because each escape must be a character by itself.
        // One beyond U+FFFF is written with `\U`, as in `\U0001F600`.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            error_ = fmt::format("invalid escape sequence: U+{:X} is not a Unicode character", cp);
            error_pos_ = at;
            return false;
        }
        text::append_utf8(out, cp);
        return true;
    }
    default:
        // At the end of the text there is no character to show: peek_cp() gave the end value,
        // which must not be encoded into the message.
        if (off_ >= src_.size()) {
            error_ = "unterminated string literal";
            error_pos_ = here();
        } else {
            std::string shown;
            text::append_utf8(shown, c);
            error_ = fmt::format("invalid escape sequence '\\{}'", shown);
            error_pos_ = at;
        }
        return false;
    }
}

// Scans a double-quoted string, which must end on its own line unless a back-slash continues it.
// The line-break test comes first in the loop, and the continuation test comes before the general
// escape, which would reject a back-slash followed by a break.
Token Lexer::scan_string(Position at) {
    bump();  // the opening quote
    Token t = token(Tok::String, at);
    while (true) {
        if (off_ >= src_.size() || peek_cp() == '\n' || (peek_cp() == '\r' && peek_cp(1) == '\n'))
            return fail(here(), "unterminated string literal");
        const char32_t c = peek_cp();
        if (c == '"') {
            bump();
            // A doubled quote stands for one quote: `"a""b"` yields a"b. In `""` the first quote
            // opens and the second closes, so the string is empty.
            if (peek_cp() != '"') return t;
            bump();
            t.text += '"';
        } else if (c == '\\' && (peek_cp(1) == '\n' || (peek_cp(1) == '\r' && peek_cp(2) == '\n'))) {
            // A continued line: the break goes, and so does the indentation up to the
            // column of the opening quote.
            bump();
            // After the optional CR and the LF the column is back at 1. With the opening quote in
            // column 5, up to five blanks are dropped and a sixth is kept; a tab counts as one
            // column.
            if (peek_cp() == '\r') bump();
            bump();
            while (column_ <= at.column && (peek_cp() == ' ' || peek_cp() == '\t')) bump();
        } else if (c == '\\') {
            if (!scan_escape(t.text)) {
                const Position where = error_pos_;
                return fail(where, std::exchange(error_, {}));
            }
        } else {
            const size_t start = off_;
            bump();
            t.text.append(src_.substr(start, off_ - start));
        }
    }
}

// Scans a string opened by hashes and a quote, copying everything up to a quote followed by as
// many hashes. Escapes and line breaks have no special meaning here.
Token Lexer::scan_raw_string(Position at, size_t hashes) {
    for (size_t i = 0; i <= hashes; ++i) bump();  // the hashes and the opening quote
    Token t = token(Tok::String, at);
    while (true) {
        if (off_ >= src_.size()) return fail(at, "unterminated string literal");
        // In `#"a"b"#` the middle quote is not followed by a hash and stays in the text. The
        // length test is needed because substr() shortens its result near the end, where too few
        // hashes would otherwise pass.
        if (src_[off_] == '"' && src_.substr(off_ + 1, hashes).find_first_not_of('#') == std::string_view::npos &&
            off_ + 1 + hashes <= src_.size()) {
            for (size_t i = 0; i <= hashes; ++i) bump();
            return t;
        }
        const size_t start = off_;
        bump();
        t.text.append(src_.substr(start, off_ - start));
    }
}

// Takes exactly one code point or one escape between the quotes. The quote itself has to be
// written `'\''`, since two quotes in a row are reported as empty.
Token Lexer::scan_char(Position at) {
    bump();  // the opening quote
    if (off_ >= src_.size() || peek_cp() == '\n') return fail(here(), "unterminated character literal");
    if (peek_cp() == '\'') return fail(at, "empty character literal");
    std::string value;
    if (peek_cp() == '\\') {
        if (!scan_escape(value)) {
            const Position where = error_pos_;
            return fail(where, std::exchange(error_, {}));
        }
    } else {
        const size_t start = off_;
        bump();
        value = src_.substr(start, off_ - start);
    }
    // The one character has been read, so anything but the closing quote is an error. A missing
    // quote at the end of the line is told apart from extra characters, as in 'ab'.
    if (peek_cp() != '\'') {
        if (off_ >= src_.size() || peek_cp() == '\n') return fail(here(), "unterminated character literal");
        return fail(at, "a character literal holds exactly one character");
    }
    bump();
    Token t = token(Tok::Char, at);
    t.character = decode_at(value, 0);  // `value` holds one code point, as UTF-8
    return t;
}

// Scans one piece of back-tick text, from the opening back-tick or from the brace that ended an
// interpolation. `a${x}b${y}c` in back-ticks gives InterpStart "a", x, InterpMid "b", y, InterpEnd
// "c". Back-slashes are copied as they stand; only a doubled back-tick and `${` are special.
Token Lexer::scan_backtick(Position at, bool first_piece) {
    // A later piece starts at a `}`, so the position of the string's own back-tick comes from what
    // lex() saved when it closed the interpolation.
    const Position opened = first_piece ? at : interpolation_closed_;
    if (first_piece && (peek_cp() == '\n' || (peek_cp() == '\r' && peek_cp(1) == '\n'))) {
        // Text that starts on the line after the back-tick does not begin with a break.
        if (peek_cp() == '\r') bump();
        bump();
    }
    // The kind assumes that this piece ends the string. Meeting `${` changes it to InterpStart or
    // InterpMid, which tells the reader that an expression and another piece follow.
    Token t = token(first_piece ? Tok::String : Tok::InterpEnd, at);
    while (true) {
        if (off_ >= src_.size()) return fail(opened, "unterminated string literal");
        const char32_t c = peek_cp();
        if (c == '`') {
            bump();
            if (peek_cp() != '`') return t;
            bump();
            t.text += '`';
        } else if (c == '$' && peek_cp(1) == '{') {
            bump();
            bump();
            // Starts with no inner braces and carries the string's opening position along, so that
            // every later piece can still report it. Strings nested inside the expression push
            // entries of their own on top.
            interpolations_.push_back({0, opened});
            t.kind = first_piece ? Tok::InterpStart : Tok::InterpMid;
            return t;
        } else {
            const size_t start = off_;
            bump();
            t.text.append(src_.substr(start, off_ - start));
        }
    }
}

// The result is never empty and its last token is End or Error, so a reader may look at the back
// to learn whether lexing succeeded.
std::vector<Token> tokenize(std::string_view source) {
    std::vector<Token> out;
    Lexer lexer(source);
    while (true) {
        out.push_back(lexer.next());
        if (out.back().kind == Tok::End || out.back().kind == Tok::Error) return out;
    }
}

}  // namespace korvale::rhai
