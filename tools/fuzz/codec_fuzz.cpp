// fuzz-deps: korvale::base
// Any bytes: decoding a record of every field kind fails with an error value or
// gives a record whose encoding decodes to the same record and encodes to the same
// bytes again; its JSON dump never throws. The text helpers agree with each other:
// lossy decoding yields valid UTF-8, unchanged when the input was valid, and
// trimming is idempotent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/codec.hpp"
#include "base/codec_json.hpp"
#include "base/text.hpp"

namespace {

using namespace korvale;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "codec_fuzz: %s\n", what);
        std::abort();
    }
}

enum class Kind : uint8_t { A, B, C };
constexpr std::string_view kind_names[] = {"A", "B", "C"};
constexpr std::span<const std::string_view> enum_names(Kind) { return kind_names; }

struct Unit {
    static constexpr std::string_view variant_name = "Unit";
    template <class V> void visit(V&) {}
    bool operator==(const Unit&) const = default;
};
struct Pair {
    static constexpr std::string_view variant_name = "Pair";
    uint16_t address = 0;
    uint8_t value = 0;
    template <class V> void visit(V& v) { v("address", address); v("value", value); }
    bool operator==(const Pair&) const = default;
};

struct Inner {
    bool flag = false;
    int16_t small = 0;
    std::optional<std::string> name;
    template <class V> void visit(V& v) { v("flag", flag); v("small", small); v("name", name); }
    bool operator==(const Inner&) const = default;
};

struct Everything {
    uint8_t byte = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    Kind kind = Kind::A;
    std::array<bool, 3> bools{};
    std::array<uint8_t, 2> raw{};
    std::variant<Unit, Pair> cycle;
    std::vector<Inner> inners;
    std::deque<std::pair<uint64_t, bool>> edges;
    std::map<uint32_t, std::vector<uint8_t>> overlay;
    std::vector<uint16_t> palette;
    std::vector<uint8_t> rom;
    std::filesystem::path path;
    template <class V> void visit(V& v) {
        v("byte", byte); v("u16", u16); v("u32", u32); v("u64", u64); v("i32", i32); v("i64", i64);
        v("kind", kind); v("bools", bools); v("raw", raw); v("cycle", cycle); v("inners", inners);
        v("edges", edges); v("overlay", overlay); v("palette", codec::block(palette, 3));
        v("rom", codec::block(rom, 2)); v("path", path);
    }
    bool operator==(const Everything&) const = default;
};

// Doubles are left out of the equality check's record: NaN != NaN.
struct WithFloat {
    double d = 0;
    float f = 0;
    template <class V> void visit(V& v) { v("d", d); v("f", f); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);

    auto rec = codec::decode<Everything>(in);
    if (rec) {
        auto bytes = codec::encode(*rec);
        require(bool(bytes), "a decoded record must encode");
        auto again = codec::decode<Everything>(*bytes);
        require(again && *again == *rec, "the encoding must decode to the same record");
        require(*codec::encode(*again) == *bytes, "encoding must be stable");
        (void)codec::to_json(*rec).dump();
    } else {
        require(!rec.error().to_string().empty(), "an error has a text");
    }
    if (auto f = codec::decode<WithFloat>(in)) (void)codec::to_json(*f).dump();

    std::string_view s(reinterpret_cast<const char*>(data), size);
    const std::string lossy = text::utf8_lossy(s);
    require(text::is_valid_utf8(lossy), "lossy output must be valid UTF-8");
    if (text::is_valid_utf8(s)) require(lossy == s, "valid input passes unchanged");
    require(text::trim(text::trim(s)) == text::trim(s), "trim is idempotent");
    (void)text::parse_number<int64_t>(s, 16);
    return 0;
}
