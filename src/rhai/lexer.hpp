// The tokens of the Rhai language and the lexer that cuts a script into them. The
// lexer is lazy: the parser pulls one token at a time, so a script is never held
// twice. Back-tick strings with `${…}` come out as a start piece, the tokens of each
// interpolated block, middle pieces and an end piece; the lexer keeps a stack of open
// interpolations on the heap, so nesting costs no C++ recursion. A fault in the text
// becomes one Error token carrying its message, after which only End follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/position.hpp"

namespace korvale::rhai {

enum class Tok : uint8_t {
    End,
    Error,  // text: the message
    // Literals. Int carries the magnitude in `integer`: a decimal literal may be
    // 2^63, which only a unary minus in front of it makes representable.
    Int,
    Float,
    String,       // text: the decoded value (also a back-tick string without `${`)
    Char,         // `character`
    InterpStart,  // text before the first `${`
    InterpMid,    // text between a `}` and the next `${`
    InterpEnd,    // text between the last `}` and the closing back-tick
    Ident,        // text: the name
    Underscore,   // a lone `_`, the default case of a switch
    // Keywords.
    True, False, Let, Const, If, Else, Switch, Do, While, Until, Loop, For, In, NotIn,
    Continue, Break, Return, Throw, Try, Catch, Import, Export, As, Global, Private, Fn, This,
    // Operators and punctuation.
    Plus, Minus, Star, Slash, Percent, Pow, Shl, Shr, Amp, Pipe, Caret, AndAnd, OrOr,
    Coalesce, Bang, EqEq, NotEq, Lt, Le, Gt, Ge,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, PowAssign,
    ShlAssign, ShrAssign, AndAssign, OrAssign, XorAssign,
    Dot, ElvisDot, LBracket, ElvisBracket, RBracket, LParen, RParen, LBrace, RBrace,
    MapStart, Comma, Semicolon, Colon, DoubleColon, FatArrow, Range, RangeInclusive,
};

struct Token {
    Tok kind = Tok::End;
    Position pos;
    std::string text;
    uint64_t integer = 0;
    double real = 0;
    char32_t character = 0;
};

// How a token is named in messages: "'let'", "'+='", "'x'", "a string", "the end of
// the script".
std::string describe(const Token& t);
// The spelling of a keyword or operator kind ("while", "+="); empty for the others.
std::string_view spelling(Tok kind);

class Lexer {
public:
    explicit Lexer(std::string_view source);

    Token next();

private:
    Token lex();
    Token scan_number(Position at);
    Token scan_string(Position at);
    // #"..."# with `hashes` hashes on each side: the text between, verbatim.
    Token scan_raw_string(Position at, size_t hashes);
    Token scan_char(Position at);
    // Back-tick text from the current offset up to `${` or the closing back-tick.
    Token scan_backtick(Position at, bool first_piece);
    // One character of a `"…"` or `'…'` literal, its escape decoded; false with
    // error_ set on a fault.
    bool scan_escape(std::string& out);
    bool skip_space_and_comments(Token& error);

    char32_t peek_cp(size_t ahead_bytes = 0) const;
    void bump();  // past one code point, keeping line and column
    Position here() const { return {line_, column_}; }
    Token fail(Position at, std::string message);

    std::string_view src_;
    size_t off_ = 0;
    uint32_t line_ = 1;
    uint32_t column_ = 1;
    bool failed_ = false;
    std::string error_;
    Position error_pos_;
    struct Open {
        uint32_t braces = 0;  // opened inside this `${` and not yet closed
        Position opened;      // the back-tick that began the string
    };
    std::vector<Open> interpolations_;
    Position interpolation_closed_;  // `opened` of the `${` that the last `}` closed
};

// Every token of a script up to and including End or the first Error.
std::vector<Token> tokenize(std::string_view source);

}  // namespace korvale::rhai
