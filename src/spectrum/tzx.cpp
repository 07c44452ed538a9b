/*
 * Turns a tape file into a flat list of blocks in file order, without following jumps or loops.
 * parse_tzx checks the 10-byte file header, then calls parse_block at each offset and moves on by
 * the byte count it returns. parse_block picks the layout by the id byte and reads fields through
 * a BlockReader, whose accessors check nothing, so the size checks must come before the reads they
 * cover. Generalized data goes to parse_generalized, which works on a span cut to that block's
 * length.
 */
#include "spectrum/tzx.hpp"

#include <fmt/format.h>

#include <bit>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace korvale::spectrum {
namespace {

// Little-endian access to one block, with offsets counted from the id byte: offset 0 is the id and
// offset 1 the first byte after it. Only fits() looks at the file's size, so call it for a range
// before reading that range. `at` must not lie past the end of the file, or left() wraps.
class BlockReader {
public:
    BlockReader(std::span<const uint8_t> file, size_t at) : file_(file), at_(at) {}

    // Bytes from the id byte to the end of the file.
    size_t left() const { return file_.size() - at_; }
    // Takes 64 bits so that a 32-bit length from the file plus its header size cannot wrap before
    // the comparison.
    bool fits(uint64_t n) const { return n <= left(); }
    uint8_t u8(size_t off) const { return file_[at_ + off]; }
    uint16_t u16(size_t off) const { return static_cast<uint16_t>(u8(off) | (u8(off + 1) << 8)); }
    // The bytes 10 27 01 (hex) give 0x2710 | 0x010000 = 0x012710, or 75536.
    uint32_t u24(size_t off) const { return u16(off) | (uint32_t(u8(off + 2)) << 16); }
    uint32_t u32(size_t off) const { return u16(off) | (uint32_t(u16(off + 2)) << 16); }
    // Copies, so the parsed block does not depend on the file buffer; span() below only views it.
    std::vector<uint8_t> bytes(size_t off, size_t n) const {
        const uint8_t* p = file_.data() + at_ + off;
        return {p, p + n};
    }
    std::span<const uint8_t> span(size_t off, size_t n) const { return file_.subspan(at_ + off, n); }

private:
    std::span<const uint8_t> file_;
    size_t at_;
};

// A block and how far it reaches. The id is left out of `taken`, so the next block starts 1 +
// taken bytes after this one's id.
struct Parsed {
    TzxBlock block;
    uint64_t taken;  // bytes after the id
};

// Table entries have a fixed size of 1 + 2 * max_pulses bytes, and the whole entry is taken even
// when a zero pulse ends the list early; otherwise the next symbol would be read from the wrong
// place. With max_pulses 3 and pulses 667, 735, 0, the entry uses 7 bytes and yields two pulses.
Result<std::vector<uint16_t>> read_symbol(ByteReader& in, uint8_t max_pulses) {
    auto entry = in.take(1 + 2 * size_t(max_pulses));
    if (!entry) return Error("0x19 SYMDEF truncated");
    std::vector<uint16_t> pulses;
    for (size_t k = 0; k < max_pulses; ++k) {
        const uint16_t p = static_cast<uint16_t>((*entry)[1 + 2 * k] | ((*entry)[2 + 2 * k] << 8));
        if (p == 0) break;
        pulses.push_back(p);
    }
    return pulses;
}

// The tables of a generalized data block are read from the block's own bytes, so a
// block that claims more than its length fails instead of reading its neighbours.
Result<tzx::GeneralizedData> parse_generalized(std::span<const uint8_t> body) {
    // The seven fields below add up to 2 + 4 + 1 + 1 + 4 + 1 + 1 = 14 bytes, which is why their
    // results are dereferenced without a check.
    if (body.size() < 14) return Error("unexpected end of TZX data");
    ByteReader in(body);
    tzx::GeneralizedData g;
    auto pause = in.u16_le();
    auto totp = in.u32_le();
    auto npp = in.u8();
    auto asp_raw = in.u8();
    auto totd = in.u32_le();
    auto npd = in.u8();
    auto asd_raw = in.u8();
    g.pause_ms = *pause;
    g.totd = *totd;
    // A symbol count does not fit in a byte at 256, so 0 stands for it.
    const unsigned asp = *asp_raw ? *asp_raw : 256;
    const unsigned asd = *asd_raw ? *asd_raw : 256;
    // One symbol is a power of two but would need 0 bits, so it is refused separately. The power
    // of two makes the bit count exact: 2 symbols give nb = 1, 16 give 4 and 256 give 8.
    if (asd < 2 || !std::has_single_bit(asd))
        return Error(fmt::format("0x19 ASD {} is not a power of two >= 2", asd));
    if (!std::has_single_bit(asp)) return Error(fmt::format("0x19 ASP {} is not a power of two", asp));
    g.nb = static_cast<uint8_t>(std::countr_zero(asd));

    // With no pilot runs the pilot symbol table is absent as well, and the data tables follow the
    // fixed fields directly. Otherwise the table comes first and the 3-byte runs after it.
    if (*totp != 0) {
        for (unsigned s = 0; s < asp; ++s) g.pilot_symbols.push_back(TRY(read_symbol(in, *npp)));
        // Checked before reserve(), so a huge count fails here instead of asking for memory. The
        // product is 64-bit because 3 times a 32-bit count can overflow.
        if (uint64_t(*totp) * 3 > in.remaining())
            return Error(fmt::format("0x19 TOTP {} exceeds the file", *totp));
        g.pilot_stream.reserve(*totp);
        for (uint32_t k = 0; k < *totp; ++k) {
            auto run = in.take(3);
            if (!run) return Error("0x19 PRLE entry truncated");
            g.pilot_stream.push_back({(*run)[0], static_cast<uint16_t>((*run)[1] | ((*run)[2] << 8))});
        }
    }
    if (*totd != 0) {
        for (unsigned s = 0; s < asd; ++s) g.data_symbols.push_back(TRY(read_symbol(in, *npd)));
        // Symbols are packed nb bits each and the total is rounded up to whole bytes: 5 symbols of
        // 2 bits are 10 bits, (10 + 7) / 8 = 2 bytes.
        const uint64_t stream = (uint64_t(g.nb) * *totd + 7) / 8;
        if (stream > in.remaining()) return Error("0x19 data stream truncated");
        // The check above guarantees that the take succeeds.
        auto bytes = *in.take(stream);
        g.data_stream.assign(bytes.begin(), bytes.end());
    }
    return g;
}

// Reads the block whose id byte is at offset `at`.
Result<Parsed> parse_block(std::span<const uint8_t> file, size_t at) {
    // `at` must be inside the file: the id is read without a check.
    const BlockReader r(file, at);
    const uint8_t id = r.u8(0);
    // A fixed part of n bytes counted with the id.
    auto fixed = [&](uint64_t n, const char* msg) -> Status {
        // n includes the id, so 5 covers the id and four bytes after it. This must pass before a
        // length field in the fixed part is read.
        if (!r.fits(n)) return Error(msg);
        return ok();
    };
    // The whole block: 1 + taken bytes.
    auto whole = [&](uint64_t taken, const char* msg) -> Status {
        // `taken` leaves out the id, hence the 1. The cases pass the same value here and to
        // Parsed, so a block that is returned ends within the file.
        if (!r.fits(1 + taken)) return Error(msg);
        return ok();
    };
    // Blocks of variable length go through the same steps: check the fixed part, read the length,
    // check the whole block, then build it. Blocks of fixed size need only the first check.
    switch (id) {
        case 0x10: {
            TRY(fixed(5, "0x10 StandardData header truncated"));
            // A length of 19 gives taken = 4 + 19 = 23, so the next id is 24 bytes after this one.
            const uint16_t len = r.u16(3);
            TRY(whole(4 + uint64_t(len), "0x10 StandardData body truncated"));
            return Parsed{tzx::StandardData{r.u16(1), r.bytes(5, len)}, 4 + uint64_t(len)};
        }
        case 0x11: {
            TRY(fixed(19, "0x11 TurboData header truncated"));
            const uint32_t len = r.u24(16);
            TRY(whole(18 + uint64_t(len), "0x11 TurboData body truncated"));
            // The initializers follow the member order of TurboData, not names. The data is copied
            // only after used_bits has passed.
            tzx::TurboData b{r.u16(1), r.u16(3), r.u16(5), r.u16(7), r.u16(9), r.u16(11),
                             r.u8(13), r.u16(14), {}};
            if (b.used_bits < 1 || b.used_bits > 8)
                return Error(fmt::format("0x11 TurboData used_bits {} is not 1-8", b.used_bits));
            b.data = r.bytes(19, len);
            return Parsed{std::move(b), 18 + uint64_t(len)};
        }
        case 0x12:
            TRY(fixed(5, "0x12 PureTone truncated"));
            return Parsed{tzx::PureTone{r.u16(1), r.u16(3)}, 4};
        case 0x13: {
            TRY(fixed(2, "0x13 PulseSequence count truncated"));
            const uint8_t count = r.u8(1);
            TRY(whole(1 + 2 * uint64_t(count), "0x13 PulseSequence pulses truncated"));
            tzx::PulseSequence b;
            // Pulses start after the id and the count byte. A count of 0 gives an empty sequence.
            for (size_t k = 0; k < count; ++k) b.pulses.push_back(r.u16(2 + 2 * k));
            return Parsed{std::move(b), 1 + 2 * uint64_t(count)};
        }
        case 0x14: {
            TRY(fixed(11, "0x14 PureData header truncated"));
            const uint32_t len = r.u24(8);
            TRY(whole(10 + uint64_t(len), "0x14 PureData body truncated"));
            tzx::PureData b{r.u16(1), r.u16(3), r.u8(5), r.u16(6), {}};
            if (b.used_bits < 1 || b.used_bits > 8)
                return Error(fmt::format("0x14 PureData used_bits {} is not 1-8", b.used_bits));
            b.data = r.bytes(11, len);
            return Parsed{std::move(b), 10 + uint64_t(len)};
        }
        case 0x15: {
            TRY(fixed(9, "0x15 DirectRecording header truncated"));
            const uint32_t len = r.u24(6);
            TRY(whole(8 + uint64_t(len), "0x15 DirectRecording body truncated"));
            return Parsed{tzx::DirectRecording{r.u16(1), r.u16(3), r.u8(5), r.bytes(9, len)},
                          8 + uint64_t(len)};
        }
        case 0x19: {
            TRY(fixed(5, "0x19 GeneralizedData block length truncated"));
            const uint32_t len = r.u32(1);
            TRY(whole(4 + uint64_t(len), "0x19 GeneralizedData block body truncated"));
            // The step to the next block comes from the block length, not from how much the tables
            // used, so bytes left after the data stream are skipped.
            return Parsed{TRY(parse_generalized(r.span(5, len))), 4 + uint64_t(len)};
        }
        case 0x20:
            TRY(fixed(3, "0x20 Pause truncated"));
            return Parsed{tzx::Pause{r.u16(1)}, 2};
        case 0x21: {
            TRY(fixed(2, "0x21 GroupStart length truncated"));
            const uint8_t len = r.u8(1);
            TRY(whole(1 + uint64_t(len), "0x21 GroupStart name truncated"));
            return Parsed{tzx::GroupStart{text::utf8_lossy(r.span(2, len))}, 1 + uint64_t(len)};
        }
        case 0x22:
            // Nothing follows the id; the next block starts at the very next byte.
            return Parsed{tzx::GroupEnd{}, 0};
        case 0x23:
            TRY(fixed(3, "0x23 Jump truncated"));
            // The offset is signed: 0xFFFE becomes -2.
            return Parsed{tzx::Jump{static_cast<int16_t>(r.u16(1))}, 2};
        case 0x24:
            TRY(fixed(3, "0x24 LoopStart truncated"));
            return Parsed{tzx::LoopStart{r.u16(1)}, 2};
        case 0x25:
            return Parsed{tzx::LoopEnd{}, 0};
        case 0x26: {
            TRY(fixed(3, "0x26 CallSequence count truncated"));
            const uint16_t count = r.u16(1);
            TRY(whole(2 + 2 * uint64_t(count), "0x26 CallSequence offsets truncated"));
            tzx::CallSequence b;
            for (size_t k = 0; k < count; ++k) b.offsets.push_back(static_cast<int16_t>(r.u16(3 + 2 * k)));
            return Parsed{std::move(b), 2 + 2 * uint64_t(count)};
        }
        case 0x27:
            return Parsed{tzx::Return{}, 0};
        case 0x28: {
            TRY(fixed(3, "0x28 SelectBlock length truncated"));
            const uint16_t len = r.u16(1);
            TRY(whole(2 + uint64_t(len), "0x28 SelectBlock body truncated"));
            // The body is skipped by its length; only the block's presence is recorded.
            return Parsed{tzx::SelectBlock{}, 2 + uint64_t(len)};
        }
        case 0x2A:
            TRY(fixed(5, "0x2A StopIf48K truncated"));
            return Parsed{tzx::StopIf48K{}, 4};
        case 0x2B:
            TRY(fixed(6, "0x2B SetSignalLevel truncated"));
            // The level is the last byte, after a four-byte field that is covered by the size
            // check but not read.
            return Parsed{tzx::SetSignalLevel{r.u8(5) != 0}, 5};
        case 0x30: {
            TRY(fixed(2, "0x30 TextDescription length truncated"));
            const uint8_t len = r.u8(1);
            TRY(whole(1 + uint64_t(len), "0x30 TextDescription body truncated"));
            return Parsed{tzx::Info{}, 1 + uint64_t(len)};
        }
        case 0x31: {
            TRY(fixed(3, "0x31 MessageBlock header truncated"));
            // The length is at offset 2; the byte before it is not kept.
            const uint8_t len = r.u8(2);
            TRY(whole(2 + uint64_t(len), "0x31 MessageBlock body truncated"));
            return Parsed{tzx::Info{}, 2 + uint64_t(len)};
        }
        case 0x32: {
            TRY(fixed(4, "0x32 ArchiveInfo header truncated"));
            const uint16_t len = r.u16(1);
            TRY(whole(2 + uint64_t(len), "0x32 ArchiveInfo body truncated"));
            return Parsed{tzx::Info{}, 2 + uint64_t(len)};
        }
        case 0x33: {
            TRY(fixed(2, "0x33 HardwareType count truncated"));
            const uint8_t count = r.u8(1);
            TRY(whole(1 + 3 * uint64_t(count), "0x33 HardwareType body truncated"));
            // Entries are 3 bytes each: 2 entries give taken = 1 + 6 = 7.
            return Parsed{tzx::Info{}, 1 + 3 * uint64_t(count)};
        }
        case 0x34:
            TRY(fixed(9, "0x34 EmulationInfo truncated"));
            return Parsed{tzx::EmulationInfo{}, 8};
        case 0x35: {
            TRY(fixed(21, "0x35 CustomInfo header truncated"));
            // The length follows a 16-byte field, so the fixed part is 1 + 16 + 4 = 21 bytes.
            const uint32_t len = r.u32(17);
            TRY(whole(20 + uint64_t(len), "0x35 CustomInfo body truncated"));
            return Parsed{tzx::Info{}, 20 + uint64_t(len)};
        }
        case 0x5A:
            // 0x5A is 'Z', the first byte of the file signature. When two tapes are joined, the
            // second one's 10-byte file header reads as this block and is stepped over.
            TRY(fixed(10, "0x5A GlueBlock truncated"));
            return Parsed{tzx::Info{}, 9};
        default: {
            // An unlisted id is taken to have a 32-bit length right after it, which lets the parse
            // step over the block. The id is kept in the result.
            TRY(fixed(5, "unexpected end of TZX data"));
            const uint32_t len = r.u32(1);
            if (!r.fits(5 + uint64_t(len)))
                return Error(fmt::format("TZX unknown block 0x{:02X} truncated", id));
            return Parsed{tzx::OtherBlock{id}, 4 + uint64_t(len)};
        }
    }
}

}  // namespace

Result<std::vector<TzxBlock>> parse_tzx(std::span<const uint8_t> file) {
    // Covers the reads of the signature and of bytes 7 and 8 below. A file of exactly 10 bytes
    // gives an empty list.
    if (file.size() < 10) return Error(fmt::format("TZX file too short ({} bytes)", file.size()));
    static constexpr uint8_t kSignature[] = {'Z', 'X', 'T', 'a', 'p', 'e', '!'};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), file.begin()))
        return Error("not a TZX file: missing 'ZXTape!' signature");
    if (file[7] != 0x1A) return Error("not a TZX file: missing 0x1A end-of-text marker");
    if (file[8] != 1)
        return Error(fmt::format("unsupported TZX major version {} (only v1.x supported)", file[8]));
    std::vector<TzxBlock> blocks;
    size_t at = 10;
    while (at < file.size()) {
        auto parsed = parse_block(file, at);
        // blocks.size() is the zero-based number of the block that failed, since only the ones
        // before it have been added.
        if (!parsed)
            return std::move(parsed).error().context(
                fmt::format("TZX block {} at offset {}", blocks.size(), at));
        blocks.push_back(std::move(parsed->block));
        // The 1 is for the id, so even a block with nothing after its id moves the loop forward.
        at += 1 + parsed->taken;
    }
    return blocks;
}

}  // namespace korvale::spectrum
