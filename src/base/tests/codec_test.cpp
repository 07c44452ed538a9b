/*
 * Fixes the binary format of the codec and its JSON dump. A type lists its fields once in visit(),
 * and encode, decode, read and to_json all follow that list. Sample gathers the supported kinds of
 * field, sample() fills one in, and sample_bytes is its encoding written out by hand; many tests
 * cut or patch those bytes at fixed offsets. Others drive a Decoder directly, since error_kind(),
 * error_offset() and lent() are asked of it and not of the result. The error texts are compared
 * exactly.
 */
#include "base/codec.hpp"

#include <gtest/gtest.h>

#include "base/codec_json.hpp"

// A library that keeps its names in a trait of its own bridges to the codec with
// one ADL function; its own unconstrained enum_name must not get in the way.
namespace elsewhere {
enum class Mode : uint8_t { Mode0, Mode1, Mode2 };
template <class E> struct EnumNames;
template <> struct EnumNames<Mode> { static constexpr std::string_view names[] = {"Mode0", "Mode1", "Mode2"}; };
// The argument's value is not used: its type brings this namespace into the lookup and picks the
// table.
template <class E> constexpr std::span<const std::string_view> enum_names(E) { return EnumNames<E>::names; }
template <class E> constexpr std::string_view enum_name(E e) { return EnumNames<E>::names[size_t(e)]; }
}  // namespace elsewhere

namespace korvale::codec {
namespace {

using Bytes = std::vector<uint8_t>;
using K = DecodeErrorKind;

enum class Edge : uint8_t { Rising, Falling };
// The position of a name is the number written for its enumerator, so the order has to match Edge.
// The length sets the limit: with two names, index 2 is refused on reading.
constexpr std::string_view edge_names[] = {"Rising", "Falling"};
constexpr std::span<const std::string_view> enum_names(Edge) { return edge_names; }

// An alternative of Cycle with no fields, so its index is all that is written for it. The index is
// the position in the variant (Idle 0, MemoryWrite 1, Refresh 2), while variant_name is what JSON
// shows.
struct Idle {
    static constexpr std::string_view variant_name = "Idle";
    template <class V> void visit(V&) {}
    bool operator==(const Idle&) const = default;
};
struct MemoryWrite {
    static constexpr std::string_view variant_name = "MemoryWrite";
    uint16_t address = 0;
    uint8_t value = 0;
    template <class V> void visit(V& v) { v("address", address); v("value", value); }
    bool operator==(const MemoryWrite&) const = default;
};
struct Refresh {
    static constexpr std::string_view variant_name = "Refresh";
    uint16_t address = 0;
    template <class V> void visit(V& v) { v("address", address); }
    bool operator==(const Refresh&) const = default;
};
using Cycle = std::variant<Idle, MemoryWrite, Refresh>;

struct Inner {
    uint16_t pc = 0;
    bool iff1 = false;
    template <class V> void visit(V& v) { v("pc", pc); v("iff1", iff1); }
    bool operator==(const Inner&) const = default;
};

// New fields need a place in visit(), in sample(), in sample_bytes and in the expected JSON, or
// the tests drift apart.
struct Sample {
    Inner regs;
    uint8_t border = 0;
    bool mic = false;
    std::array<uint8_t, 3> rows{};
    std::array<bool, 2> flags{};
    uint32_t frame = 0;
    int32_t delta = 0;
    uint64_t big = 0;
    double level = 0;
    Edge edge = Edge::Rising;
    std::optional<uint8_t> last;
    std::optional<Cycle> cycle;
    std::vector<uint16_t> list;
    std::vector<uint8_t> rom;
    std::string name;
    std::map<uint32_t, std::vector<uint8_t>> overlay;
    std::deque<std::pair<uint64_t, bool>> edges;
    std::filesystem::path path;

    // The order here is the order of the bytes and of the JSON keys. Moving a field shifts the
    // offsets that the tests below use to patch sample_bytes.
    template <class V> void visit(V& v) {
        v("regs", regs); v("border", border); v("mic", mic); v("rows", rows); v("flags", flags);
        v("frame", frame); v("delta", delta); v("big", big); v("level", level); v("edge", edge);
        // block(rom, 4) demands exactly four elements but still writes the count in front of them,
        // unlike the std::array fields, which have none.
        v("last", last); v("cycle", cycle); v("list", list); v("rom", block(rom, 4)); v("name", name);
        v("overlay", overlay); v("edges", edges); v("path", path);
    }
    bool operator==(const Sample&) const = default;
};

// mic, big and last keep their defaults, so that false, zero and an absent optional are covered
// too.
Sample sample() {
    Sample s;
    s.regs = {0x1234, true};
    s.border = 7;
    s.rows = {1, 2, 3};
    s.flags = {true, false};
    s.frame = 300;
    s.delta = -2;
    s.level = 1.0;
    s.edge = Edge::Falling;
    s.cycle = MemoryWrite{0x4000, 0xAA};
    s.list = {1, 0x100};
    s.rom = {9, 8, 7, 6};
    s.name = "\xC3\xA9";
    s.overlay = {{5, {0xEE}}};
    s.edges = {{1000, true}};
    s.path = "a/b";
    return s;
}

// Integers wider than a byte are varints, seven bits at a time from the low end, with the top bit
// set while more follow. 0x1234 is 0x24 * 128 + 0x34, which gives 0xB4 0x24; 300 is 2 * 128 + 44,
// which gives 0xAC 0x02. A uint8_t is one plain byte, as 0xAA in cycle shows. The whole is 54
// bytes.
const Bytes sample_bytes = {
    0xB4, 0x24, 0x01,                                // regs: pc 0x1234, iff1
    0x07, 0x00,                                      // border, mic
    0x01, 0x02, 0x03, 0x01, 0x00,                    // rows, flags: no counts
    0xAC, 0x02,                                      // frame 300
    0x03,                                            // delta -2, zigzag
    0x00,                                            // big
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // level 1.0
    0x01,                                            // edge Falling
    0x00,                                            // last: absent
    0x01, 0x01, 0x80, 0x80, 0x01, 0xAA,              // cycle: present, MemoryWrite, 0x4000, 0xAA
    0x02, 0x01, 0x80, 0x02,                          // list
    0x04, 0x09, 0x08, 0x07, 0x06,                    // rom block
    0x02, 0xC3, 0xA9,                                // name
    0x01, 0x05, 0x01, 0xEE,                          // overlay
    0x01, 0xE8, 0x07, 0x01,                          // edges
    0x03, 'a', '/', 'b',                             // path
};

template <class T>
Result<T> decode_bytes(const Bytes& b) {
    return decode<T>(std::span<const uint8_t>(b));
}

TEST(Codec, RecordEncodesFieldByFieldAndReadsBack) {
    auto bytes = encode(sample());
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(*bytes, sample_bytes);
    // Decodes the bytes written by hand and not the encoder's output, so a mistake shared by both
    // directions cannot cancel out.
    auto back = decode_bytes<Sample>(sample_bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, sample());

    // Every alternative of a variant and an absent optional come back too.
    for (Cycle c : {Cycle{Idle{}}, Cycle{Refresh{0xFFFF}}}) {
        Sample s = sample();
        s.cycle = c;
        s.last = 0x55;
        s.delta = INT32_MIN;
        s.big = UINT64_MAX;
        EXPECT_EQ(*decode_bytes<Sample>(*encode(s)), s);
    }
}

TEST(Codec, JsonDumpUsesTheSameFieldList) {
    // JSON shows names where the bytes hold numbers: an enum is its name and a variant an object
    // keyed by its alternative. An absent optional is null, map keys become strings and pairs
    // become arrays of two.
    EXPECT_EQ(to_json(sample()).dump(),
              R"({"regs":{"pc":4660,"iff1":true},"border":7,"mic":false,"rows":[1,2,3],"flags":[true,false],)"
              R"("frame":300,"delta":-2,"big":0,"level":1.0,"edge":"Falling","last":null,)"
              R"("cycle":{"MemoryWrite":{"address":16384,"value":170}},"list":[1,256],"rom":[9,8,7,6],)"
              R"("name":"é","overlay":{"5":[238]},"edges":[[1000,true]],"path":"a/b"})");
    // An alternative without fields is just its name, with no object around it.
    EXPECT_EQ(to_json(Cycle{Idle{}}).dump(), R"("Idle")");
    // Bytes that are not UTF-8 cannot break a dump.
    EXPECT_EQ(to_json(std::string("a\xFF")).dump(), "\"a\xEF\xBF\xBD\"");
}

TEST(Codec, VarintLimitsAndZigzag) {
    // A case with a value must decode to it, and its error is then ignored; a case without one
    // must fail with that error.
    struct Case { const char* what; Bytes bytes; std::optional<uint64_t> value; K error; };
    auto run = [](const char* type, const Case& c, auto decode_one) {
        Decoder d(c.bytes);
        Result<uint64_t> r = decode_one(d);
        if (c.value) {
            ASSERT_TRUE(r) << type << " " << c.what << ": " << r.error().to_string();
            EXPECT_EQ(*r, *c.value) << type << " " << c.what;
        } else {
            ASSERT_FALSE(r) << type << " " << c.what;
            EXPECT_EQ(d.error_kind(), c.error) << type << " " << c.what;
        }
    };
    // Sixteen bits are 7 + 7 + 2, so the third byte may be at most 3: 127 + 127 * 128 + 3 * 16384
    // = 65535. Padding within that length, as in 0x80 0x80 0x00 for zero, is accepted.
    const Case u16_cases[] = {
        {"max", {0xFF, 0xFF, 0x03}, 65535, {}},
        {"third byte above 3", {0xFF, 0xFF, 0x04}, {}, K::BadVarint},
        {"continuation on the third byte", {0x80, 0x80, 0x80}, {}, K::BadVarint},
        {"non-minimal zero", {0x80, 0x80, 0x00}, 0, {}},
        {"0x00FF", {0xFF, 0x01}, 0xFF, {}},
        {"ends inside", {0xFF, 0xFF}, {}, K::UnexpectedEnd},
        {"empty", {}, {}, K::UnexpectedEnd},
    };
    for (const auto& c : u16_cases) run("u16", c, [](Decoder& d) -> Result<uint64_t> { return TRY(d.u16()); });
    // Thirty-two bits are four groups of 7 and 4 more, so the fifth byte may be at most 0x0F.
    const Case u32_cases[] = {
        {"max", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295u, {}},
        {"fifth byte 0x10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, {}, K::BadVarint},
        {"16384", {0x80, 0x80, 0x01}, 16384, {}},
    };
    for (const auto& c : u32_cases) run("u32", c, [](Decoder& d) -> Result<uint64_t> { return TRY(d.u32()); });
    // Sixty-four bits are nine groups of 7 and 1 more, so the tenth byte may be at most 1 and an
    // eleventh is never read.
    const Case u64_cases[] = {
        {"max", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, UINT64_MAX, {}},
        {"tenth byte 2", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, {}, K::BadVarint},
        {"eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, {}, K::BadVarint},
    };
    for (const auto& c : u64_cases) run("u64", c, [](Decoder& d) -> Result<uint64_t> { return TRY(d.u64()); });

    struct Signed { int32_t value; Bytes bytes; };
    // Zigzag maps n to 2n, or to -2n - 1 when n is negative, so that small negative numbers stay
    // short: -2 becomes 3. INT32_MIN becomes 4294967295 and takes the same five bytes as the
    // largest u32.
    const Signed signed_cases[] = {
        {0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}},
        {INT32_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}, {INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& c : signed_cases) {
        EXPECT_EQ(*encode(c.value), c.bytes) << c.value;
        EXPECT_EQ(*decode_bytes<int32_t>(c.bytes), c.value) << c.value;
    }
    EXPECT_EQ(*decode_bytes<int64_t>(*encode(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(*decode_bytes<int16_t>(*encode(int16_t{-32768})), -32768);

    // Counts of the fixed blocks as a writer produces them.
    struct Count { uint64_t n; Bytes bytes; };
    // 8192 is 64 * 128, hence 0x80 0x40; 16384 is 128 * 128 and needs a third byte.
    for (const auto& c : {Count{8192, {0x80, 0x40}}, Count{1024, {0x80, 0x08}}, Count{16384, {0x80, 0x80, 0x01}},
                          Count{2048, {0x80, 0x10}}}) {
        Bytes out;
        Encoder(out).length(c.n);
        EXPECT_EQ(out, c.bytes) << c.n;
    }
}

TEST(Codec, RefusesMalformedInputWithTheFixedTexts) {
    // Returns a copy of sample_bytes in which erase bytes from offset at give way to the
    // replacement. The rest of the record stays valid, so the patched place is the one cause of
    // failure.
    auto with = [](size_t at, std::initializer_list<uint8_t> replacement, size_t erase = 1) {
        Bytes b = sample_bytes;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + erase));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), replacement);
        return b;
    };
    struct Case { const char* what; Bytes bytes; K kind; const char* text; };
    // Offset 2 is iff1, 8 the first flag, 10 frame, 22 edge, 23 the tag of last, 25 the index of
    // cycle, 34 the count of rom and 40 the text of name. The rom case swaps the count and its
    // four bytes for a count of 3 with three bytes. In the text case 0xC3 calls for a continuation
    // byte, which 0x28 is not.
    const Case cases[] = {
        {"bool byte 2 in iff1", with(2, {0x02}), K::BadBool, "Found a bool that wasn't 0 or 1"},
        {"bool byte 2 in an array of bools", with(8, {0x02}), K::BadBool, "Found a bool that wasn't 0 or 1"},
        {"option tag 2", with(23, {0x02}), K::BadOption, "Found an Option discriminant that wasn't 0 or 1"},
        {"variant index 3 of 3", with(25, {0x03}), K::Custom, "Failed to deserialize the saved data"},
        {"enum index 2 of 2", with(22, {0x02}), K::Custom, "Failed to deserialize the saved data"},
        {"block of 3, not 4", with(34, {0x03, 0x09, 0x08, 0x07}, 5), K::Custom,
         "Failed to deserialize the saved data"},
        {"text not UTF-8", with(40, {0xC3, 0x28}, 2), K::BadUtf8, "Tried to parse invalid utf-8"},
        {"overlong varint in frame", with(10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2), K::BadVarint,
         "Found a variable-length integer that did not end within its type's length"},
    };
    for (const auto& c : cases) {
        Decoder d(c.bytes);
        Sample s;
        Status st = read(d, s);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(d.error_kind(), c.kind) << c.what;
        EXPECT_EQ(st.error().to_string(), c.text) << c.what;
    }

    // A block of the wrong length is refused only after its elements are consumed.
    Bytes short_block = {0xFF, 0x3F};
    // 0xFF 0x3F is 127 + 63 * 128 = 8191, one short of the 8192 asked for. All 8191 elements are
    // there, so the error offset is the end of the input.
    short_block.resize(2 + 8191, 0);
    Decoder d(short_block);
    EXPECT_FALSE(d.block(8192));
    EXPECT_EQ(d.error_kind(), K::Custom);
    EXPECT_EQ(d.error_offset(), short_block.size());
}

TEST(Codec, EveryTruncationIsAnUnexpectedEnd) {
    // Runs over each length from 0 to 53. A cut inside a count, a text or a number must give the
    // same error as one between fields.
    for (size_t n = 0; n < sample_bytes.size(); ++n) {
        Bytes cut(sample_bytes.begin(), sample_bytes.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = decode_bytes<Sample>(cut);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().to_string(), "Hit the end of buffer, expected more data") << n;
    }
    // Bytes after the record are not the decoder's business.
    Bytes longer = sample_bytes;
    longer.push_back(0x99);
    EXPECT_TRUE(decode_bytes<Sample>(longer));
}

TEST(Codec, LyingCountsFailAtTheEndWithoutReserving) {
    // The first ten bytes are a count of UINT64_MAX and two bytes follow. Reserving by such a
    // count would throw from the container instead of returning the error expected here.
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x02};
    EXPECT_EQ(decode_bytes<std::vector<uint16_t>>(huge).error().to_string(), "Hit the end of buffer, expected more data");
    EXPECT_EQ(decode_bytes<std::vector<uint8_t>>(huge).error().to_string(), "Hit the end of buffer, expected more data");
    EXPECT_EQ(decode_bytes<std::string>(huge).error().to_string(), "Hit the end of buffer, expected more data");
    EXPECT_FALSE((decode_bytes<std::map<uint32_t, Bytes>>(huge)));
    // Elements that take no bytes cannot spin through a huge count: their count
    // is held to the bytes left, like that of any other element.
    EXPECT_FALSE(decode_bytes<std::vector<Idle>>(huge));
    // A count of 3 with one byte left is refused, though an Idle reads nothing; with three bytes
    // left it passes.
    EXPECT_FALSE(decode_bytes<std::vector<Idle>>(Bytes{0x03, 0xEE}));
    EXPECT_EQ(decode_bytes<std::vector<Idle>>(Bytes{0x03, 0xEE, 0xEE, 0xEE}).value().size(), 3u);
}

TEST(Codec, ByteVectorsReadIntoTheirOwnStorageAndALentOneStaysInTheInput) {
    // A field that already has the room keeps its storage; the lent field is left empty
    // and its bytes are found where they lie, the fields after it read on.
    Sample into = sample();
    // Reserve comes before data() is noted, because it may move the storage.
    into.rom.reserve(64);
    const uint8_t* storage = into.rom.data();
    Decoder d(sample_bytes);
    ASSERT_TRUE(read(d, into));
    // into was full before the read, so equality also shows that the containers are replaced and
    // not added to.
    EXPECT_EQ(into, sample());
    EXPECT_EQ(into.rom.data(), storage);

    Sample lending;
    Decoder l(sample_bytes);
    // Has to be called before read(), with the address of the very field that is to be lent.
    l.lend(&lending.rom);
    ASSERT_TRUE(read(l, lending));
    EXPECT_TRUE(lending.rom.empty());
    ASSERT_TRUE(l.lent());
    // Offset 34 holds the count of rom, so its bytes begin at 35. The span points into
    // sample_bytes and is good only while that lives.
    EXPECT_EQ(l.lent()->data(), sample_bytes.data() + 35);
    EXPECT_EQ(Bytes(l.lent()->begin(), l.lent()->end()), sample().rom);
    // Fills the gap so that one comparison covers all the other fields, those after rom included.
    lending.rom = sample().rom;
    EXPECT_EQ(lending, sample());
    // A block of the wrong length is refused before anything is lent.
    Bytes short_rom = sample_bytes;
    short_rom[34] = 0x03;
    // Offset 38 is the last byte of rom. With the count at 3 and three bytes left, the fields
    // after it still line up, and the length of the block is the only thing wrong.
    short_rom.erase(short_rom.begin() + 38);
    Decoder refused(short_rom);
    refused.lend(&lending.rom);
    EXPECT_FALSE(read(refused, lending));
    EXPECT_FALSE(refused.lent());
}

TEST(Codec, MapKeepsTheLastOfRepeatedKeys) {
    // Two entries, both with key 5: the first holds one byte, 0xAA, the second two, 0xBB 0xCC.
    const Bytes b = {0x02, 0x05, 0x01, 0xAA, 0x05, 0x02, 0xBB, 0xCC};
    auto m = decode_bytes<std::map<uint32_t, Bytes>>(b);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::map<uint32_t, Bytes>{{5, {0xBB, 0xCC}}}));
    EXPECT_TRUE((decode_bytes<std::map<uint32_t, Bytes>>(Bytes{0x00})->empty()));
}

TEST(Codec, DecoderKeepsTheFirstError) {
    const Bytes b = {0x02, 0x05};
    Decoder d(b);
    EXPECT_FALSE(d.boolean());
    // A byte is there to be read, so this fails because of the earlier error alone.
    auto again = d.u8();  // a later read does not carry on past the failure
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Found a bool that wasn't 0 or 1");
    EXPECT_EQ(d.error_offset(), 0u);
    // custom() gives way to the first error as well; its own text is used on a decoder that has
    // not failed yet, as c shows below.
    EXPECT_EQ(d.custom("memory image must be 65536 bytes").to_string(), "Found a bool that wasn't 0 or 1");

    Decoder c(b);
    EXPECT_EQ(c.custom("rom sequence must hold 65536 bytes").to_string(), "rom sequence must hold 65536 bytes");
    EXPECT_EQ(c.error_kind(), K::Custom);
}

TEST(Codec, EncoderRefusesWhatCouldNotBeReadBack) {
    Sample s = sample();
    // 0xFF occurs nowhere in UTF-8, and the lone 0xC3 below is the start of a two-byte character
    // cut short. s is rebuilt before each change, so each message has a single cause.
    s.path = std::filesystem::path("bad\xFFname");
    EXPECT_EQ(encode(s).error().to_string(), "path contains invalid UTF-8 characters");
    s = sample();
    s.name = "\xC3";
    EXPECT_EQ(encode(s).error().to_string(), "text contains invalid UTF-8 characters");
    s = sample();
    s.rom.pop_back();
    EXPECT_EQ(encode(s).error().to_string(), "block of 4 elements holds 3");
}

TEST(Codec, EnumerationsFromOtherLibraries) {
    using elsewhere::Mode;
    EXPECT_EQ(*encode(Mode::Mode2), (Bytes{0x02}));
    EXPECT_EQ(*decode_bytes<Mode>(Bytes{0x01}), Mode::Mode1);
    // Three names allow the indexes 0 to 2, so 3 is refused.
    EXPECT_EQ(decode_bytes<Mode>(Bytes{0x03}).error().to_string(), "Failed to deserialize the saved data");
    EXPECT_EQ(to_json(std::optional<Mode>(Mode::Mode1)).dump(), R"("Mode1")");
    // Qualified, so that the codec's own lookup answers; 9 lies beyond the three names and gives
    // "?".
    EXPECT_EQ(codec::enum_name(static_cast<Mode>(9)), "?");
}

TEST(Codec, FloatsAreLittleEndianIeee) {
    // The bits of 1.0 are 0x3FF0000000000000 and those of -2.5f are 0xC0200000, each written from
    // the low byte up.
    EXPECT_EQ(*encode(1.0), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(*encode(-2.5f), (Bytes{0, 0, 0x20, 0xC0}));
    // The bits are carried over unchanged, so an exact comparison holds even for 0.1, which has no
    // exact binary form.
    EXPECT_EQ(*decode_bytes<double>(*encode(0.1)), 0.1);
    EXPECT_EQ(*decode_bytes<float>(Bytes{0, 0, 0x20, 0xC0}), -2.5f);
}

}  // namespace
}  // namespace korvale::codec
