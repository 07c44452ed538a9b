// The compact record codec of savestates: fields one after another in declaration
// order, no names, no padding. bool and u8 are one byte (a bool byte above 1 is
// refused); u16/u32/u64 and every count are base-128 varints, low seven bits first,
// at most 3/5/10 bytes; signed integers are zigzag-mapped first; f32/f64 are raw
// little-endian; an optional is a tag byte 0/1 and the value; vectors, queues, maps
// and text carry a count; fixed arrays do not; an enumeration is its variant index
// as a u32 varint followed by the variant's fields.
//
// A record lists its fields once, and that list drives the binary codec, the JSON
// state dump (base/codec_json.hpp) and any other visitor (developer views):
//
//     enum class ClockEdge : uint8_t { Rising, Falling };
//     constexpr std::string_view clock_edge_names[] = {"Rising", "Falling"};
//     constexpr std::span<const std::string_view> enum_names(ClockEdge) { return clock_edge_names; }
//
//     struct Registers {
//         uint16_t pc = 0, sp = 0;
//         std::optional<uint8_t> last;
//         ClockEdge edge = ClockEdge::Rising;
//         std::vector<uint8_t> rom;
//         template <class V> void visit(V& v) {
//             v("pc", pc); v("sp", sp); v("last", last); v("edge", edge);
//             v("rom", codec::block(rom, 16384));  // a count that must equal 16384
//         }
//     };
//
//     auto bytes = TRY(codec::encode(regs));             // Result<std::vector<uint8_t>>
//     Registers back = TRY(codec::decode<Registers>(bytes));
//
// `visit` is a non-const template; encoding calls it on a const record through
// const_cast and only reads the fields. The field types understood are bool, the
// fixed-width integers, float, double, enumerations with an ADL `enum_names(E)`
// table (indexes 0..N-1; the table's size bounds the decoder and gives the JSON
// names), std::string (UTF-8), std::filesystem::path (as UTF-8 text),
// std::array<T,N>, std::vector<T>, std::deque<T>, std::map<K,V>, std::pair<A,B>,
// std::optional<T>, std::variant<Records...> (each alternative a record with a
// `static constexpr std::string_view variant_name`), codec::Block, nested records,
// and types with hand-written `codec_write(Encoder&) const` and
// `Status codec_read(Decoder&)` members.
//
// Decoding stops at the first failure; the error's text is one of the fixed texts
// of DecodeErrorKind (or a custom text), so loaders can pass it on unchanged. A
// count never reserves more memory than the remaining input could fill.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"

namespace korvale::codec {

enum class DecodeErrorKind : uint8_t {
    UnexpectedEnd = 4,  // "Hit the end of buffer, expected more data"
    BadVarint = 5,      // a varint longer than its type allows
    BadBool = 6,        // "Found a bool that wasn't 0 or 1"
    BadUtf8 = 8,        // "Tried to parse invalid utf-8"
    BadOption = 9,      // "Found an Option discriminant that wasn't 0 or 1"
    Custom = 14,        // generic failure: bad variant index, wrong block length, a model's own check
};

std::string_view decode_error_text(DecodeErrorKind kind);

// Appends the binary form to a byte vector. Encoding fails only for values that
// could not be read back (text that is not UTF-8, a block of the wrong length);
// the first failure is kept and reported by status().
class Encoder {
public:
    explicit Encoder(std::vector<uint8_t>& out) : out_(out) {}

    void u8(uint8_t v) { out_.push_back(v); }
    void i8(int8_t v) { out_.push_back(static_cast<uint8_t>(v)); }
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void u16(uint16_t v) { varint(v); }
    void u32(uint32_t v) { varint(v); }
    void u64(uint64_t v) { varint(v); }
    void i16(int16_t v) { varint(static_cast<uint16_t>((static_cast<uint16_t>(v) << 1) ^ static_cast<uint16_t>(v >> 15))); }
    void i32(int32_t v) { varint((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31)); }
    void i64(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
    void f32(float v) { le(std::bit_cast<uint32_t>(v), 4); }
    void f64(double v) { le(std::bit_cast<uint64_t>(v), 8); }
    void length(uint64_t n) { varint(n); }
    void option_tag(bool present) { boolean(present); }
    void enum_index(uint32_t index) { varint(index); }
    // A fixed array of bytes: no count.
    void raw(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // A byte vector: count, then the bytes.
    void bytes(std::span<const uint8_t> bytes) {
        length(bytes.size());
        raw(bytes);
    }
    // Text as count and UTF-8; text that is not UTF-8 fails the encoding.
    void text(std::string_view s);
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<uint8_t>(v));
    }

    void fail(std::string message) {
        if (!error_) error_ = Error(std::move(message));
    }
    bool failed() const { return error_.has_value(); }
    Status status() const {
        if (error_) return *error_;
        return ok();
    }
    std::vector<uint8_t>& out() { return out_; }

private:
    void le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    std::vector<uint8_t>& out_;
    std::optional<Error> error_;
};

// Reads the binary form from a byte span. The first failure is kept: every later
// read returns the same error, so a visitor can carry on without checking each field.
class Decoder {
public:
    explicit Decoder(std::span<const uint8_t> data) : data_(data) {}

    size_t offset() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ >= data_.size(); }

    Result<uint8_t> u8() {
        if (error_) return *error_;
        if (pos_ >= data_.size()) return fail(DecodeErrorKind::UnexpectedEnd);
        return data_[pos_++];
    }
    Result<int8_t> i8() {
        auto b = u8();
        if (!b) return b.error();
        return static_cast<int8_t>(*b);
    }
    Result<bool> boolean() { return zero_or_one(DecodeErrorKind::BadBool); }
    Result<uint16_t> u16() { return narrow<uint16_t>(varint(3, 0x03)); }
    Result<uint32_t> u32() { return narrow<uint32_t>(varint(5, 0x0F)); }
    Result<uint64_t> u64() { return varint(10, 0x01); }
    Result<int16_t> i16();
    Result<int32_t> i32();
    Result<int64_t> i64();
    Result<float> f32();
    Result<double> f64();
    Result<uint64_t> length() { return u64(); }
    Result<bool> option_tag() { return zero_or_one(DecodeErrorKind::BadOption); }
    // A variant index as a u32, refused (Custom) when not below count.
    Result<uint32_t> enum_index(size_t count);
    // A fixed array of bytes, no count.
    Status raw(std::span<uint8_t> out);
    // A byte vector with its count.
    Result<std::vector<uint8_t>> bytes();
    // The same bytes where they lie in the input, valid while the input is: a reader
    // copies them once, straight into where they belong.
    Result<std::span<const uint8_t>> bytes_view();
    // Count and bytes into `out`, reusing its storage; or, for the field lent, the
    // bytes left where they are (see lend). A byte vector of any allocator.
    template <class A>
    Status bytes_into(std::vector<uint8_t, A>& out) {
        return place(out, TRY(bytes_view()));
    }
    // The same for a count that must equal `expected`: the bytes are consumed first,
    // then a wrong count fails with the Custom kind.
    template <class A>
    Status block_into(std::vector<uint8_t, A>& out, size_t expected) {
        const std::span<const uint8_t> s = TRY(bytes_view());
        if (s.size() != expected) return custom();
        return place(out, s);
    }
    // Reading the byte vector `field` leaves it empty and notes where its bytes lie in
    // the input (lent()), for a reader that copies them itself once the whole record has
    // read: megabytes of memory go straight into the storage they end in.
    template <class A>
    void lend(const std::vector<uint8_t, A>* field) {
        lend_field_ = field;
    }
    const std::optional<std::span<const uint8_t>>& lent() const { return lent_; }
    // A byte vector whose count must equal `expected`; the bytes are consumed first,
    // then a wrong count fails with the Custom kind.
    Result<std::vector<uint8_t>> block(size_t expected);
    // Count and UTF-8 bytes.
    Result<std::string> text();

    // Records a failure at the current offset (only the first one is kept) and
    // returns it. An empty message takes the kind's own text.
    Error fail(DecodeErrorKind kind, std::string message = {});
    Error custom(std::string message = {}) { return fail(DecodeErrorKind::Custom, std::move(message)); }

    bool failed() const { return error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    std::optional<DecodeErrorKind> error_kind() const { return error_kind_; }
    size_t error_offset() const { return error_offset_; }
    Status status() const {
        if (error_) return *error_;
        return ok();
    }

    // How many elements of `element_size` bytes may be reserved for a count: none
    // when the input cannot hold that many bytes, else at most 1 MiB worth.
    size_t reserve_hint(uint64_t count, size_t element_size) const {
        if (count > remaining()) return 0;
        const size_t cap = (size_t{1} << 20) / (element_size ? element_size : 1);
        return count < cap ? static_cast<size_t>(count) : cap;
    }

    // Base-128 varint of at most max_len bytes whose last byte may not exceed last_max.
    Result<uint64_t> varint(unsigned max_len, uint8_t last_max);

private:
    // A byte that must be 0 or 1; another value fails with `bad`.
    Result<bool> zero_or_one(DecodeErrorKind bad);
    template <class T>
    static Result<T> narrow(Result<uint64_t> r) {
        if (!r) return r.error();
        return static_cast<T>(*r);
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    template <class A>
    Status place(std::vector<uint8_t, A>& out, std::span<const uint8_t> bytes) {
        if (static_cast<const void*>(&out) == lend_field_) {
            lent_ = bytes;
            out.clear();
        } else {
            out.assign(bytes.begin(), bytes.end());
        }
        return ok();
    }

    const void* lend_field_ = nullptr;
    std::optional<std::span<const uint8_t>> lent_;
    std::optional<Error> error_;
    std::optional<DecodeErrorKind> error_kind_;
    size_t error_offset_ = 0;
};

// A heap block of exactly `length` elements, written like a vector (with its count).
template <class T>
struct Block {
    std::vector<T>& data;
    size_t length;
};
template <class T>
Block<T> block(std::vector<T>& data, size_t length) {
    return {data, length};
}

// ---- type traits of the field kinds -------------------------------------------

namespace detail {

struct ProbeVisitor {
    template <class T>
    void operator()(std::string_view, T&&) {}
};

template <class T, template <class...> class Tmpl>
struct is_spec : std::false_type {};
template <template <class...> class Tmpl, class... A>
struct is_spec<Tmpl<A...>, Tmpl> : std::true_type {};
template <class T, template <class...> class Tmpl>
inline constexpr bool is_spec_v = is_spec<std::remove_cvref_t<T>, Tmpl>::value;

// A vector of bytes whatever its allocator: one count and the bytes, in either direction.
template <class T>
struct is_byte_vector : std::false_type {};
template <class A>
struct is_byte_vector<std::vector<uint8_t, A>> : std::true_type {};

template <class T>
struct is_std_array : std::false_type {};
template <class T, size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_block : std::false_type {};
template <class T>
struct is_block<Block<T>> : std::true_type {};

template <class>
inline constexpr bool dependent_false = false;

}  // namespace detail

template <class T>
concept Record = requires(T& t, detail::ProbeVisitor& v) { t.visit(v); };

template <class T>
concept CustomCodec = requires(const T& c, T& m, Encoder& e, Decoder& d) {
    c.codec_write(e);
    { m.codec_read(d) } -> std::same_as<Status>;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
    { enum_names(e).size() } -> std::convertible_to<size_t>;
    { enum_names(e)[0] } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                  !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

// The name an enumeration prints, "?" for a value outside its table.
template <NamedEnum E>
std::string_view enum_name(E e) {
    const auto names = enum_names(e);
    const auto i = static_cast<size_t>(static_cast<std::underlying_type_t<E>>(e));
    return i < names.size() ? std::string_view(names[i]) : std::string_view("?");
}

// ---- encoding --------------------------------------------------------------------

template <class T>
void write(Encoder& e, const T& v);

struct EncodeVisitor {
    Encoder& enc;
    template <class T>
    void operator()(std::string_view, T&& field) {
        write(enc, field);
    }
};

template <class T>
void write_elements(Encoder& e, const T& seq) {
    for (const auto& x : seq) write(e, x);
}

template <class T>
void write(Encoder& e, const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (CustomCodec<U>) {
        v.codec_write(e);
    } else if constexpr (std::is_same_v<U, bool>) {
        e.boolean(v);
    } else if constexpr (std::is_same_v<U, uint8_t>) {
        e.u8(v);
    } else if constexpr (std::is_same_v<U, int8_t>) {
        e.i8(v);
    } else if constexpr (Integer<U>) {
        if constexpr (std::is_unsigned_v<U>) {
            e.varint(v);
        } else if constexpr (sizeof(U) == 2) {
            e.i16(v);
        } else if constexpr (sizeof(U) == 4) {
            e.i32(v);
        } else {
            static_assert(sizeof(U) == 8);
            e.i64(v);
        }
    } else if constexpr (std::is_same_v<U, float>) {
        e.f32(v);
    } else if constexpr (std::is_same_v<U, double>) {
        e.f64(v);
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(NamedEnum<U>, "an enumeration in a record needs an ADL enum_names(E) table");
        e.enum_index(static_cast<uint32_t>(static_cast<std::underlying_type_t<U>>(v)));
    } else if constexpr (std::is_same_v<U, std::string>) {
        e.text(v);
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        // Paths are bytes on Linux; only UTF-8 ones can be saved and read back.
        if (text::is_valid_utf8(v.native())) e.text(v.native());
        else e.fail("path contains invalid UTF-8 characters");
    } else if constexpr (detail::is_std_array<U>::value) {
        if constexpr (std::is_same_v<typename U::value_type, uint8_t>) e.raw(v);
        else write_elements(e, v);
    } else if constexpr (detail::is_spec_v<U, std::vector> || detail::is_spec_v<U, std::deque>) {
        if constexpr (detail::is_byte_vector<U>::value) {
            e.bytes(v);
        } else {
            e.length(v.size());
            write_elements(e, v);
        }
    } else if constexpr (detail::is_spec_v<U, std::optional>) {
        e.option_tag(v.has_value());
        if (v) write(e, *v);
    } else if constexpr (detail::is_spec_v<U, std::map>) {
        e.length(v.size());
        for (const auto& [k, x] : v) {
            write(e, k);
            write(e, x);
        }
    } else if constexpr (detail::is_spec_v<U, std::pair>) {
        write(e, v.first);
        write(e, v.second);
    } else if constexpr (detail::is_spec_v<U, std::variant>) {
        e.enum_index(static_cast<uint32_t>(v.index()));
        std::visit([&](const auto& alt) { write(e, alt); }, v);
    } else if constexpr (detail::is_block<U>::value) {
        if (v.data.size() != v.length)
            e.fail("block of " + std::to_string(v.length) + " elements holds " + std::to_string(v.data.size()));
        write(e, v.data);
    } else if constexpr (Record<U>) {
        EncodeVisitor sub{e};
        const_cast<U&>(v).visit(sub);
    } else {
        static_assert(detail::dependent_false<U>, "this field type has no binary form");
    }
}

// Appends the value's binary form to out.
template <class T>
Status encode_into(std::vector<uint8_t>& out, const T& value) {
    Encoder e(out);
    write(e, value);
    return e.status();
}

template <class T>
Result<std::vector<uint8_t>> encode(const T& value) {
    std::vector<uint8_t> out;
    TRY(encode_into(out, value));
    return out;
}

// ---- decoding --------------------------------------------------------------------

template <class T>
Status read(Decoder& d, T& v);

// Reads each field in turn; after the first failure it reads nothing more, and the
// decoder holds the error.
struct DecodeVisitor {
    Decoder& dec;
    template <class T>
    void operator()(std::string_view, T&& field) {
        if (!dec.failed()) (void)read(dec, field);
    }
};

namespace detail {

// Reads `count` elements through `add`, guarding against elements that take no
// bytes (a huge count of them would otherwise never reach the end of the input).
template <class Elem, class Add>
Status read_elements(Decoder& d, uint64_t count, Add&& add) {
    const size_t limit = d.remaining();
    for (uint64_t i = 0; i < count; ++i) {
        const size_t before = d.offset();
        Elem x{};
        TRY(read(d, x));
        add(std::move(x));
        if (d.offset() == before && count > limit) return d.fail(DecodeErrorKind::UnexpectedEnd);
    }
    return ok();
}

template <class Seq>
Status read_sequence(Decoder& d, Seq& seq, uint64_t count) {
    using E = typename Seq::value_type;
    seq.clear();
    if constexpr (is_spec_v<Seq, std::vector>) seq.reserve(d.reserve_hint(count, sizeof(E)));
    return read_elements<E>(d, count, [&](E&& x) { seq.push_back(std::move(x)); });
}

template <class V, size_t... I>
Status read_variant(Decoder& d, V& v, size_t index, std::index_sequence<I...>) {
    Status st = ok();
    ((index == I ? (void)(st = read(d, v.template emplace<I>())) : (void)0), ...);
    return st;
}

}  // namespace detail

template <class T>
Status read(Decoder& d, T& v) {
    using U = T;
    if constexpr (CustomCodec<U>) {
        if (d.failed()) return *d.error();
        return v.codec_read(d);
    } else if constexpr (std::is_same_v<U, bool>) {
        v = TRY(d.boolean());
    } else if constexpr (std::is_same_v<U, uint8_t>) {
        v = TRY(d.u8());
    } else if constexpr (std::is_same_v<U, int8_t>) {
        v = TRY(d.i8());
    } else if constexpr (Integer<U>) {
        if constexpr (std::is_unsigned_v<U>) {
            if constexpr (sizeof(U) == 2) v = TRY(d.u16());
            else if constexpr (sizeof(U) == 4) v = TRY(d.u32());
            else v = static_cast<U>(TRY(d.u64()));
        } else {
            if constexpr (sizeof(U) == 2) v = TRY(d.i16());
            else if constexpr (sizeof(U) == 4) v = TRY(d.i32());
            else v = static_cast<U>(TRY(d.i64()));
        }
    } else if constexpr (std::is_same_v<U, float>) {
        v = TRY(d.f32());
    } else if constexpr (std::is_same_v<U, double>) {
        v = TRY(d.f64());
    } else if constexpr (std::is_enum_v<U>) {
        static_assert(NamedEnum<U>, "an enumeration in a record needs an ADL enum_names(E) table");
        const uint32_t i = TRY(d.enum_index(enum_names(U{}).size()));
        v = static_cast<U>(static_cast<std::underlying_type_t<U>>(i));
    } else if constexpr (std::is_same_v<U, std::string>) {
        v = TRY(d.text());
    } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
        v = std::filesystem::path(TRY(d.text()));
    } else if constexpr (detail::is_std_array<U>::value) {
        if constexpr (std::is_same_v<typename U::value_type, uint8_t>) {
            TRY(d.raw(v));
        } else {
            for (auto& x : v) TRY(read(d, x));
        }
    } else if constexpr (detail::is_byte_vector<U>::value) {
        TRY(d.bytes_into(v));
    } else if constexpr (detail::is_spec_v<U, std::vector> || detail::is_spec_v<U, std::deque>) {
        const uint64_t n = TRY(d.length());
        TRY(detail::read_sequence(d, v, n));
    } else if constexpr (detail::is_spec_v<U, std::optional>) {
        if (TRY(d.option_tag())) {
            typename U::value_type x{};
            TRY(read(d, x));
            v = std::move(x);
        } else {
            v.reset();
        }
    } else if constexpr (detail::is_spec_v<U, std::map>) {
        const uint64_t n = TRY(d.length());
        v.clear();
        using P = std::pair<typename U::key_type, typename U::mapped_type>;
        TRY(detail::read_elements<P>(d, n, [&](P&& p) { v.insert_or_assign(std::move(p.first), std::move(p.second)); }));
    } else if constexpr (detail::is_spec_v<U, std::pair>) {
        TRY(read(d, v.first));
        TRY(read(d, v.second));
    } else if constexpr (detail::is_spec_v<U, std::variant>) {
        constexpr size_t n = std::variant_size_v<U>;
        const uint32_t i = TRY(d.enum_index(n));
        TRY(detail::read_variant(d, v, i, std::make_index_sequence<n>{}));
    } else if constexpr (detail::is_block<U>::value) {
        if constexpr (std::is_same_v<decltype(v.data), std::vector<uint8_t>&>) {
            TRY(d.block_into(v.data, v.length));
        } else {
            const uint64_t n = TRY(d.length());
            TRY(detail::read_sequence(d, v.data, n));
            if (n != v.length) return d.custom();
        }
    } else if constexpr (Record<U>) {
        DecodeVisitor sub{d};
        v.visit(sub);
        return d.status();
    } else {
        static_assert(detail::dependent_false<U>, "this field type has no binary form");
    }
    return ok();
}

// Decodes a value of T from the start of the bytes; bytes after it are ignored.
template <class T>
Result<T> decode(std::span<const uint8_t> bytes) {
    Decoder d(bytes);
    T value{};
    TRY(read(d, value));
    return value;
}

}  // namespace korvale::codec
