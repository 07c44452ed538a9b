// The DZRP bytes: payload codecs, the frame reader's cuts and bounds, the command
// table's immediate replies and requests, and the replies made from the emulation
// side's answers, all byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "debugger/dzrp/frames.hpp"
#include "debugger/dzrp/requests.hpp"

namespace korvale::debugger::dzrp {
namespace {

using Bytes_ = std::vector<uint8_t>;

// Lays out a request as it travels: four length bytes, low byte first, then the sequence number,
// the command and the payload. The length counts the payload alone, so "abc" under sequence 7
// starts 3, 0, 0, 0, 7. Replies count differently: their length includes the sequence byte.
Bytes_ request_frame(uint8_t seq, uint8_t command, const Bytes_& payload) {
    const uint32_t n = uint32_t(payload.size());
    Bytes_ out{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), seq, command};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes_ ascii_bytes(std::string_view s) { return Bytes_(s.begin(), s.end()); }

TEST(DzrpCodecs, ContinueBlock) {
    // Byte 0 enables the first breakpoint and bytes 1-2 hold its address; bytes 3-5 do the same
    // for the second. Byte 6 is the mode, and two words give the range. Words come low byte first,
    // so 0x34, 0x12 reads as 0x1234.
    const Bytes_ full{1, 0x34, 0x12, 1, 0x78, 0x56, 2, 0x00, 0x80, 0xFF, 0x80};
    Continue expected{2, 0x8000, 0x80FF, 0x1234, 0x5678};
    EXPECT_EQ(decode_dzrp_continue(full), expected);

    // Bytes past the eleventh are ignored, while a block one byte short gives a default Continue
    // instead of a half-filled one.
    Bytes_ longer = full;
    longer.push_back(9);
    EXPECT_EQ(decode_dzrp_continue(longer), expected);
    EXPECT_EQ(decode_dzrp_continue(Bytes_(full.begin(), full.end() - 1)), Continue{});

    // A zero enable byte drops the first breakpoint even though its address bytes are still there;
    // the second keeps its place and value.
    Bytes_ disabled = full;
    disabled[0] = 0;
    expected.bp1.reset();
    EXPECT_EQ(decode_dzrp_continue(disabled), expected);
}

TEST(DzrpCodecs, InitPayloadAndTexts) {
    // The name ends at the first NUL, so "xyz" must not show up in it. The three version bytes are
    // the minimum: with them alone the name is empty, with two there is no result.
    Bytes_ named{2, 0, 5};
    for (const uint8_t b : ascii_bytes("abc")) named.push_back(b);
    named.push_back(0);
    for (const uint8_t b : ascii_bytes("xyz")) named.push_back(b);
    EXPECT_EQ(parse_dzrp_init(named), (InitPayload{2, 0, 5, "abc"}));
    EXPECT_EQ(parse_dzrp_init(Bytes_{2, 0, 5}), (InitPayload{2, 0, 5, ""}));
    EXPECT_EQ(parse_dzrp_init(Bytes_{2, 0}), std::nullopt);
    // 0xFF can't occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The expected literal is
    // split because a hex escape takes in every hex digit that follows, and 'b' is one.
    EXPECT_EQ(parse_dzrp_init(Bytes_{2, 0, 5, 'a', 0xFF, 'b'})->name, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(string_from_nul_terminated(Bytes_{}), "");

    EXPECT_EQ(pack_byte_and_four_words(2, 0x1234, 0, 0, 0xFFFF), (Bytes_{2, 0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(format_dzrp_location(0x00A5, "-"), "$00A5");
    EXPECT_EQ(format_dzrp_location(std::nullopt, "-"), "-");

    // The refusal text is appended, so the status byte already in the buffer has to survive. One
    // status byte, 19 characters and the closing NUL make 21.
    Bytes_ refused{1};
    bank_write_rejected(refused);
    Bytes_ expected{1};
    for (const uint8_t b : ascii_bytes("bank write rejected")) expected.push_back(b);
    expected.push_back(0);
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(refused.size(), 21u);
}

TEST(DzrpFrameReader, CutsFramesWhateverTheChunks) {
    // Nine bytes followed by six, with no separator: the length field alone tells the reader where
    // the second frame begins.
    Bytes_ stream = request_frame(7, kLoopback, ascii_bytes("abc"));
    const Bytes_ second = request_frame(0, kGetRegisters, {});
    stream.insert(stream.end(), second.begin(), second.end());

    // Chunks of 1 split every field, 3 ends exactly on the first header and on the first frame, 5
    // cuts the header before its command byte and later carries the start of the second frame, and
    // the full size delivers both frames in one call.
    for (const size_t chunk : {size_t(1), size_t(3), size_t(5), stream.size()}) {
        DzrpFrameReader reader;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            // The loop moves on by the chunk size whatever was taken, so a short count would lose
            // bytes and make the checks below meaningless; hence the assertion that stops the
            // test.
            ASSERT_EQ(reader.feed(std::span(stream).subspan(at, n)), n) << chunk;
        }
        EXPECT_EQ(reader.take(), (DzrpFrame{7, kLoopback, ascii_bytes("abc")})) << chunk;
        // A frame without payload is complete once its command byte is in and must not wait for
        // more input.
        EXPECT_EQ(reader.take(), (DzrpFrame{0, kGetRegisters, {}})) << chunk;
        EXPECT_EQ(reader.take(), std::nullopt);
        EXPECT_FALSE(reader.in_frame());
    }
}

TEST(DzrpFrameReader, LengthCapAndGrowth) {
    logging::CaptureSink log;
    DzrpFrameReader over;
    const Bytes_ too_long{0x01, 0x00, 0x00, 0x01, 0, kLoopback};  // 0x1000001
    // The length is judged as soon as its four bytes are in, so the sequence and command bytes are
    // left unconsumed.
    EXPECT_EQ(over.feed(too_long), 4u);
    EXPECT_TRUE(over.closed());
    EXPECT_FALSE(over.accepting());
    // Closing is final: a second feed takes nothing, and the log checked next still holds a single
    // warning.
    EXPECT_EQ(over.feed(too_long), 0u);
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"dzrp: payload length 16777217 exceeds cap — closing"});

    // The largest length is served, and its buffer holds only what has arrived.
    DzrpFrameReader largest;
    // The length is 0x01000000, or 16777216, one less than the refused one. Three payload bytes
    // follow the header, which leaves kMaxPayload - 3 still to come.
    const Bytes_ head{0x00, 0x00, 0x00, 0x01, 9, kLoopback, 1, 2, 3};
    EXPECT_EQ(largest.feed(head), head.size());
    // The announced length must not be reserved up front, or a bare header would cost 16 MiB.
    EXPECT_LT(largest.held_bytes(), 4096u);
    EXPECT_TRUE(largest.in_frame());
    const Bytes_ rest(kMaxPayload - 3, 0x5A);
    EXPECT_EQ(largest.feed(rest), rest.size());
    const auto frame = largest.take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->seq, 9);
    EXPECT_EQ(frame->payload.size(), kMaxPayload);
    // Index 2 is the last byte of the first feed and back() the last of the second, so both sides
    // of the join are checked.
    EXPECT_EQ(frame->payload[2], 3);
    EXPECT_EQ(frame->payload.back(), 0x5A);
}

TEST(DzrpFrameReader, HoldsAFewFramesThenTakesNoMore) {
    Bytes_ stream;
    // Two frames more than the queue holds, each carrying its sequence number as payload too.
    for (uint8_t seq = 0; seq < kMaxQueuedFrames + 2; ++seq) {
        const Bytes_ f = request_frame(seq, kLoopback, {seq});
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Four length bytes, sequence, command and one payload byte.
    const size_t frame_bytes = 7;
    DzrpFrameReader reader;
    // A full queue makes the reader stop on a frame boundary and report how far it got. The caller
    // has to keep the rest and offer it again, as the calls below do.
    const size_t used = reader.feed(stream);
    EXPECT_EQ(used, kMaxQueuedFrames * frame_bytes);
    EXPECT_FALSE(reader.accepting());
    EXPECT_EQ(reader.feed(std::span(stream).subspan(used)), 0u);

    EXPECT_EQ(reader.take()->seq, 0);
    EXPECT_TRUE(reader.accepting());
    // One take frees one place, so of the 14 bytes left only the first frame's 7 go in.
    EXPECT_EQ(reader.feed(std::span(stream).subspan(used)), frame_bytes);
    // Frames come out in arrival order, the late one last, directly behind those that were queued
    // before it.
    for (uint8_t seq = 1; seq <= kMaxQueuedFrames; ++seq) EXPECT_EQ(reader.take()->seq, seq);
}

// Short payloads and the commands the server answers itself: the reply, with no request.
TEST(DzrpCommandTable, AnsweredAtOnce) {
    struct Case {
        uint8_t command;
        Bytes_ payload;
        Bytes_ reply;  // reply payload
    };
    const Bytes_ refused_bank = [] {
        Bytes_ b{1};
        bank_write_rejected(b);
        return b;
    }();
    // Most rows are one field short: a register number with half of its word, or four of the five
    // bytes for READ_MEM. The reply then takes the command's own failure form: 1 for a slot, 0xFF
    // for a port, id 0 for a breakpoint, a status and an empty text for a bank, or nothing.
    // Loopback is complete and returns its payload, and the bare numbers at the end stand for
    // commands the table does not know.
    const Case cases[] = {
        {kSetRegister, {15, 0x34}, {}},
        {kWriteBank, {}, {1, 0}},
        {kReadMem, {0, 0, 0x40, 1}, {}},
        {kWriteMem, {0, 0}, {}},
        {kSetSlot, {3}, {1}},
        {kGetTbblueReg, {}, {0}},
        {kSetBorder, {}, {}},
        {kLoopback, {0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
        {kGetSprites, {0}, {}},
        {kGetSpritePatterns, {0}, {}},
        {kReadPort, {0xFE}, {0xFF}},
        {kWritePort, {0xFE, 0}, {}},
        {kInterruptOnOff, {}, {}},
        {kAddBreakpoint, {0x00}, {0, 0}},
        {kRemoveBreakpoint, {1}, {}},
        {kAddWatchpoint, {0, 0x80, 1}, {1}},
        {kRemoveWatchpoint, {}, {1}},
        {kReadBankMem, {10, 0, 0, 1}, {}},
        {kWriteBankMem, {10, 0}, bank_mem_refusal("WRITE_BANK_MEM needs a bank and an offset")},
        {0, {}, {}},
        {13, {}, {}},
        {14, {1, 2}, {}},
        {27, {}, {}},
        {44, {}, {}},
        {255, {}, {}},
    };
    // The sink has to exist before the loop, since the warnings counted afterwards are raised
    // inside it.
    logging::CaptureSink log;
    for (const Case& c : cases) {
        const DzrpStep step = handle_frame(DzrpFrame{0x42, c.command, c.payload});
        EXPECT_FALSE(step.request) << int(c.command);
        EXPECT_FALSE(step.awaits_answer) << int(c.command);
        // The reply carries the request's sequence number, and false means that the connection
        // stays open even after a malformed or unknown command.
        EXPECT_EQ(step.now, (DzrpOutput{reply_frame(0x42, c.reply), false})) << int(c.command);
    }
    const auto warnings = log.messages(logging::Level::Warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "dzrp: command 13 not implemented — empty reply"), 1);
    // Two warnings, one for adding and one for removing a watchpoint. The number 13 occurs in one
    // row and so warns once.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "dzrp: watchpoints are not supported on this remote type — refusing"),
              2);
    // The loop builds its expectations with reply_frame, so this spells out one frame by hand. The
    // length is 4 for three payload bytes because it includes the sequence byte.
    EXPECT_EQ(reply_frame(5, ascii_bytes("abc")), (Bytes_{4, 0, 0, 0, 5, 0x61, 0x62, 0x63}));
}

// The bitmap a 2.2 client asks for first: every command the server carries out, and
// neither the refused watchpoint commands nor the numbers it does not know.
TEST(DzrpCommandTable, SupportedCommandsAreTheOnesCarriedOut) {
    const DzrpStep step = handle_frame(DzrpFrame{7, kGetSupportedCommands, {}});
    EXPECT_FALSE(step.request);
    // Five bytes of reply header, made of the length and the sequence, then 256 command bits in 32
    // bytes. The assertion guards the indexing below.
    ASSERT_EQ(step.now.bytes.size(), 5u + 32u);
    const Bytes_ bits(step.now.bytes.begin() + 5, step.now.bytes.end());
    std::vector<int> marked;
    // Command n sits in byte n / 8 at bit n % 8, lowest bit first: command 26 is bit 2 of byte 3.
    for (int n = 0; n < 256; ++n)
        if (bits[size_t(n / 8)] >> (n % 8) & 1) marked.push_back(n);
    // Written as plain numbers, so a command added to the bitmap has to be added here as well.
    std::vector<int> expected;
    for (int n = 1; n <= 12; ++n) expected.push_back(n);
    for (int n = 15; n <= 26; ++n) expected.push_back(n);
    expected.insert(expected.end(), {40, 41});
    EXPECT_EQ(marked, expected);
    // What is marked is served: none of them falls to "not implemented".
    logging::CaptureSink log(logging::Level::Warn);
    // Sixteen bytes are more than the longest fixed block used in these tests, the 11 of CONTINUE,
    // so a short payload should not be what raises a warning.
    for (const int n : marked) (void)handle_frame(DzrpFrame{1, uint8_t(n), Bytes_(16, 1)});
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

TEST(DzrpCommandTable, RequestsForTheEmulationThread) {
    // Address 0xC123, then a byte sent one higher than the value it means: 4 becomes 3, and 0 or a
    // missing byte means no value. The condition runs to the NUL, and the 'x' behind it is
    // ignored.
    Bytes_ bp_payload{0x23, 0xC1, 4};
    for (const uint8_t b : ascii_bytes("a == 5")) bp_payload.push_back(b);
    bp_payload.push_back(0);
    bp_payload.push_back('x');
    struct Case {
        uint8_t command;
        Bytes_ payload;
        DzrpRequest request;
    };
    // Words and ports are read low byte first, so 0x3B, 0x24 is port 0x243B. The memory commands
    // skip their first byte. Surplus bytes after a fixed block are dropped, as with the 9 ending
    // READ_BANK_MEM, but in a write they are the data, and an empty write is still a valid
    // request. A cut CONTINUE is not refused: it goes on with default values.
    const Case cases[] = {
        {kInit, {2, 1, 0, 'c', 0}, Init{}},
        {kInit, {}, Init{}},
        {kGetRegisters, {9}, GetRegisters{}},
        {kSetRegister, {15, 0x34, 0x12, 9}, SetRegister{15, 0x1234}},
        {kWriteBank, {3}, WriteBank{3, {}}},
        {kWriteBank, {3, 1, 2}, WriteBank{3, {1, 2}}},
        {kContinue, {1, 0x38, 0, 0, 0, 0, 1, 0, 0, 0, 0}, Continue{1, 0, 0, 0x0038, std::nullopt}},
        {kContinue, {1, 0x38}, Continue{}},
        {kPause, {}, Pause{}},
        {kReadMem, {0, 0x00, 0x40, 0x10, 0x00}, ReadMem{0x4000, 16}},
        {kWriteMem, {0, 0x00, 0x80}, WriteMem{0x8000, {}}},
        {kWriteMem, {0, 0x00, 0x80, 7, 8}, WriteMem{0x8000, {7, 8}}},
        {kSetSlot, {7, 0x10}, SetSlot{7, 0x10}},
        {kGetTbblueReg, {0x50}, GetTbblueReg{0x50}},
        {kSetBorder, {0xFA}, SetBorder{0xFA}},
        {kGetSpritesPalette, {}, GetSpritesPalette{}},
        {kGetSpritesClipWindowAndControl, {}, GetSpritesClipWindow{}},
        {kGetSprites, {2, 3}, GetSprites{2, 3}},
        {kGetSpritePatterns, {1, 63}, GetSpritePatterns{1, 63}},
        {kReadPort, {0x3B, 0x24}, PortRead{0x243B}},
        {kWritePort, {0xFE, 0x00, 2}, PortWrite{0x00FE, 2}},
        {kExecAsm, {0x3E, 5}, ExecAsm{{0x3E, 5}}},
        {kExecAsm, {}, ExecAsm{}},
        {kInterruptOnOff, {2}, InterruptOnOff{true}},
        {kInterruptOnOff, {0}, InterruptOnOff{false}},
        {kAddBreakpoint, {0x00, 0x80}, AddBreakpoint{0x8000, std::nullopt, ""}},
        {kAddBreakpoint, {0x00, 0x80, 0}, AddBreakpoint{0x8000, std::nullopt, ""}},
        {kAddBreakpoint, bp_payload, AddBreakpoint{0xC123, 3, "a == 5"}},
        {kRemoveBreakpoint, {5, 1}, RemoveBreakpoint{0x0105}},
        {kReadBankMem, {10, 0x00, 0x1F, 0x00, 0x01, 9}, ReadBankMem{10, 0x1F00, 0x100}},
        {kWriteBankMem, {4, 0x34, 0x12}, WriteBankMem{4, 0x1234, {}}},
        {kWriteBankMem, {4, 0x34, 0x12, 7, 8}, WriteBankMem{4, 0x1234, {7, 8}}},
    };
    for (const Case& c : cases) {
        DzrpStep step = handle_frame(DzrpFrame{1, c.command, c.payload});
        EXPECT_TRUE(step.awaits_answer) << int(c.command);
        EXPECT_EQ(step.request, std::optional<DzrpRequest>(c.request)) << int(c.command);
        // Nothing is sent yet: the reply has to wait for the emulation side and is then made by
        // answer_frame. Sending here as well would answer the same sequence number twice.
        EXPECT_TRUE(step.now.bytes.empty()) << int(c.command);
    }

    // CLOSE goes to the emulation side without a reply channel and is answered at once.
    const DzrpStep close = handle_frame(DzrpFrame{3, kClose, {}});
    EXPECT_EQ(close.request, std::optional<DzrpRequest>(Close{}));
    EXPECT_FALSE(close.awaits_answer);
    // The length 1 covers the sequence byte alone, and true ends the connection once the reply is
    // out.
    EXPECT_EQ(close.now, (DzrpOutput{Bytes_{1, 0, 0, 0, 3}, true}));
}

TEST(DzrpCommandTable, LogsWhatTheClientSaid) {
    logging::CaptureSink log;
    handle_frame(DzrpFrame{1, kInit, {2, 1, 0, 'd', 'b', 'g', 0}});
    // A short INIT is logged but still accepted, as the request table above shows with an empty
    // payload.
    handle_frame(DzrpFrame{1, kInit, {2}});
    // The second breakpoint's enable byte is 0, so it prints as a dash; the range is printed
    // although no check on the mode is visible in the line.
    handle_frame(DzrpFrame{1, kContinue, {1, 0x38, 0, 0, 0, 0, 1, 0x00, 0x80, 0xFF, 0x80}});
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "dzrp: client 'dbg' speaks DZRP 2.1.0",
                                  "dzrp: CMD_INIT payload too short for a version triple",
                                  "dzrp: CONTINUE bp1=$0038 bp2=- mode=1 range=(8000, 80FF) (payload 11 bytes)",
                              }));
}

TEST(DzrpReplies, FromAnswers) {
    struct Case {
        uint8_t command;
        DzrpAnswer answer;
        Bytes_ reply;
    };
    Bytes_ rejected{1};
    bank_write_rejected(rejected);
    // The same answer type is encoded by command: Flag{true} is 0 for a slot but 0, 0 for a bank,
    // where the second byte ends an empty text. Ids go low byte first, so 0x0102 is sent as 2, 1.
    const Case cases[] = {
        {kInit, Bytes{{0, 2, 1, 0, 2, 'K', 0}}, {0, 2, 1, 0, 2, 'K', 0}},
        {kGetRegisters, Bytes{Bytes_(29, 7)}, Bytes_(29, 7)},
        {kSetRegister, Ack{}, {}},
        {kReadMem, Bytes{{0xF3, 0xAF}}, {0xF3, 0xAF}},
        {kGetTbblueReg, Byte{0x0A}, {0x0A}},
        {kReadPort, Byte{0xBF}, {0xBF}},
        {kSetSlot, Flag{true}, {0}},
        {kSetSlot, Flag{false}, {1}},
        {kWriteBank, Flag{true}, {0, 0}},
        {kWriteBank, Flag{false}, rejected},
        {kAddBreakpoint, Id{0x0102}, {0x02, 0x01}},
        {kAddBreakpoint, Id{0}, {0, 0}},
        {kGetSpritesClipWindowAndControl, Bytes{{1, 2, 3, 4, 5}}, {1, 2, 3, 4, 5}},
        {kExecAsm, Bytes{pack_byte_and_four_words(0, 0x0500, 0x1234, 0, 0)}, {0, 0, 5, 0x34, 0x12, 0, 0, 0, 0}},
        {kContinue, Ack{}, {}},
        {kReadBankMem, Bytes{{9, 8, 7}}, {9, 8, 7}},
        {kWriteBankMem, Bytes{{0}}, {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer_frame(6, c.command, c.answer), (DzrpOutput{reply_frame(6, c.reply), false})) << int(c.command);
}

// No answer: a fallback reply for the commands that only look or have a failure form,
// an empty reply and the end of the connection for the others. An answer of the wrong
// kind counts as none.
TEST(DzrpReplies, WithoutAnAnswer) {
    Bytes_ rejected{1};
    bank_write_rejected(rejected);
    struct Case {
        uint8_t command;
        Bytes_ reply;
        bool end;
    };
    // Fallbacks with a fixed layout keep their full size: five zeros for the clip window, and for
    // EXEC_ASM status 2 followed by four zero words. READ_PORT ends the connection although it
    // only reads.
    const Case cases[] = {
        {kInit, {}, true},
        {kGetRegisters, {}, false},
        {kSetRegister, {}, true},
        {kWriteBank, rejected, false},
        {kContinue, {}, true},
        {kPause, {}, true},
        {kReadMem, {}, false},
        {kWriteMem, {}, true},
        {kSetSlot, {1}, false},
        {kGetTbblueReg, {0}, false},
        {kSetBorder, {}, true},
        {kGetSpritesPalette, Bytes_(512, 0), false},
        {kGetSpritesClipWindowAndControl, Bytes_(5, 0), false},
        {kGetSprites, {}, false},
        {kGetSpritePatterns, {}, false},
        {kReadPort, {}, true},
        {kWritePort, {}, true},
        {kExecAsm, {2, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {kInterruptOnOff, {}, true},
        {kAddBreakpoint, {0, 0}, false},
        {kRemoveBreakpoint, {}, true},
        {kReadBankMem, {}, false},
        {kWriteBankMem, rejected, false},
    };
    for (const Case& c : cases) {
        const DzrpOutput expected{reply_frame(9, c.reply), c.end};
        EXPECT_EQ(answer_frame(9, c.command, std::nullopt), expected) << int(c.command);
        // An Id suits ADD_BREAKPOINT alone. For the other commands it has to lead to the same end
        // flag as no answer at all.
        EXPECT_EQ(answer_frame(9, c.command, Id{7}).end, c.command != kAddBreakpoint && c.end) << int(c.command);
    }
}

// A refusal for control: the notice, then the command's failure reply, and the
// connection stays open even where a dropped request would have ended it.
TEST(DzrpReplies, RefusedForControl) {
    const DzrpNotification notice{"control held by hdp", 0x8000, kNoStop, 0};
    const Bytes_ notice_bytes = notification_frame(notice);
    struct Case {
        uint8_t command;
        Bytes_ reply;
    };
    // INIT and READ_PORT differ from the dropped case: here they get 1 and 0xFF instead of an
    // empty reply and a closed connection.
    const Case cases[] = {
        {kInit, {1}},        {kSetRegister, {}}, {kContinue, {}},       {kSetSlot, {1}},
        {kReadPort, {0xFF}}, {kWriteMem, {}},    {kAddBreakpoint, {0, 0}}, {kExecAsm, {2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Notice and reply leave in one output, the notice first, so the client has the reason
        // before the failure.
        Bytes_ expected = notice_bytes;
        const Bytes_ reply = reply_frame(4, c.reply);
        expected.insert(expected.end(), reply.begin(), reply.end());
        EXPECT_EQ(answer_frame(4, c.command, Refused{notice}), (DzrpOutput{expected, false})) << int(c.command);
    }
}

TEST(DzrpReplies, NotificationFrame) {
    // The length 14 is the zero sequence byte, a 1, the reason, two address bytes, one more byte,
    // seven characters and the NUL. The reason goes out ahead of the address although the struct
    // holds them the other way round.
    Bytes_ expected{14, 0, 0, 0, 0, 1, 2, 0x38, 0x00, 5};
    for (const uint8_t b : ascii_bytes("break 1")) expected.push_back(b);
    expected.push_back(0);
    EXPECT_EQ(notification_frame(DzrpNotification{"break 1", 0x0038, 2, 5}), expected);
    // An empty text still sends its NUL, which gives the smallest length, 7.
    EXPECT_EQ(notification_frame(DzrpNotification{"", 0xABCD, 255, 0}), (Bytes_{7, 0, 0, 0, 0, 1, 255, 0xCD, 0xAB, 0, 0}));
}

}  // namespace
}  // namespace korvale::debugger::dzrp
