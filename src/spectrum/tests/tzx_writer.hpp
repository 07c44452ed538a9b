// Builds TZX files block by block for the tests, and runs zmakebas for BASIC tapes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/temp_folder.hpp"

namespace korvale::spectrum::testing {

using Bytes = std::vector<uint8_t>;

// Low byte first: 0x8001 is written as 01 80. Bits above the low 16 are dropped, which put24
// relies on.
inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put24(Bytes& b, unsigned v) {
    put16(b, v);
    b.push_back(static_cast<uint8_t>(v >> 16));
}
// Writes the low half first, so all four bytes end up in little-endian order.
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// `more` must not be b itself, since a vector cannot insert a range of its own elements.
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Starts with the 10-byte file header. Each block method encodes its fields and hands them to
// raw(), which returns the writer so that calls can be chained. Values are not checked, so tests
// can also build tapes the parser must refuse.
class TzxWriter {
public:
    explicit TzxWriter(uint8_t major = 1, uint8_t minor = 20) {
        bytes_ = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, major, minor};
    }

    // Offsets of every block's id byte, in order.
    const std::vector<size_t>& starts() const { return starts_; }
    const Bytes& bytes() const { return bytes_; }

    // The body is written as given, with no length added: the caller supplies whatever length or
    // count the block kind needs. The start is noted before the id byte goes in, so the first
    // block has offset 10.
    TzxWriter& raw(uint8_t id, const Bytes& body) {
        starts_.push_back(bytes_.size());
        bytes_.push_back(id);
        append(bytes_, body);
        return *this;
    }
    TzxWriter& standard(const Bytes& data, unsigned pause_ms = 1000) {
        Bytes b;
        put16(b, pause_ms);
        put16(b, static_cast<unsigned>(data.size()));
        append(b, data);
        return raw(0x10, b);
    }
    // The arguments are not in file order: pilot_count is given third but written after the five
    // pulse lengths. The data length takes 24 bits.
    TzxWriter& turbo(const Bytes& data, unsigned used_bits = 8, unsigned pause_ms = 0, unsigned pilot = 2000,
                     unsigned pilot_count = 11, unsigned sync1 = 600, unsigned sync2 = 700, unsigned zero = 800,
                     unsigned one = 1600) {
        Bytes b;
        for (unsigned v : {pilot, sync1, sync2, zero, one, pilot_count}) put16(b, v);
        b.push_back(static_cast<uint8_t>(used_bits));
        put16(b, pause_ms);
        put24(b, static_cast<unsigned>(data.size()));
        append(b, data);
        return raw(0x11, b);
    }
    TzxWriter& tone(unsigned pulse, unsigned count) {
        Bytes b;
        put16(b, pulse);
        put16(b, count);
        return raw(0x12, b);
    }
    // The count is a single byte, so the list can hold at most 255 pulses.
    TzxWriter& pulses(std::initializer_list<unsigned> list) {
        Bytes b{static_cast<uint8_t>(list.size())};
        for (unsigned p : list) put16(b, p);
        return raw(0x13, b);
    }
    TzxWriter& pure(const Bytes& data, unsigned used_bits = 8, unsigned pause_ms = 0, unsigned zero = 855,
                    unsigned one = 1710) {
        Bytes b;
        put16(b, zero);
        put16(b, one);
        b.push_back(static_cast<uint8_t>(used_bits));
        put16(b, pause_ms);
        put24(b, static_cast<unsigned>(data.size()));
        append(b, data);
        return raw(0x14, b);
    }
    // Here the pause comes before used_bits, the reverse of turbo() and pure().
    TzxWriter& direct(const Bytes& samples, unsigned tstates, unsigned used_bits = 8, unsigned pause_ms = 0) {
        Bytes b;
        put16(b, tstates);
        put16(b, pause_ms);
        b.push_back(static_cast<uint8_t>(used_bits));
        put24(b, static_cast<unsigned>(samples.size()));
        append(b, samples);
        return raw(0x15, b);
    }
    TzxWriter& pause(unsigned ms) {
        Bytes b;
        put16(b, ms);
        return raw(0x20, b);
    }
    TzxWriter& group_start(const Bytes& name) {
        Bytes b{static_cast<uint8_t>(name.size())};
        append(b, name);
        return raw(0x21, b);
    }
    TzxWriter& group_end() { return raw(0x22, {}); }
    // The cast keeps a negative offset in two's complement: -2 becomes 0xFFFE, written as FE FF.
    TzxWriter& jump(int offset) {
        Bytes b;
        put16(b, static_cast<uint16_t>(offset));
        return raw(0x23, b);
    }
    TzxWriter& loop_start(unsigned reps) {
        Bytes b;
        put16(b, reps);
        return raw(0x24, b);
    }
    TzxWriter& loop_end() { return raw(0x25, {}); }
    // The count is the number of offsets, not of bytes; each offset is signed and takes two bytes.
    TzxWriter& call(std::initializer_list<int> offsets) {
        Bytes b;
        put16(b, static_cast<unsigned>(offsets.size()));
        for (int o : offsets) put16(b, static_cast<uint16_t>(o));
        return raw(0x26, b);
    }
    TzxWriter& ret() { return raw(0x27, {}); }
    // The four zero bytes are a 32-bit length of 0.
    TzxWriter& stop48() { return raw(0x2A, {0, 0, 0, 0}); }
    // A 32-bit length of 1 comes first, then the level as 0 or 1.
    TzxWriter& set_level(bool high) { return raw(0x2B, {1, 0, 0, 0, static_cast<uint8_t>(high)}); }
    // The length is one byte, so the text must stay within 255 bytes.
    TzxWriter& text(const std::string& s) {
        Bytes b{static_cast<uint8_t>(s.size())};
        b.insert(b.end(), s.begin(), s.end());
        return raw(0x30, b);
    }

    // A 0x19 block from its parts; `symbols` entries are the flag byte and the pulses.
    struct Symbol {
        uint8_t flag;
        std::vector<unsigned> pulses;  // padded with zeros to the maximum
    };
    struct Run {
        uint8_t symbol;
        unsigned repetitions;
    };
    // Fixed fields of 14 bytes come first, then the pilot table, pilot stream, data table and data
    // stream. A negative asp, asd or totp takes the count from the matching list; other values are
    // written as they are, so a test can state a count that disagrees with the tables.
    static Bytes generalized_body(unsigned pause_ms, const std::vector<Symbol>& pilot_table, unsigned npp,
                                  const std::vector<Run>& pilot_stream, const std::vector<Symbol>& data_table,
                                  unsigned npd, uint32_t totd, const Bytes& data_stream, int asp = -1, int asd = -1,
                                  int64_t totp = -1) {
        Bytes b;
        put16(b, pause_ms);
        put32(b, totp >= 0 ? uint32_t(totp) : uint32_t(pilot_stream.size()));
        b.push_back(static_cast<uint8_t>(npp));
        b.push_back(static_cast<uint8_t>(asp >= 0 ? asp : pilot_table.size()));
        put32(b, totd);
        b.push_back(static_cast<uint8_t>(npd));
        b.push_back(static_cast<uint8_t>(asd >= 0 ? asd : data_table.size()));
        // Every entry has the same size, 1 + 2 * max bytes. With max 3, a symbol of one pulse
        // takes 7 bytes, four of them padding; pulses beyond max are left out.
        auto table = [&](const std::vector<Symbol>& t, unsigned max) {
            for (const auto& s : t) {
                b.push_back(s.flag);
                for (unsigned k = 0; k < max; ++k) put16(b, k < s.pulses.size() ? s.pulses[k] : 0);
            }
        };
        table(pilot_table, npp);
        for (const auto& r : pilot_stream) {
            b.push_back(r.symbol);
            put16(b, r.repetitions);
        }
        table(data_table, npd);
        append(b, data_stream);
        return b;
    }
    // Measures the body as passed, so a body trimmed by a test still gets a matching block length.
    TzxWriter& generalized(const Bytes& body) {
        Bytes b;
        put32(b, static_cast<uint32_t>(body.size()));
        append(b, body);
        return raw(0x19, b);
    }

private:
    Bytes bytes_;
    std::vector<size_t> starts_;
};

// A BASIC program saved by zmakebas as a TAP file (a header and a data block), or an
// empty list when zmakebas cannot be run.
inline Bytes zmakebas_tap(const std::string& program, const std::string& name = "korvale") {
    namespace fs = std::filesystem;
    const korvale::test_support::TempFolder dir("zmakebas");
    const fs::path bas = dir / "prog.bas", tap = dir / "prog.tap";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(bas) << program;
    // The paths are quoted for the shell but name is not, so name must be one plain shell word.
    const std::string cmd = "zmakebas -n " + name + " -o '" + tap.string() + "' '" + bas.string() + "'";
    Bytes out;
    // A non-zero status, whether the program is absent or rejects the source, leaves the result
    // empty.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(tap, std::ios::binary);
        // The braces make a default iterator, which marks the end of the stream.
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

inline const char* kBasicProgram =
    "10 REM korvale tape test\n"
    "20 FOR i=1 TO 10: PRINT i: NEXT i\n"
    "30 PRINT \"done\"\n";

}  // namespace korvale::spectrum::testing
