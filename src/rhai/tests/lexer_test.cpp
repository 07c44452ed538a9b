/*
 * Feeds small scripts to tokenize() and checks the tokens, error messages and positions that come
 * back. In the first three tests show() flattens the token list into one line of text, which is
 * compared with the expected text. The fault test reads the last token itself, because it checks
 * message and position apart. An error ends the list, so the expected text stops there: `let var =
 * 1` yields nothing for `= 1`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "rhai/lexer.hpp"

namespace korvale::rhai {
namespace {

// Tokens in a short text form: kinds by spelling, literals by value, each with its
// position when `with_pos`.
std::string show(const std::vector<Token>& tokens, bool with_pos = false) {
    std::string out;
    for (const auto& t : tokens) {
        // This test stands before the switch because a break inside the switch would leave only
        // the switch, not the loop. End adds no text, so the expected strings never mention it.
        if (t.kind == Tok::End) break;
        std::string one;
        switch (t.kind) {
        case Tok::Error: one = "error(" + t.text + ")"; break;
        case Tok::Int: one = fmt::format("int({})", t.integer); break;
        // A whole number prints without a fraction, so `42.` gives float(42), and only the word in
        // front tells it from int(42).
        case Tok::Float: one = fmt::format("float({})", t.real); break;
        case Tok::String: one = "str(" + t.text + ")"; break;
        case Tok::Char: one = fmt::format("char(U+{:04X})", uint32_t(t.character)); break;
        // The text between interpolations is part of these tokens and may be empty: `${ starts
        // with start(). A back-quoted string without any interpolation comes out as a plain str
        // instead.
        case Tok::InterpStart: one = "start(" + t.text + ")"; break;
        case Tok::InterpMid: one = "mid(" + t.text + ")"; break;
        case Tok::InterpEnd: one = "end(" + t.text + ")"; break;
        case Tok::Ident: one = "id(" + t.text + ")"; break;
        case Tok::Underscore: one = "_"; break;
        // Operators, punctuation and keywords show as they are written in a script, so a row made
        // only of these expects its own source back.
        default: one = std::string(spelling(t.kind));
        }
        if (with_pos) one += fmt::format("@{}:{}", t.pos.line, t.pos.column);
        out += (out.empty() ? "" : " ") + one;
    }
    return out;
}

TEST(RhaiLexer, Literals) {
    struct Case {
        const char* source;
        const char* tokens;
    };
    // Underscores drop out of numbers, so 0xab_cd is 43981. A dot starts a fraction only when no
    // second dot or name follows: `1..5` is a range and `3.abs()` a call. In the row with `cd`,
    // the opening quote is in column 3 and the next line has five spaces, so three go and two
    // stay. A line break right after an opening back-quote is dropped. The last row needs braces
    // counted inside `${`, or the map's first `}` would end the interpolation.
    const Case cases[] = {
        {"42 0x_ff", "int(42) error(invalid number literal '0x_ff')"},
        {"1_000_000 0xab_cd 0o7_7 0b1010_1", "int(1000000) int(43981) int(63) int(21)"},
        {"9223372036854775808", "int(9223372036854775808)"},  // the parser wants a minus in front
        {"9223372036854775809", "error(integer literal '9223372036854775809' is too large)"},
        {"0xFFFFFFFFFFFFFFFF", "error(integer literal '0xFFFFFFFFFFFFFFFF' is too large)"},
        {"123_456.78_9 -42. 1.5e-3 2E10 123_456_.789e-10", "float(123456.789) - float(42) float(0.0015) float(20000000000) float(1.23456789e-05)"},
        {"1..5 1..=5 3.abs()", "int(1) .. int(5) int(1) ..= int(5) int(3) . id(abs) ( )"},
        {"12abc", "error(invalid number literal '12abc')"},
        {"1e400", "error(number literal '1e400' is out of range)"},
        {R"("a\n\t\r\\\"\'\x41\u2764\U0001F600")", "str(a\n\t\r\\\"'A\u2764\U0001F600)"},
        {R"("say ""hi""" "")", "str(say \"hi\") str()"},
        // The continued line loses its white space up to the column of the opening
        // quote, and no more.
        {"let x = \"hello, world!\\\n         hello world again! \\\n         this is the \"\"last\"\" time!!!\";",
         "let id(x) = str(hello, world!hello world again! this is the \"last\" time!!!) ;"},
        {"  \"ab\\\n     cd\"", "str(ab  cd)"},
        {R"("\q")", "error(invalid escape sequence '\\q')"},
        {R"("\x4")", "error(invalid escape sequence: '\\x' needs 2 hexadecimal digits)"},
        {R"("\uD800")", "error(invalid escape sequence: U+D800 is not a Unicode character)"},
        {R"('x' '\n' '\u00e9' '❤')", "char(U+0078) char(U+000A) char(U+00E9) char(U+2764)"},
        {"''", "error(empty character literal)"},
        {"'ab'", "error(a character literal holds exactly one character)"},
        {"`raw \\n \"q\" ``tick`` `", "str(raw \\n \"q\" `tick` )"},
        {"`\nline\n`", "str(line\n)"},
        {"`a${x}b${ y }c`", "start(a) id(x) mid(b) id(y) end(c)"},
        {"`${ `in ${1}` }`", "start() start(in ) int(1) end() end()"},
        {"`${ #{a: {1}} }x`", "start() #{ id(a) : { int(1) } } end(x)"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(tokenize(c.source)), c.tokens) << c.source;
}

TEST(RhaiLexer, OperatorsKeywordsAndComments) {
    struct Case {
        const char* source;
        const char* tokens;
    };
    const Case cases[] = {
        {"+ - * / % ** << >> & | ^ && || ?? ! == != < <= > >=", "+ - * / % ** << >> & | ^ && || ?? ! == != < <= > >="},
        {"= += -= *= /= %= **= <<= >>= &= |= ^=", "= += -= *= /= %= **= <<= >>= &= |= ^="},
        {". ?. [ ?[ ] ( ) { } #{ , ; : :: => .. ..=", ". ?. [ ?[ ] ( ) { } #{ , ; : :: => .. ..="},
        {"x !in y !inside", "id(x) !in id(y) ! id(inside)"},
        {"let const if else switch do while until loop for in continue break return throw try catch",
         "let const if else switch do while until loop for in continue break return throw try catch"},
        {"import export as global private fn this true false Fn print _ _x x_1",
         "import export as global private fn this true false id(Fn) id(print) _ id(_x) id(x_1)"},
        {"a // line\n/* block /* nested */ still */ b /// doc\nc", "id(a) id(b) id(c)"},
        {"/* open /* nested */", "error(unterminated block comment)"},
        {"let var = 1", "let error('var' is a reserved keyword)"},
        {"x++", "id(x) error('++' is a reserved symbol)"},
        {"a === b", "id(a) error('===' is a reserved symbol)"},
        {"#x", "error('#' is a reserved symbol)"},
        {"_9", "error('_9' is not a valid name)"},
        {"__", "error('__' is not a valid name)"},
        {"é", "error(unexpected character 'é')"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(tokenize(c.source)), c.tokens) << c.source;
}

TEST(RhaiLexer, PositionsCountLinesAndCharacters) {
    // Columns count characters, not bytes: é takes two bytes in UTF-8 but one column, which puts
    // `+` at 7 rather than 8.
    EXPECT_EQ(show(tokenize("let x = 1;\n  \"é\" + y"), true),
              "let@1:1 id(x)@1:5 =@1:7 int(1)@1:9 ;@1:10 str(é)@2:3 +@2:7 id(y)@2:9");
    // The positions of the pieces of an interpolation are those of `}`.
    EXPECT_EQ(show(tokenize("`a${b}c`"), true), "start(a)@1:1 id(b)@1:5 end(c)@1:6");
    EXPECT_EQ(show(tokenize("x\r\ny"), true), "id(x)@1:1 id(y)@2:1");
}

TEST(RhaiLexer, FaultsCarryTheirPosition) {
    struct Case {
        const char* source;
        const char* message;
        // Line first, then column, both counted from 1.
        Position pos;
    };
    // An unclosed back-quoted string or block comment is reported where it opens, but an unclosed
    // character literal just past the end of the text, at column 11. A bad escape is reported at
    // its backslash, not at the opening quote in column 6.
    const Case cases[] = {
        // The Book marks the end of the line where the closing quote is missing.
        {"let x = \"hello\n# \";", "unterminated string literal", {1, 15}},
        {"let s = `never closed", "unterminated string literal", {1, 9}},
        {"let s = `a ${ x", "unterminated string literal", {1, 9}},
        {"let c = 'x", "unterminated character literal", {1, 11}},
        {"x\n  /* no end", "unterminated block comment", {2, 3}},
        {"\"ok\" \"bad \\z\"", "invalid escape sequence '\\z'", {1, 11}},
        {"a\xff", "the script is not valid UTF-8 (byte offset 1)", {1, 2}},
    };
    for (const auto& c : cases) {
        const auto tokens = tokenize(c.source);
        // The error has to be the last token, with no End after it. A mismatch leaves the whole
        // test, so later rows do not run.
        ASSERT_EQ(tokens.back().kind, Tok::Error) << c.source;
        EXPECT_EQ(tokens.back().text, c.message) << c.source;
        EXPECT_EQ(tokens.back().pos, c.pos) << c.source << " at " << tokens.back().pos.to_string();
    }
}

}  // namespace
}  // namespace korvale::rhai
