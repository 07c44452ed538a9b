/*
 * Tests the savestate container (header, marker, flags and a raw or zstd body) and the component
 * records that go into a payload. The helpers at the top lay out headers and zstd frames by hand,
 * so the encoder and decoder are held to bytes written here and not merely to each other. The
 * container tests then encode, damage or cut such files and compare the payload, the exact error
 * text and the debug log. The record tests do the same one level down, with codec::Encoder and
 * codec::Decoder over a byte vector. Many of them find a field by its offset from the start or end
 * of an encoding, so a changed field order or integer width moves those offsets.
 */
#include "machines/savestate_container.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "base/log.hpp"
#include "base/version.hpp"

namespace korvale::machines {
namespace {

using Bytes = std::vector<uint8_t>;

// A repeatable pattern with no random source: the low byte of i * 7, XORed with a number that
// steps every 32 bytes. At i = 40 that is 280 ^ 1 = 281, stored as 25. It varies enough to show
// misplaced bytes, yet repeats enough for zstd to shrink it, which the size checks below rely on.
Bytes sample_payload(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return p;
}

// A header as a writer of any version would lay it out.
Bytes header(uint16_t version, std::string_view creator, uint8_t marker, uint8_t flags) {
    // The version goes low byte first, so 0x0117 is written as 0x17, 0x01. The creator's length
    // has a single byte, which limits a creator to 255 characters. With marker and flags the
    // header is 9 bytes plus the creator.
    Bytes f{'S', 'V', 'S', 'T', uint8_t(version), uint8_t(version >> 8), uint8_t(creator.size())};
    f.insert(f.end(), creator.begin(), creator.end());
    f.push_back(marker);
    f.push_back(flags);
    return f;
}

// Takes `a` by value and appends to that copy, so a caller's header or frame can be used again in
// the next case.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A zstd frame of `total` zero bytes, fed in pieces so the input never sits in memory.
Bytes zero_frame(size_t total) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // One block of 1 MiB serves as the input for each round; only the compressed output grows.
    const Bytes zeros(1 << 20);
    Bytes out(ZSTD_CStreamOutSize());
    Bytes frame;
    size_t left = total;
    for (;;) {
        const size_t n = std::min(left, zeros.size());
        ZSTD_inBuffer in{zeros.data(), n, 0};
        // The last piece is the one that uses up `left`, and it alone closes the frame. For a
        // total of 1 MiB + 1 the first round feeds 1,048,576 bytes with ZSTD_e_continue, the
        // second feeds 1 byte with ZSTD_e_end. A total of 0 goes straight to the end mode with an
        // empty input.
        const auto mode = left == n ? ZSTD_e_end : ZSTD_e_continue;
        size_t r;
        // The output buffer may fill before zstd is done, so the call repeats. While continuing,
        // it is enough that the input has been taken; when ending, zstd returns 0 only once the
        // frame's last bytes are flushed, and stopping earlier would leave the frame cut short.
        do {
            ZSTD_outBuffer ob{out.data(), out.size(), 0};
            r = ZSTD_compressStream2(c, &ob, &in, mode);
            frame.insert(frame.end(), out.begin(), out.begin() + ob.pos);
        } while (mode == ZSTD_e_end ? r != 0 : in.pos < in.size);
        left -= n;
        if (mode == ZSTD_e_end) break;
    }
    ZSTD_freeCCtx(c);
    return frame;
}

TEST(SavestateContainer, WritesTheHeaderAndRoundTripsRawAndCompressed) {
    const Bytes payload = sample_payload(70000);
    // Markers 1 to 6 are the ones with a machine name; the refusal tests below take 0 and 7 as the
    // nearest values outside.
    for (uint8_t m = 1; m <= 6; ++m) {
        for (bool compress : {false, true}) {
            const Bytes file = *savestate_encode(m, payload, compress);
            const Bytes head = header(23, kVersion, m, compress ? 1 : 0);
            // 9 fixed bytes and a five-character kVersion. The literal 14 stands for this length
            // throughout the container tests, so a version string of another length, such as one
            // with a two-digit part, stops here first.
            ASSERT_EQ(head.size(), 14u);
            ASSERT_GT(file.size(), head.size());
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), head) << int(m) << compress;
            const std::span<const uint8_t> body(file.data() + 14, file.size() - 14);
            if (compress) {
                // One frame, streamed: no content size in its header.
                EXPECT_EQ(ZSTD_getFrameContentSize(body.data(), body.size()), ZSTD_CONTENTSIZE_UNKNOWN);
                // The first frame's length equals the whole body, so there is neither a second
                // frame nor any trailing byte.
                EXPECT_EQ(ZSTD_findFrameCompressedSize(body.data(), body.size()), body.size());
                EXPECT_LT(body.size(), payload.size());
            } else {
                EXPECT_EQ(Bytes(body.begin(), body.end()), payload);
            }
            auto back = savestate_decode(file, m);
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, payload);
            // A raw payload is read where it lies in the file, not copied.
            if (!compress) {
                // Equal pointers mean the result refers to the file's own bytes, so `file` has to
                // outlive `back`.
                EXPECT_EQ(back->data(), file.data() + 14);
            }
        }
    }
    // An empty payload is valid in both forms: raw it is a header with no body, and compressed it
    // still has to come back as size 0.
    for (bool compress : {false, true}) {
        const Bytes file = *savestate_encode(marker::spectrum_16k, {}, compress);
        EXPECT_EQ(savestate_decode(file, marker::spectrum_16k)->size(), 0u) << compress;
    }
}

// One frame of the payload at a level, with no content size, as zstd itself makes it.
Bytes frame_at(const Bytes& payload, int level) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    // ZSTD_compress2 sees the whole input at once and would by default record its size in the
    // frame header. The savestate encoder's frame has no size, so without this setting the byte
    // comparison below would fail.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    Bytes frame(ZSTD_compressBound(payload.size()));
    // The buffer starts at zstd's worst case for this input and is then cut to the length actually
    // written.
    frame.resize(ZSTD_compress2(c, frame.data(), frame.size(), payload.data(), payload.size()));
    ZSTD_freeCCtx(c);
    return frame;
}

TEST(SavestateContainer, StepSnapshotsAreMadeFasterAndFilesStayAsTheyWere) {
    // A payload of some variety, so that the levels make different frames.
    Bytes payload = sample_payload(200000);
    // Every 13th byte is replaced by the low byte of i * i / 512, for example 33 at i = 130. This
    // breaks up the regular pattern of sample_payload.
    for (size_t i = 0; i < payload.size(); i += 13) payload[i] = uint8_t(i * i >> 9);
    const Bytes head = header(23, kVersion, marker::spectrum_128k, 1);
    const Bytes file = *savestate_encode(marker::spectrum_128k, payload, true);
    EXPECT_EQ(file, concat(head, frame_at(payload, kSavestateZstdLevel)));
    {
        // The faster level holds for as long as this object lives. The closing brace of the block
        // ends it, and the encode after the block checks that the file level is back.
        const StepSnapshotPacking fast;
        const Bytes snapshot = *savestate_encode(marker::spectrum_128k, payload, true);
        EXPECT_EQ(snapshot, concat(head, frame_at(payload, kStepSnapshotZstdLevel)));
        // If both levels made the same bytes, the comparisons above and below could not tell which
        // level had been used.
        EXPECT_NE(snapshot, file);
        // What a history keeps is the snapshot's bytes, not room for the worst case.
        EXPECT_LT(snapshot.capacity(), payload.size() / 2);
        EXPECT_EQ(*savestate_decode(snapshot, marker::spectrum_128k), payload);
    }
    EXPECT_EQ(*savestate_encode(marker::spectrum_128k, payload, true), file) << "the level comes back with the scope";
}

TEST(SavestateContainer, AcceptsWhatOtherWritersMayProduce) {
    const Bytes payload = sample_payload(300);
    const Bytes frame = *savestate_encode(6, payload, true);
    // The bare zstd frame, without its 14-byte header. It was encoded under marker 6 but is used
    // under marker 1 below, which works because the machine is named in the header alone.
    const Bytes z(frame.begin() + 14, frame.end());
    struct Case {
        const char* what;
        Bytes file;
        Bytes expected;
    };
    // Only bit 0 of the flags selects compression: 0xFE is read as raw, 0xFF as compressed. Two
    // frames in a row decode to their contents joined, here 600 bytes from two times 300. A body
    // of no bytes is an empty payload even with the compressed flag set.
    const Case cases[] = {
        {"empty creator (9-byte header)", concat(header(23, "", 1, 0), payload), payload},
        {"other flag bits ignored", concat(header(23, "9.9.9", 1, 0xFE), payload), payload},
        {"long creator", concat(header(23, std::string(255, 'x'), 1, 0), payload), payload},
        {"two frames", concat(concat(header(23, "1.0.0", 1, 0xFF), z), z), concat(payload, payload)},
        {"compressed, empty body", header(23, "1.0.0", 1, 1), {}},
        {"raw, empty body", header(23, "1.0.0", 1, 0), {}},
    };
    for (const auto& c : cases) {
        auto r = savestate_decode(c.file, 1);
        ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.expected) << c.what;
    }
    // A frame that declares its size decodes the same.
    Bytes sized(ZSTD_compressBound(payload.size()));
    // ZSTD_compress writes the content size into the frame header, unlike the encoder, so this
    // takes the decoder through the other kind of header.
    sized.resize(ZSTD_compress(sized.data(), sized.size(), payload.data(), payload.size(), 3));
    EXPECT_EQ(*savestate_decode(concat(header(23, "1.0.0", 2, 1), sized), 2), payload);
}

TEST(SavestateContainer, RefusesBadHeadersWithTheirOwnText) {
    const Bytes payload = sample_payload(64);
    const Bytes good = *savestate_encode(marker::spectrum_plus2a, payload, true);
    Bytes garbage_frame = header(23, "1.0.0", 5, 1);
    garbage_frame.insert(garbage_frame.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes cut_frame(good.begin(), good.end() - 3);
    // Index 12 is the marker: 7 bytes up to the creator's length, then the five characters of
    // kVersion. Changing it from the +2A's 4 to the +3's 5 lets the file pass the machine check,
    // so that the missing end of the frame is what gets reported.
    cut_frame[7 + 5] = 5;
    // One byte over the limit, the smallest payload that must be refused. The frame itself stays
    // small, because it holds nothing but zeros.
    const Bytes bomb = concat(header(23, "1.0.0", 5, 1), zero_frame(kMaxSavestatePayload + 1));

    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    const std::string creator = kVersion;
    const std::string older =
        "savestate format v22 is older \u2014 the save/load format has changed since it was written (this build reads v23)";
    // The cases fix the order of the checks. Fewer than 6 bytes count as bad magic, then the
    // version is judged before the rest of the header is needed: six bytes of v22 give the "older"
    // text, six bytes of v23 the "truncated" one. Next come the marker's range and the match with
    // the current machine, and the body last. Version 0x0117 has 23 in its low byte, so a reader
    // that ignored the high byte would accept it. The bytes C3 28 are not valid UTF-8, so the
    // creator is shown as "?".
    const Case cases[] = {
        {"empty", {}, "not a Korvale savestate (bad magic)"},
        {"three bytes", {'S', 'V', 'S'}, "not a Korvale savestate (bad magic)"},
        {"magic alone", {'S', 'V', 'S', 'T'}, "not a Korvale savestate (bad magic)"},
        {"magic and a byte", {'S', 'V', 'S', 'T', 23}, "not a Korvale savestate (bad magic)"},
        {"other magic", concat({'S', 'V', 'S', 'U'}, Bytes(good.begin() + 4, good.end())),
         "not a Korvale savestate (bad magic)"},
        {"older, six bytes", {'S', 'V', 'S', 'T', 22, 0}, older},
        {"older, full", concat(header(22, "1.0.0", 5, 0), payload), older},
        {"newer", concat(header(24, "1.0.0", 5, 0), payload),
         "savestate format v24 is newer \u2014 update Korvale to load it (this build reads v23)"},
        {"version in the high byte", concat(header(0x0117, "1.0.0", 5, 0), payload),
         "savestate format v279 is newer \u2014 update Korvale to load it (this build reads v23)"},
        {"six bytes", {'S', 'V', 'S', 'T', 23, 0}, "truncated savestate header"},
        {"creator past the end", {'S', 'V', 'S', 'T', 23, 0, 200, '1', '.', '0', 5, 0}, "truncated savestate header"},
        {"no flags byte", {'S', 'V', 'S', 'T', 23, 0, 0, 5}, "truncated savestate header"},
        {"marker 0", header(23, "1.0.0", 0, 0), "savestate has unknown machine marker 0"},
        {"marker 7", header(23, "1.0.0", 7, 0), "savestate has unknown machine marker 7"},
        {"marker 255", header(23, "1.0.0", 255, 0), "savestate has unknown machine marker 255"},
        {"+2A file on a +3", good,
         "savestate is for Spectrum +2A (created by Korvale " + creator + "), but the current machine is Spectrum +3"},
        {"creator not UTF-8", header(23, "\xC3\x28z", 1, 0),
         "savestate is for Spectrum 16K (created by Korvale ?), but the current machine is Spectrum +3"},
        {"not a zstd frame", garbage_frame, "Unknown frame descriptor"},
        {"frame cut short", cut_frame, "zstd: the compressed payload ends inside a frame"},
        {"zstd bomb", bomb, "savestate payload decompresses to more than 268435456 bytes"},
    };
    for (const auto& c : cases) {
        // A new sink for each case, so the count below covers this decode alone.
        logging::CaptureSink log;
        auto r = savestate_decode(c.file, marker::spectrum_plus3);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
        // The debug line comes only after every header check has passed.
        const bool header_ok = c.message.find("zstd") != std::string::npos || c.message.starts_with("Unknown") ||
                               c.message.starts_with("savestate payload");
        // The three cases whose fault lies in the body log one line each; a file refused for its
        // header logs none.
        EXPECT_EQ(log.messages(logging::Level::Debug).size(), header_ok ? 1u : 0u) << c.what;
    }
}

TEST(SavestateContainer, LogsTheLoadAtDebugLevel) {
    logging::CaptureSink log;
    ASSERT_TRUE(savestate_decode(*savestate_encode(3, sample_payload(10), false), 3));
    const auto records = log.records();
    // The sink is in place before the encode as well, so a single record also shows that writing a
    // savestate logs nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Debug);
    EXPECT_EQ(records[0].target, "machines::state");
    EXPECT_EQ(records[0].message, std::string("loading savestate: format v23, Spectrum 128K, created by Korvale ") + kVersion);
}

TEST(SavestateContainer, EveryTruncationFailsOrGivesAShorterRawPayload) {
    const Bytes payload = sample_payload(5000);
    for (bool compress : {false, true}) {
        const Bytes file = *savestate_encode(1, payload, compress);
        for (size_t cut = 0; cut < file.size(); ++cut) {
            const Bytes part(file.begin(), file.begin() + cut);
            auto r = savestate_decode(part, 1);
            // A cut below 14 leaves a partial header. At exactly 14 the header is whole and the
            // body empty, which decodes in both forms. Beyond that a compressed body ends inside
            // its frame and fails, while a raw one has no length to check against: a cut at 20
            // gives a payload of 6 bytes.
            if (cut < 14 || (compress && cut > 14)) {
                EXPECT_FALSE(r) << "cut " << cut << " compress " << compress;
            } else if (compress) {
                ASSERT_TRUE(r);  // no body at all: an empty payload, the caller's to judge
                EXPECT_TRUE(r->empty());
            } else {
                ASSERT_TRUE(r) << cut;
                EXPECT_EQ(r->size(), cut - 14);
            }
        }
    }
}

TEST(SavestateContainer, RefusesToWriteAFileItCouldNotRead) {
    // The encoder refuses an unknown marker with the same text as the decoder, whether or not
    // compression was asked for.
    EXPECT_EQ(savestate_encode(0, {}, false).error().to_string(), "savestate has unknown machine marker 0");
    EXPECT_EQ(savestate_encode(7, {}, true).error().to_string(), "savestate has unknown machine marker 7");
    EXPECT_EQ(*savestate_machine_name(4), "Spectrum +2A");
    EXPECT_FALSE(savestate_machine_name(0));
}

// ---- shared component records --------------------------------------------------------

CpuState busy_cpu() {
    // A core caught in the middle of an instruction, with most fields away from their defaults and
    // differing from each other, so that a skipped or swapped field shows in the round trip.
    // Several tests below count bytes in this state's encoding, and a value that crosses a varint
    // boundary (128 or 16,384) shifts their offsets.
    CpuState s;
    z80::Z80& c = s.core;
    c.opened_cycle = z80::BusCycle{z80::CycleKind::MemoryWrite, 0x8123, 0x5A};
    // The data byte is 0 because a read cycle's value is not saved; another number here would not
    // survive the round trip.
    c.finished_cycle = {z80::BusCycle{z80::CycleKind::PortRead, 0xFEFE, 0}, 11};
    c.cycle_t_states = 3;
    // Needs more than 16 bits, and three bytes as a varint.
    c.cycle_waits = 70000;
    c.signals = z80::signal::halted | z80::signal::ei_shadow;
    c.registers = {0x1234, 0xFFF0, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10,
                   0xA1A2, 0xB1B2, 0xC1C2, 0x3F, 0x85, z80::InterruptMode::Mode2, true, false};
    c.machine_cycle = z80::MachineCycle::IndexAddition;
    c.t_state = 4;
    c.clock_edge = z80::ClockEdge::Rising;
    c.variant = z80::CpuVariant::Z80n;
    c.index_state = z80::IndexState::Iy;
    c.data_latch = 0x11;
    c.ir = 0x22;
    c.instruction_set = z80::InstructionSet::DdFd;
    c.machine_cycles = 5;
    c.resumed_cycle = 2;
    c.tmp_addr = 0xBEEF;
    c.address = 0x3F85;
    c.data_out = 0x33;
    c.data_bus = 0x44;
    c.wait_states = 9;
    c.read_to_reg_r = 6;
    c.alu_op_r = z80::AluOp::None;
    c.bus_a = 0x55;
    c.bus_b = 0x66;
    c.undocumented_flags = z80::UndocumentedFlags::Accumulator;
    c.flags_q = 0x28;
    c.z80n_operand = 0x0307;
    c.last_command = z80::Z80nCommand::ReturnFromNmiHigh;
    s.int_active = true;
    s.frame_ts = 69887;
    return s;
}

TEST(SharedRecords, CpuStateRoundTripsEveryField) {
    for (const CpuState& s : {CpuState{}, busy_cpu()}) {
        const Bytes bytes = *codec::encode(s);
        codec::Decoder d(bytes);
        auto back = decode_cpu_state(d);
        ASSERT_TRUE(back) << back.error().to_string();
        // The decoder must use up exactly what the encoder wrote, since in a payload the next
        // record starts right there.
        EXPECT_TRUE(d.at_end());
        EXPECT_EQ(*back, s);
    }
}

TEST(SharedRecords, CpuStateLayout) {
    // A fresh core between instructions: every byte in its place.
    const Bytes idle = *codec::encode(CpuState{});
    const Bytes expected = {
        0, 0,                                   // opened_cycle, finished_cycle: none
        0, 0, 0,                                // cycle_t_states, cycle_waits, signals
        0, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x03, 0, 0, 0,  // pc, sp, af, bc, de, hl
        0xFF, 0xFF, 0x03, 0, 0, 0,              // af', bc', de', hl'
        0, 0, 0,                                // ix, iy, wz
        0, 0, 0, 0, 0,                          // i, r, interrupt_mode, iff1, iff2
        0, 1, 1, 0, 0,                          // machine_cycle, t_state, clock_edge, variant, index_state
        0, 0, 0, 1, 1,                          // data_latch, ir, instruction_set, machine_cycles, resumed_cycle
        0, 0, 0, 0, 0, 0,                       // tmp_addr, address, data_out, data_bus, wait_states, read_to_reg_r
        0, 0, 0, 0, 0, 0,                       // alu_op_r, bus_a, bus_b, undocumented_flags, z80n_operand, last_command
        0,                                      // flags_q
        0, 0,                                   // int_active, frame_ts
    };
    EXPECT_EQ(idle, expected);

    // Only write cycles carry their value byte; the finished cycle's count sits inside the option.
    CpuState s;
    s.core.opened_cycle = z80::BusCycle{z80::CycleKind::OpcodeFetch, 0x0102, 0x99};
    s.core.finished_cycle = {z80::BusCycle{z80::CycleKind::PortWrite, 0x00FE, 0x07}, 4};
    const Bytes b = *codec::encode(s);
    // Tag 1, kind 0, then 0x0102 as the varint 82 02; the fetch's 0x99 is left out. Then tag 1,
    // kind 4, 0x00FE as FE 01, the written value 07 and the count 4. The last 0 is already
    // cycle_t_states.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 11), (Bytes{1, 0, 0x82, 0x02, 1, 4, 0xFE, 0x01, 0x07, 4, 0}));
}

TEST(SharedRecords, CpuStateDecodeErrors) {
    const Bytes good = *codec::encode(busy_cpu());
    // Offsets in busy_cpu's encoding.
    const size_t opened_tag = 0, opened_kind = 1, finished_kind = 7;
    const size_t iff1 = 52;  // after the cycles (12 bytes), three u32s (1 + 3 + 3), 13 u16s (30), i, r, im
    // iff1 is true and iff2 false in busy_cpu, so these two checks catch a shifted offset before
    // the cases patch the wrong byte.
    ASSERT_EQ(good[iff1], 1);
    ASSERT_EQ(good[iff1 + 1], 0);
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // Each case damages one field, and the text tells which kind of check refused it: option tag,
    // bool, enum range or varint. int_active is 4 bytes from the end because frame_ts, 69,887,
    // takes three. In the last case the fifth varint byte is 0x10, which would set bit 32 of a
    // 32-bit number; 0x0F is the highest it may be.
    const Case cases[] = {
        {"option tag 2", with(opened_tag, 2), "Found an Option discriminant that wasn't 0 or 1"},
        {"cycle kind 8", with(opened_kind, 8), "Failed to deserialize the saved data"},
        {"finished cycle kind 8", with(finished_kind, 8), "Failed to deserialize the saved data"},
        {"iff1 byte 2", with(iff1, 2), "Found a bool that wasn't 0 or 1"},
        {"interrupt mode 3", with(iff1 - 1, 3), "Failed to deserialize the saved data"},
        {"machine cycle 7", with(iff1 + 2, 7), "Failed to deserialize the saved data"},
        {"int_active 2", with(good.size() - 4, 2), "Found a bool that wasn't 0 or 1"},
        {"frame_ts varint too long", concat(Bytes(good.begin(), good.end() - 3), {0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
         "Found a variable-length integer that did not end within its type's length"},
    };
    for (const auto& c : cases) {
        codec::Decoder d(c.bytes);
        auto r = decode_cpu_state(d);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
    // Each proper prefix must run out of data, so no field at the end is optional or filled in
    // with a default.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const Bytes part(good.begin(), good.begin() + cut);
        codec::Decoder d(part);
        auto r = decode_cpu_state(d);
        ASSERT_FALSE(r) << cut;
        EXPECT_EQ(r.error().to_string(), "Hit the end of buffer, expected more data") << cut;
    }
}

TEST(SharedRecords, AluOpAndLastCommandBounds) {
    CpuState s = busy_cpu();
    s.core.alu_op_r = z80::AluOp::Rrd;       // 14
    s.core.last_command = z80::Z80nCommand::NextRegWrite;  // 0
    Bytes b = *codec::encode(s);
    // After alu_op_r: bus_a, bus_b, the flags mode, z80n_operand (2), last_command (2),
    // flags_q, int_active, frame_ts (3).
    const size_t alu = b.size() - 13;
    ASSERT_EQ(b[alu], 14);
    b[alu] = 16;
    codec::Decoder d1(b);
    EXPECT_EQ(decode_cpu_state(d1).error().to_string(), "Failed to deserialize the saved data");
    // 15 is the highest valid alu_op_r. The decode with it still fails here, now because of
    // last_command; the third decode, with 24, succeeds and so proves both upper bounds valid.
    b[alu] = 15;
    b[alu + 7] = 25;  // last_command index, after its tag
    codec::Decoder d2(b);
    EXPECT_EQ(decode_cpu_state(d2).error().to_string(), "Failed to deserialize the saved data");
    b[alu + 7] = 24;
    codec::Decoder d3(b);
    EXPECT_EQ(decode_cpu_state(d3)->core.last_command, z80::Z80nCommand::ReturnFromNmiHigh);
}

TEST(SharedRecords, UlaPortRasterAndTapeRecords) {
    spectrum::UlaPort port;
    port.border = 9;  // out of the device's range: passes the decoder unchanged
    port.mic = true;
    port.ear_in = true;
    port.rows = {1, 2, 3, 4, 5, 6, 7, 8};
    port.border_events = {{100, 3}, {200, 4}};
    port.attr_events.push_back({});
    Bytes b;
    // The encoder appends to `b` itself, so clearing `b` is enough to begin a new record with the
    // same encoder.
    codec::Encoder e(b);
    encode_ula_port(e, port);
    // Twelve bytes: the border, three bools and the eight rows. The event lists are not part of
    // the record.
    EXPECT_EQ(b, (Bytes{9, 1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
    codec::Decoder d(b);
    auto back = decode_ula_port(d);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->border, 9);
    EXPECT_EQ(back->rows, port.rows);
    // The decoded port does not get the two saved-side events back but starts with a single one,
    // at time 0 with colour 0.
    ASSERT_EQ(back->border_events.size(), 1u);
    EXPECT_EQ(back->border_events[0].time, 0u);
    EXPECT_EQ(back->border_events[0].colour, 0);
    EXPECT_TRUE(back->attr_events.empty());

    spectrum::UlaRaster raster;
    raster.hc = 300;
    raster.vc = 311;
    raster.frame = 123456;
    raster.frame_complete = true;
    raster.last_advance_from = 70000;
    b.clear();
    encode_ula_raster(e, raster);
    // Varints, low seven bits first: AC 02 is 300, B7 02 is 311 and C0 C4 07 is 123,456. The
    // timing's numbers follow, from BF 03 (447) to 80 01 (128), then the bool and 70,000 as F0 A2
    // 04.
    EXPECT_EQ(b, (Bytes{0xAC, 0x02, 0xB7, 0x02, 0xC0, 0xC4, 0x07, 0xBF, 0x03, 0xB7, 0x02, 0x74, 0x00, 0x3C, 0x80,
                        0x01, 0x01, 0xF0, 0xA2, 0x04}));
    codec::Decoder dr(b);
    auto r = decode_ula_raster(dr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hc, 300);
    EXPECT_EQ(r->frame, 123456u);
    EXPECT_TRUE(raster_fits(*r, spectrum::kTiming48k));
    // 311 was accepted above, so 312 is the first line outside the frame.
    r->vc = 312;
    EXPECT_FALSE(raster_fits(*r, spectrum::kTiming48k));
    r->vc = 0;
    // With vc back in range, only the altered timing is left to refuse: the saved timing is
    // checked as well as the position.
    r->timing.hc_max = 0;
    EXPECT_FALSE(raster_fits(*r, spectrum::kTiming48k));

    spectrum::TapePlayer tape;
    b.clear();
    encode_edge_timeline(e, tape);
    // The empty queue is the single byte 0, then five u64 and two bools; the empty source
    // and is_48k; the cursor's four u64, two bools and two empty stacks.
    EXPECT_EQ(b, Bytes(18, 0));
    // A time of 2^40 does not fit 32 bits, so a narrower encoding of the edge times would show
    // here.
    tape.edges = {{100, true}, {1ull << 40, false}};
    tape.edge_count = 7;
    tape.clock = 3500000;
    tape.end_time = 1ull << 40;
    tape.last_edge_time = 50;
    tape.tape_time = 99;
    tape.level = true;
    tape.stopped = true;
    tape.source = {spectrum::tzx::StandardData{1000, {0xFF, 1, 2}}, spectrum::tzx::LoopStart{3}};
    tape.cursor.block = 1;
    tape.cursor.loops = {{1, 2}};
    b.clear();
    encode_edge_timeline(e, tape);
    codec::Decoder dt(b);
    auto t = decode_edge_timeline(dt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->edges, tape.edges);
    EXPECT_EQ(t->clock, 3500000u);
    EXPECT_TRUE(t->stopped);
    ASSERT_EQ(t->source.size(), 2u);
    EXPECT_EQ(std::get<spectrum::tzx::StandardData>(t->source[0]).data, (Bytes{0xFF, 1, 2}));
    EXPECT_EQ(t->cursor.block, 1u);
    EXPECT_EQ(t->cursor.loops.size(), 1u);
    // Ending inside the queue; a count far beyond the data fails without a large allocation.
    for (const Bytes& bad : {Bytes(b.begin(), b.begin() + 4), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0}}) {
        // The first input holds the count 2, the edge {100, true} and one byte of the next time.
        // The second claims 4,294,967,295 edges and has data for one.
        codec::Decoder dd(bad);
        EXPECT_EQ(decode_edge_timeline(dd).error().to_string(), "Hit the end of buffer, expected more data");
    }
}

TEST(SharedRecords, SixteenKilobyteBlocks) {
    Bytes b;
    codec::Encoder e(b);
    const Bytes ram = sample_payload(16384);
    e.bytes(ram);
    e.u8(0xAA);
    codec::Decoder d(b);
    EXPECT_EQ(*read_block_16k(d), ram);
    // The byte behind the block is still there to read, so the reader stopped exactly at the
    // block's end.
    EXPECT_EQ(*d.u8(), 0xAA);

    b.clear();
    e.bytes(Bytes(16383, 1));
    e.u8(0xAA);
    codec::Decoder short_block(b);
    // With the 0xAA there are 16,384 bytes of data in all, so a reader that simply took that many
    // would succeed. The refusal comes from the block's own recorded length, 16,383.
    EXPECT_EQ(read_block_16k(short_block).error().to_string(), "Failed to deserialize the saved data");
    EXPECT_EQ(short_block.offset(), b.size() - 1);  // the bytes were consumed first
}

}  // namespace
}  // namespace korvale::machines
