// The string package: strings count and index by character, not by byte.
#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "rhai/library.hpp"

namespace korvale::rhai::library {
namespace {

using T = Value::Type;

// Encodes one code point as UTF-8, so a character argument can go through the same byte searches
// as a string argument.
std::string char_text(char32_t c) {
    std::string s;
    text::append_utf8(s, c);
    return s;
}

// A character or a string argument as text.
std::string as_text(const Value& v) { return v.type() == T::Char ? char_text(v.as_char()) : v.as_string(); }

// Only ASCII letters change case here. The guard matters because std::toupper is defined only for
// EOF and values that fit an unsigned char; a larger code point comes back as it was.
char32_t upper(char32_t c) { return c < 0x80 ? char32_t(std::toupper(int(c))) : c; }
char32_t lower(char32_t c) { return c < 0x80 ? char32_t(std::tolower(int(c))) : c; }

// The character position of byte offset `at`.
int64_t char_index(const std::string& s, size_t at) { return int64_t(char_count(std::string_view(s).substr(0, at))); }

// The byte offset of character position `pos`, or the end.
size_t byte_offset(const std::string& s, size_t pos) {
    // Counts characters by their first bytes. In "aéb" (bytes 61 C3 A9 62) position 2 skips the
    // second byte of é and gives offset 3.
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so they neither count nor can be a
        // result; the returned offset is thus never inside a well-formed character.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == pos) return i;
        ++chars;
    }
    // Reached when `pos` is the character count or more, so an append position is a valid result.
    return s.size();
}

// Takes a start in characters, searches in bytes and turns the hit back into characters. The byte
// search is sound because one valid UTF-8 text cannot match in the middle of a character of
// another.
EvalResult<Value> index_of(NativeCall& call, const std::string& s, const std::string& x, int64_t start) {
    TRY(call.charge(s.size()));
    const size_t from = byte_offset(s, position(start, char_count(s)));
    if (from > s.size()) return Value(int64_t(-1));
    // An empty `x` matches at `from` itself, so the answer is then the start position, not -1.
    const size_t at = s.find(x, from);
    if (at == std::string::npos) return Value(int64_t(-1));
    return Value(char_index(s, at));
}

// The span is in characters, so the string is decoded before it is cut. `span.second` must not be
// below `span.first`, or the subtraction would wrap to a huge count.
EvalResult<Value> sub_string(NativeCall& call, const std::string& s, std::pair<size_t, size_t> span) {
    TRY(call.charge(s.size()));
    const std::u32string c = utf8_chars(s);
    // substr throws when its start is past the end, hence the std::min on the start; a count that
    // is too long is simply cut.
    return Value(utf8_text(std::u32string_view(c).substr(std::min(span.first, c.size()), span.second - span.first)));
}

// Replaces the string with the characters [b, e) of it.
EvalResult<Value> crop(NativeCall& call, Value& v, std::pair<size_t, size_t> span) {
    // The piece is a string of its own before `v` is overwritten, since it is read from `v`. An
    // error leaves `v` as it was.
    Value kept = TRY(sub_string(call, v.as_string(), span));
    v = std::move(kept);
    return Value();
}

// Builds the result in `out`, left to right. Matches do not overlap and inserted text is not
// searched again: "aaa" with "aa" replaced by "b" gives "ba".
EvalResult<Value> replace(NativeCall& call, Value& v, const std::string& find, const std::string& with) {
    // An empty pattern would match at `from` each time without moving it forward, so the loop
    // below would make no progress.
    if (find.empty()) return Value();
    const std::string& s = v.as_string();
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t at = s.find(find, from);
        // Copies the untouched text before the match, or the whole tail when there is no further
        // match.
        out.append(s, from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) break;
        out += with;
        from = at + find.size();
        // Checked after each replacement, so a result that grows too large stops early instead of
        // being built in full first.
        TRY(call.check_size(T::String, out.size()));
    }
    TRY(call.charge(out.size()));
    // `s` refers to the string held by `v`, so the write has to wait until the last read from it
    // is done.
    v.string_mut() = std::move(out);
    return Value();
}

// Adds copies of `fill` at the end until the string has `want` characters; the target counts
// characters, while the size limit and the charge count bytes.
EvalResult<Value> pad(NativeCall& call, Value& v, int64_t want, const std::string& fill) {
    const int64_t have = int64_t(char_count(v.as_string()));
    // Besides strings that are long enough, this lets an empty fill go, which would make the
    // division below a division by zero.
    if (want <= have || fill.empty()) return Value();
    const size_t fill_chars = char_count(fill);
    // Rounds up. From 3 to 10 characters with "ab", 7 are lacking and (7 + 2 - 1) / 2 gives 4
    // copies, of which the last is used in part.
    const size_t times = (size_t(want - have) + fill_chars - 1) / fill_chars;
    const std::u32string f = utf8_chars(fill);
    // The last copy of a longer fill is cut to reach the length exactly.
    const size_t bytes = v.as_string().size() + times * fill.size();
    TRY(call.check_size(T::String, bytes));
    TRY(call.charge(times * fill.size()));
    // Taken only after both checks, so a refused pad leaves the string unchanged.
    std::string& s = v.string_mut();
    size_t left = size_t(want - have);
    while (left >= fill_chars) {
        s += fill;
        left -= fill_chars;
    }
    // In the example above three whole copies leave 1 character, so "a" is added. The cut is made
    // on decoded characters so that it cannot split one.
    s += utf8_text(std::u32string_view(f).substr(0, left));
    return Value();
}

// Splits at every `sep`, at most `max` pieces (the last takes the rest), from the
// start or, with `reverse`, from the end.
EvalResult<Value> split(NativeCall& call, const std::string& s, const std::string& sep, int64_t max, bool reverse) {
    TRY(call.charge(s.size()));
    const size_t limit = max < 1 ? 1 : size_t(max);
    Array out;
    // An empty separator means one piece per character. It needs its own branch, because a search
    // for it would match without moving forward.
    if (sep.empty()) {
        for (const char32_t c : utf8_chars(s)) {
            TRY(call.check_size(T::Array, out.size() + 1));
            out.emplace_back(char_text(c));
        }
        return Value(std::move(out));
    }
    if (!reverse) {
        size_t from = 0;
        while (true) {
            TRY(call.check_size(T::Array, out.size() + 1));
            // Once only one more piece is allowed the search is skipped, and that piece takes the
            // rest: "a,b,c" with a limit of 2 gives "a" and "b,c". A separator at the very end
            // yields a last empty piece.
            const size_t at = out.size() + 1 >= limit ? std::string::npos : s.find(sep, from);
            out.emplace_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + sep.size();
        }
    } else {
        // `to` is the end of the part not yet split; pieces are added from the last to the first.
        size_t to = s.size();
        while (true) {
            TRY(call.check_size(T::Array, out.size() + 1));
            // A match must end at or before `to`, so it can start at `to - sep.size()` at the
            // latest; the length test keeps that subtraction from wrapping. "a,b,c" with a limit
            // of 2 gives "c", then "a,b".
            const size_t at = out.size() + 1 >= limit || to < sep.size() ? std::string::npos : s.rfind(sep, to - sep.size());
            if (at == std::string::npos) {
                out.emplace_back(s.substr(0, to));
                break;
            }
            out.emplace_back(s.substr(at + sep.size(), to - at - sep.size()));
            to = at;
        }
    }
    return Value(std::move(out));
}

EvalResult<Value> chars(NativeCall& call, const std::string& s, std::pair<size_t, size_t> span) {
    TRY(call.charge(s.size()));
    const std::u32string c = utf8_chars(s);
    // Both ends are clamped, since callers pass SIZE_MAX for an open end. After this the
    // difference is the true number of elements, and it is checked before memory is reserved for
    // them.
    span.first = std::min(span.first, c.size());
    span.second = std::min(span.second, c.size());
    TRY(call.check_size(T::Array, span.second - span.first));
    Array out;
    out.reserve(span.second - span.first);
    for (size_t i = span.first; i < span.second; ++i) out.emplace_back(c[i]);
    return Value(std::move(out));
}

// Removes every occurrence of `x`.
EvalResult<Value> remove_all(NativeCall& call, Value& v, const std::string& x) { return replace(call, v, x, std::string()); }

// Changes characters one for one and writes the string back once. There is no size check because
// the two functions passed in, `upper` and `lower`, map ASCII to ASCII and so keep the byte
// length.
EvalResult<Value> map_chars(NativeCall& call, Value& v, char32_t (*f)(char32_t)) {
    TRY(call.charge(v.as_string().size()));
    std::u32string c = utf8_chars(v.as_string());
    for (auto& ch : c) ch = f(ch);
    v.string_mut() = utf8_text(c);
    return Value();
}

}  // namespace

// Names are registered once per parameter list, so one script name has several native versions.
// Raw functions get pointers to their arguments: those that change a string write through `a[0]`,
// and those that return a new value leave it alone.
void register_strings(Engine& e) {
    auto raw = [&e](const char* name, std::vector<ParamSpec> params, NativeFn fn) { e.register_raw(name, std::move(params), std::move(fn)); };
    const std::vector<ParamSpec> str = {{K::String}};

    // Size and emptiness.
    e.register_fn("len", [](const std::string& s) { return int64_t(char_count(s)); });
    // Counts bytes where `len` counts characters: "é" has a `len` of 1 and 2 `bytes`.
    e.register_fn("bytes", [](const std::string& s) { return int64_t(s.size()); });
    e.register_fn("is_empty", [](const std::string& s) { return s.empty(); });

    // Searching.
    e.register_fn("contains", [](const std::string& s, const std::string& x) { return s.find(x) != std::string::npos; });
    e.register_fn("contains", [](const std::string& s, char32_t c) { return s.find(char_text(c)) != std::string::npos; });
    e.register_fn("starts_with", [](const std::string& s, const std::string& x) { return s.starts_with(x); });
    e.register_fn("ends_with", [](const std::string& s, const std::string& x) { return s.ends_with(x); });
    // The string and the character version differ only in the parameter kind, as `as_text` turns
    // either argument into text.
    for (const K k : {K::String, K::Char}) {
        raw("index_of", {{K::String}, {k}}, [](NativeCall& c, Args a) { return index_of(c, a[0]->as_string(), as_text(*a[1]), 0); });
        raw("index_of", {{K::String}, {k}, {K::Int}},
            [](NativeCall& c, Args a) { return index_of(c, a[0]->as_string(), as_text(*a[1]), a[2]->as_int()); });
    }

    // Characters.
    raw("get", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(a[0]->as_string().size()));
        const std::u32string ch = utf8_chars(a[0]->as_string());
        int64_t i = a[1]->as_int();
        // A negative index counts from the end: for "abc", -1 becomes 2. What is still negative,
        // or past the last character, gives the unit value and no error.
        if (i < 0) i += int64_t(ch.size());
        if (i < 0 || i >= int64_t(ch.size())) return Value();
        return Value(ch[size_t(i)]);
    });
    raw("set", {{K::String}, {K::Int}, {K::Char}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        TRY(c.charge(a[0]->as_string().size()));
        std::u32string ch = utf8_chars(a[0]->as_string());
        int64_t i = a[1]->as_int();
        if (i < 0) i += int64_t(ch.size());
        // An index out of range leaves the string as it is and reports nothing.
        if (i < 0 || i >= int64_t(ch.size())) return Value();
        ch[size_t(i)] = a[2]->as_char();
        std::string out = utf8_text(ch);
        // The new character can need more bytes than the old one, up to 4 for 1, so the string can
        // grow here although its character count stays the same.
        TRY(c.check_size(T::String, out.size()));
        a[0]->string_mut() = std::move(out);
        return Value();
    });
    raw("to_chars", str, [](NativeCall& c, Args a) { return chars(c, a[0]->as_string(), {0, SIZE_MAX}); });
    raw("chars", str, [](NativeCall& c, Args a) { return chars(c, a[0]->as_string(), {0, SIZE_MAX}); });
    raw("chars", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) {
        return chars(c, a[0]->as_string(), {position(a[1]->as_int(), char_count(a[0]->as_string())), SIZE_MAX});
    });
    raw("chars", {{K::String}, {K::Int}, {K::Int}}, [](NativeCall& c, Args a) {
        return chars(c, a[0]->as_string(), span_of(a[1]->as_int(), a[2]->as_int(), char_count(a[0]->as_string())));
    });
    raw("chars", {{K::String}, {K::Range}}, [](NativeCall& c, Args a) {
        return chars(c, a[0]->as_string(), span_of(a[1]->as_range(), char_count(a[0]->as_string())));
    });

    // Pieces.
    raw("sub_string", {{K::String}, {K::Int}, {K::Int}}, [](NativeCall& c, Args a) {
        return sub_string(c, a[0]->as_string(), span_of(a[1]->as_int(), a[2]->as_int(), char_count(a[0]->as_string())));
    });
    raw("sub_string", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) {
        const size_t n = char_count(a[0]->as_string());
        return sub_string(c, a[0]->as_string(), {position(a[1]->as_int(), n), n});
    });
    raw("sub_string", {{K::String}, {K::Range}}, [](NativeCall& c, Args a) {
        return sub_string(c, a[0]->as_string(), span_of(a[1]->as_range(), char_count(a[0]->as_string())));
    });
    raw("crop", {{K::String}, {K::Int}, {K::Int}}, [](NativeCall& c, Args a) {
        return crop(c, *a[0], span_of(a[1]->as_int(), a[2]->as_int(), char_count(a[0]->as_string())));
    });
    raw("crop", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) {
        const size_t n = char_count(a[0]->as_string());
        return crop(c, *a[0], {position(a[1]->as_int(), n), n});
    });
    raw("crop", {{K::String}, {K::Range}}, [](NativeCall& c, Args a) {
        return crop(c, *a[0], span_of(a[1]->as_range(), char_count(a[0]->as_string())));
    });
    raw("truncate", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const size_t n = char_count(a[0]->as_string());
        // Truncation never lengthens; a string that is short enough is left without being decoded.
        if (a[1]->as_int() >= int64_t(n)) return Value();
        // A negative length counts as 0 and empties the string. It must be tested before the cast,
        // which would make it a huge size.
        return crop(c, *a[0], {0, a[1]->as_int() <= 0 ? 0 : size_t(a[1]->as_int())});
    });
    // Without a separator the string is split at runs of whitespace and gives no empty pieces: " a
    // b " becomes "a" and "b".
    raw("split", str, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const std::string& s = a[0]->as_string();
        TRY(c.charge(s.size()));
        Array out;
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            // Trailing whitespace ends here; going on would add an empty last piece.
            if (i == s.size()) break;
            size_t j = i;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            TRY(c.check_size(T::Array, out.size() + 1));
            out.emplace_back(s.substr(i, j - i));
            i = j;
        }
        return Value(std::move(out));
    });
    raw("split", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const std::string& s = a[0]->as_string();
        TRY(c.charge(s.size()));
        // The cut falls between characters and is clamped to the string: "hello" at 2 gives "he"
        // and "llo", at -1 "hell" and "o", at 99 "hello" and "".
        const size_t at = byte_offset(s, position(a[1]->as_int(), char_count(s)));
        return Value(Array{Value(s.substr(0, at)), Value(s.substr(at))});
    });
    for (const K k : {K::String, K::Char}) {
        // INT64_MAX stands for no limit on the number of pieces.
        raw("split", {{K::String}, {k}}, [](NativeCall& c, Args a) { return split(c, a[0]->as_string(), as_text(*a[1]), INT64_MAX, false); });
        raw("split", {{K::String}, {k}, {K::Int}},
            [](NativeCall& c, Args a) { return split(c, a[0]->as_string(), as_text(*a[1]), a[2]->as_int(), false); });
        raw("split_rev", {{K::String}, {k}}, [](NativeCall& c, Args a) { return split(c, a[0]->as_string(), as_text(*a[1]), INT64_MAX, true); });
        raw("split_rev", {{K::String}, {k}, {K::Int}},
            [](NativeCall& c, Args a) { return split(c, a[0]->as_string(), as_text(*a[1]), a[2]->as_int(), true); });
    }

    // Changing a string in place.
    raw("trim", str, [](NativeCall&, Args a) -> EvalResult<Value> {
        const std::string& s = a[0]->as_string();
        const size_t b = s.find_first_not_of(" \t\r\n");
        const size_t e = s.find_last_not_of(" \t\r\n");
        // `b` is npos for an empty string or one of nothing but whitespace; `e` is npos too then,
        // so the lengths must not be computed.
        std::string t = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        if (t.size() != s.size()) a[0]->string_mut() = std::move(t);
        return Value();
    });
    raw("clear", str, [](NativeCall&, Args a) -> EvalResult<Value> {
        *a[0] = Value(std::string());
        return Value();
    });
    raw("append", {{K::String}, {}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        const std::string add = TRY(c.text_of(*a[1], false));
        // The limit is tested on the final length before anything is added, so a refused append
        // changes nothing.
        TRY(c.check_size(T::String, a[0]->as_string().size() + add.size()));
        TRY(c.charge(add.size()));
        a[0]->string_mut() += add;
        return Value();
    });
    for (const K k : {K::String, K::Char}) {
        raw("remove", {{K::String}, {k}}, [](NativeCall& c, Args a) { return remove_all(c, *a[0], as_text(*a[1])); });
        raw("pad", {{K::String}, {K::Int}, {k}}, [](NativeCall& c, Args a) { return pad(c, *a[0], a[1]->as_int(), as_text(*a[2])); });
        for (const K k2 : {K::String, K::Char})
            raw("replace", {{K::String}, {k}, {k2}},
                [](NativeCall& c, Args a) { return replace(c, *a[0], as_text(*a[1]), as_text(*a[2])); });
    }
    raw("pop", str, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // Must come before `back()`, which is undefined on an empty string; the caller gets the
        // unit value.
        if (a[0]->as_string().empty()) return Value();
        TRY(c.charge(a[0]->as_string().size()));
        std::u32string ch = utf8_chars(a[0]->as_string());
        const char32_t last = ch.back();
        ch.pop_back();
        a[0]->string_mut() = utf8_text(ch);
        return Value(last);
    });
    raw("pop", {{K::String}, {K::Int}}, [](NativeCall& c, Args a) -> EvalResult<Value> {
        // Nothing is removed for a count of 0 or less. The test also keeps a negative count away
        // from the cast to size_t below.
        if (a[1]->as_int() <= 0) return Value(std::string());
        TRY(c.charge(a[0]->as_string().size()));
        const std::u32string ch = utf8_chars(a[0]->as_string());
        // A count beyond the length takes the whole string. With "hello" and 2, the result is "lo"
        // and "hel" stays.
        const size_t n = std::min(size_t(a[1]->as_int()), ch.size());
        std::string tail = utf8_text(std::u32string_view(ch).substr(ch.size() - n));
        a[0]->string_mut() = utf8_text(std::u32string_view(ch).substr(0, ch.size() - n));
        return Value(std::move(tail));
    });

    // Case.
    e.register_fn("to_upper", [](const std::string& s) { return text::to_upper(s); });
    e.register_fn("to_lower", [](const std::string& s) { return text::to_lower(s); });
    e.register_fn("to_upper", [](char32_t c) { return upper(c); });
    e.register_fn("to_lower", [](char32_t c) { return lower(c); });
    // Unlike `to_upper`, which returns a new string, this changes the argument and returns the
    // unit value.
    raw("make_upper", str, [](NativeCall& c, Args a) { return map_chars(c, *a[0], upper); });
    raw("make_lower", str, [](NativeCall& c, Args a) { return map_chars(c, *a[0], lower); });
    raw("make_upper", {{K::Char}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        *a[0] = Value(upper(a[0]->as_char()));
        return Value();
    });
    raw("make_lower", {{K::Char}}, [](NativeCall&, Args a) -> EvalResult<Value> {
        *a[0] = Value(lower(a[0]->as_char()));
        return Value();
    });

    // Ordering.
    e.register_fn("min", [](const std::string& x, const std::string& y) { return std::min(x, y); });
    e.register_fn("max", [](const std::string& x, const std::string& y) { return std::max(x, y); });
    e.register_fn("min", [](char32_t x, char32_t y) { return std::min(x, y); });
    e.register_fn("max", [](char32_t x, char32_t y) { return std::max(x, y); });

    // Not part of this engine.
    raw("to_blob", str, [](NativeCall& c, Args) -> EvalResult<Value> {
        return c.error(ErrorKind::NotSupported, "blobs are not supported by this engine");
    });
}

}  // namespace korvale::rhai::library
