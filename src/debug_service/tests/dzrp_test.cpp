// The DZRP commands on the emulation thread: answers byte for byte on the fake, the
// control check, the refusals of indexes past the machine's tables, and EXEC_ASM on
// real models.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/dzrp/frames.hpp"
#include "debug_service/dzrp/handle.hpp"
#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "machines/spectrum16k.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::debug_service::dzrp {
namespace {

namespace d = debugger::dzrp;
namespace reg = debugger::reg;
using Bytes = std::vector<uint8_t>;

// The fake machine's rig with a notification channel of its own. The listener subscribes while the
// rig is being built, so it is in place before the first request. It must stay declared below
// `events`, because members are initialised in the order of their declaration.
struct Rig : testing::HdpRig {
    DzrpNotificationSender events{64};
    base::BroadcastReceiver<d::DzrpNotification> listener = events.subscribe();
    std::vector<d::DzrpNotification> heard_so_far;
    // Every notification published so far.
    const std::vector<d::DzrpNotification>& heard() {
        // Takes what is waiting and stops at the first receive that gives no notification. The
        // list is kept between calls, so a second call returns the earlier notifications too and
        // not just the new ones.
        for (;;) {
            auto item = listener.try_recv();
            const auto* n = std::get_if<d::DzrpNotification>(&item);
            if (!n) break;
            heard_so_far.push_back(*n);
        }
        return heard_so_far;
    }

    // The outer optional is part of what is tested: CLOSE gives no answer at all, which differs
    // from an Ack.
    std::optional<DzrpAnswer> ask(DzrpRequest request) { return handle(ctx, events, std::move(request)); }
    Bytes bytes(DzrpRequest request) {
        const auto answer = ask(std::move(request));
        const auto* b = answer ? std::get_if<d::Bytes>(&*answer) : nullptr;
        // The single byte 0xEE marks an answer that is missing or of another type. An empty result
        // would not do, because a refused table read is expected to be exactly that.
        return b ? b->bytes : Bytes{0xEE};
    }
    uint16_t r(debugger::RegisterId id) const { return machine.access.regs[id]; }
};

// The reply to INIT for one machine type. The loop runs over a string_view, which leaves out the
// literal's terminator, so the closing zero byte is added by hand.
Bytes init_reply(uint8_t type) {
    Bytes out{0, 2, 2, 0, type};
    for (const char c : std::string_view("Korvale ZX Spectrum Next Emulator v1.0.0")) out.push_back(uint8_t(c));
    out.push_back(0);
    return out;
}

// Goes through the models and the type number each one reports; the 128K, the +2A and the +3 share
// type 3. Each pass needs a new rig because INIT leaves the machine paused and armed, and that
// would hide a later INIT that did neither.
TEST(DzrpCommands, InitAnswersThenPausesAndArms) {
    struct Case {
        machines::MachineKind kind;
        uint8_t type;
    };
    using K = machines::MachineKind;
    for (const Case c : {Case{K::Spectrum16K, 1}, Case{K::Spectrum48K, 2}, Case{K::Spectrum128K, 3},
                         Case{K::SpectrumPlus2A, 3}, Case{K::SpectrumPlus3, 3}, Case{K::SpectrumNext, 4}}) {
        Rig rig;
        rig.machine.model = c.kind;
        // Starts disarmed, so that finding it armed afterwards proves INIT did it.
        rig.machine.armed = false;
        EXPECT_EQ(rig.bytes(d::Init{}), init_reply(c.type)) << int(c.type);
        EXPECT_TRUE(rig.session.paused);
        EXPECT_EQ(rig.session.stop_reason, "pause");
        EXPECT_TRUE(rig.machine.armed);
    }
}

// Builds the expected block by hand. Twelve register words take 24 bytes and four single bytes
// follow, which makes 28. Then come the slot count and one byte a slot: 29 bytes for the 16K, 31
// for the 48K and 37 for the Next.
TEST(DzrpCommands, RegisterBlock) {
    Rig rig;
    const uint16_t values[] = {0x8000, 0xFF00, 0x1122, 0x3344, 0x5566, 0x7788, 0x99AA, 0xBBCC,
                               0x0102, 0x0304, 0x0506, 0x0708};
    const debugger::RegisterId ids[] = {reg::PC, reg::SP, reg::AF, reg::BC, reg::DE, reg::HL,
                                        reg::IX, reg::IY, reg::AF2, reg::BC2, reg::DE2, reg::HL2};
    for (size_t k = 0; k < 12; ++k) rig.machine.access.set_reg(ids[k], values[k]);
    rig.machine.access.set_reg(reg::I, 0x3F);
    rig.machine.access.set_reg(reg::R, 0x05);
    rig.machine.access.set_reg(reg::IM, 1);
    Bytes expected;
    // Low byte first, so PC 0x8000 is sent as 00 80.
    for (const uint16_t v : values) expected.push_back(uint8_t(v)), expected.push_back(uint8_t(v >> 8));
    expected.insert(expected.end(), {0x05, 0x3F, 1, 0});
    // Kept without the slot part, so that the 16K case can add its own.
    const Bytes registers = expected;
    // The 48K's two slots, ROM and RAM; the 16K has none.
    expected.insert(expected.end(), {2, 0, 1});
    EXPECT_EQ(rig.bytes(d::GetRegisters{}), expected);
    rig.machine.model = machines::MachineKind::Spectrum16K;
    expected = registers;
    expected.push_back(0);
    EXPECT_EQ(rig.bytes(d::GetRegisters{}), expected);

    // At this point the last expected byte is the 16K's slot count of 0. It becomes 8, and the
    // Next's eight pages follow, with 0xFF for the two ROM slots.
    rig.machine.become_next();
    expected.back() = 8;
    expected.insert(expected.end(), {0xFF, 0xFF, 10, 11, 4, 5, 0, 1});
    EXPECT_EQ(rig.bytes(d::GetRegisters{}).size(), 37u);
    EXPECT_EQ(rig.bytes(d::GetRegisters{}), expected);
}

// Numbers 0 to 11 write a whole pair. From 14 on a number names a single byte and only the low
// half of the value is used: 15 with 0x1234 puts 0x34 in the high byte of AF, so 0xAABB becomes
// 0x34BB. An even number from 14 to 32 is the low byte of its pair, the odd one after it the high
// byte.
TEST(DzrpCommands, SetRegisterNumbering) {
    struct Case {
        uint8_t number;
        uint16_t value;
        debugger::RegisterId id;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 0x1234, reg::PC, 0x1234},   {11, 0xBEEF, reg::HL2, 0xBEEF}, {14, 0x12FF, reg::AF, 0xAAFF},
        {15, 0x1234, reg::AF, 0x34BB},  {16, 0x0077, reg::BC, 0xCC77},  {17, 0x0077, reg::BC, 0x77DD},
        {22, 0x0042, reg::IX, 0x1142},  {25, 0x0042, reg::IY, 0x4222},  {27, 0x0001, reg::AF2, 0x01BB},
        {33, 0x0009, reg::HL2, 0x09DD}, {34, 0x0081, reg::R, 0x81},     {35, 0x00C0, reg::I, 0xC0},
        {13, 2, reg::IM, 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The two halves of each pair start out different, so a write to the wrong half, or one
        // that wipes the other half, shows in the result.
        for (const auto pair : {reg::AF, reg::BC, reg::DE, reg::HL, reg::IX, reg::IY, reg::AF2, reg::BC2, reg::DE2,
                                reg::HL2})
            rig.machine.access.set_reg(pair, pair == reg::IX || pair == reg::IY ? 0x1122 : 0xAABB);
        rig.machine.access.set_reg(reg::BC, 0xCCDD);
        rig.machine.access.set_reg(reg::HL2, 0xCCDD);
        EXPECT_EQ(rig.ask(d::SetRegister{c.number, c.value}), DzrpAnswer(d::Ack{})) << int(c.number);
        EXPECT_EQ(rig.r(c.id), c.expected) << int(c.number);
    }

    Rig rig;
    EXPECT_EQ(rig.ask(d::SetRegister{12, 0x3F05}), DzrpAnswer(d::Ack{}));
    EXPECT_EQ(rig.r(reg::I), 0x3F);
    EXPECT_EQ(rig.r(reg::R), 0x05);

    // Unassigned numbers and interrupt modes above 2 change nothing.
    logging::CaptureSink log;
    // Cleared first, so that an empty record afterwards shows that neither request reached the
    // machine. Both are still acknowledged; only the log tells of the refusal.
    rig.machine.calls.clear();
    EXPECT_EQ(rig.ask(d::SetRegister{40, 1}), DzrpAnswer(d::Ack{}));
    EXPECT_EQ(rig.ask(d::SetRegister{13, 3}), DzrpAnswer(d::Ack{}));
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_EQ(log.messages(logging::Level::Warn),
              (std::vector<std::string>{"dzrp: SET_REGISTER index 40 is not assigned",
                                        "dzrp: SET_REGISTER 13 refused: interrupt mode 3 is not 0, 1 or 2"}));
}

// The first field of Continue is the step mode: 0 runs, 1 steps over, 2 steps out. The last two
// are optional addresses for temporary breakpoints. Each block has its own rig, because a continue
// leaves breakpoints and a running machine behind.
TEST(DzrpCommands, ContinueModes) {
    // Run with two temporary breakpoints.
    {
        Rig rig;
        rig.session.pause();
        rig.machine.armed = false;
        EXPECT_EQ(rig.ask(d::Continue{0, 0, 0, 0x0038, 0x8000}), DzrpAnswer(d::Ack{}));
        // The fake numbers breakpoints from 1 in the order they are added, so the ids also show
        // that the first address was set first.
        EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(0x0038));
        EXPECT_EQ(rig.machine.breakpoints.at(2), debugger::pc_spec(0x8000));
        EXPECT_EQ(rig.session.temporary_breakpoints, (std::unordered_set<uint16_t>{1, 2}));
        EXPECT_TRUE(rig.machine.armed);
        EXPECT_FALSE(rig.session.paused);
        EXPECT_EQ(rig.session.stop_reason, "");
        // A later run does not stop at the first one's leftovers.
        rig.ask(d::Pause{});
        EXPECT_TRUE(rig.machine.breakpoints.empty());
    }
    // Step over a call and a DJNZ: a temporary breakpoint after it, and the machine runs.
    for (const auto& [bytes, text, after] : {std::tuple{Bytes{0xCD, 0x00, 0x90}, "CALL $9000", 0x8003},
                                             std::tuple{Bytes{0x10, 0xFE}, "DJNZ $8000", 0x8002}}) {
        Rig rig;
        rig.session.pause();
        rig.machine.access.set_reg(reg::PC, 0x8000);
        // step_over_target recognises the instruction by its listed text but takes its length from
        // the bytes in memory, so both have to be set up. CD 00 90 is three bytes long and leads
        // to 0x8003; 10 FE is two and leads to 0x8002.
        std::copy(bytes.begin(), bytes.end(), rig.machine.access.memory.begin() + 0x8000);
        rig.machine.listing[0x8000] = {0x8000, "", text};
        EXPECT_EQ(rig.ask(d::Continue{1, 0, 0, std::nullopt, std::nullopt}), DzrpAnswer(d::Ack{})) << text;
        EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(uint16_t(after))) << text;
        EXPECT_TRUE(rig.session.temporary_breakpoints.contains(1)) << text;
        EXPECT_FALSE(rig.session.paused) << text;
        // Nothing is announced, because the machine has only started to run. The single step in
        // the next block is over at once and does announce itself.
        EXPECT_TRUE(rig.heard().empty()) << text;
    }
    // Step over anything else: one instruction, still paused, and "step".
    {
        Rig rig;
        rig.session.pause();
        rig.machine.access.set_reg(reg::PC, 0x8000);
        // The text alone is enough here: LD A,B is not stepped over, so its length is never
        // measured. The fake's step moves PC on by one, to the 0x8001 announced below.
        rig.machine.listing[0x8000] = {0x8000, "78", "LD A,B"};
        EXPECT_EQ(rig.ask(d::Continue{1, 0, 0, std::nullopt, std::nullopt}), DzrpAnswer(d::Ack{}));
        EXPECT_EQ(rig.machine.steps, 1u);
        EXPECT_TRUE(rig.session.paused);
        EXPECT_EQ(rig.heard(), (std::vector<d::DzrpNotification>{{"step", 0x8001, 0, 0}}));
    }
    // Step out: to the innermost return address, or nowhere and a message.
    {
        Rig rig;
        rig.session.pause();
        // With no return address known there is nowhere to run to, so the machine has to stay
        // paused.
        EXPECT_EQ(rig.ask(d::Continue{2, 0, 0, std::nullopt, std::nullopt}), DzrpAnswer(d::Ack{}));
        EXPECT_TRUE(rig.session.paused);
        EXPECT_EQ(rig.heard(), (std::vector<d::DzrpNotification>{{"call stack empty", 0, 255, 0}}));
        // The innermost return address comes first, so the breakpoint belongs at 0x8123 and not at
        // 0x9000.
        rig.machine.traces.stack = {0x8123, 0x9000};
        rig.ask(d::Continue{2, 0, 0, std::nullopt, std::nullopt});
        EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(0x8123));
        EXPECT_FALSE(rig.session.paused);
    }
    // An unknown mode resumes, with a warning.
    {
        Rig rig;
        rig.session.pause();
        logging::CaptureSink log;
        rig.ask(d::Continue{7, 0, 0, std::nullopt, std::nullopt});
        EXPECT_FALSE(rig.session.paused);
        EXPECT_EQ(log.messages(logging::Level::Warn),
                  std::vector<std::string>{"dzrp: CONTINUE step mode 7 unknown — continuing"});
    }
}

TEST(DzrpCommands, PauseAnnounces) {
    Rig rig;
    rig.machine.become_next();
    rig.machine.access.set_reg(reg::PC, 0x4123);  // slot 2: page 10
    EXPECT_EQ(rig.ask(d::Pause{}), DzrpAnswer(d::Ack{}));
    EXPECT_TRUE(rig.session.paused);
    EXPECT_EQ(rig.session.stop_reason, "pause");
    // The last number is the page plus one: 0x4123 lies in slot 2, which holds page 10, so 11 is
    // announced.
    EXPECT_EQ(rig.heard(), (std::vector<d::DzrpNotification>{{"pause", 0x4123, 1, 11}}));
}

TEST(DzrpCommands, Breakpoints) {
    Rig rig;
    rig.machine.become_next();  // its page bytes are 8 KiB pages as they stand
    // Disarmed first, so that the check below shows that adding a breakpoint arms the machine.
    rig.machine.armed = false;
    EXPECT_EQ(rig.ask(d::AddBreakpoint{0x8000, std::nullopt, ""}), DzrpAnswer(d::Id{1}));
    EXPECT_EQ(rig.machine.breakpoints.at(1), debugger::pc_spec(0x8000));
    EXPECT_TRUE(rig.machine.armed);
    EXPECT_EQ(rig.session.descriptions.at(1).label, "dzrp pc 8000");
    EXPECT_FALSE(rig.session.conditions.contains(1));

    EXPECT_EQ(rig.ask(d::AddBreakpoint{0xC123, 3, "a == 5"}), DzrpAnswer(d::Id{2}));
    // A breakpoint with a bank keeps only the offset within the 8 KiB page: 0xC123 & 0x1FFF is
    // 0x0123. Its label still shows the address as the client sent it.
    EXPECT_EQ(rig.machine.breakpoints.at(2), debugger::paged_pc_spec(3, 0x0123));
    EXPECT_TRUE(rig.session.conditions.contains(2));
    EXPECT_EQ(rig.session.descriptions.at(2).label, "dzrp pc C123");

    // A condition that does not compile sets nothing: id 0, the client's sign of failure.
    logging::CaptureSink log;
    EXPECT_EQ(rig.ask(d::AddBreakpoint{0x8000, std::nullopt, "a =="}), DzrpAnswer(d::Id{0}));
    // Still the two from before: the refused request left no breakpoint behind.
    EXPECT_EQ(rig.machine.breakpoints.size(), 2u);
    const auto warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    // Only the start is compared, which leaves the wording of the condition parser's own message
    // free to change.
    EXPECT_TRUE(warnings[0].starts_with("dzrp: breakpoint at $8000 not set: condition a == not understood ("))
        << warnings[0];

    // Put into the temporary set by hand, so that removal can be seen to clear that table along
    // with the others. Removing id 99, which was never given out, is acknowledged just the same.
    rig.session.temporary_breakpoints.insert(2);
    EXPECT_EQ(rig.ask(d::RemoveBreakpoint{2}), DzrpAnswer(d::Ack{}));
    EXPECT_EQ(rig.ask(d::RemoveBreakpoint{99}), DzrpAnswer(d::Ack{}));
    EXPECT_FALSE(rig.machine.breakpoints.contains(2));
    EXPECT_FALSE(rig.session.conditions.contains(2));
    EXPECT_FALSE(rig.session.descriptions.contains(2));
    EXPECT_FALSE(rig.session.temporary_breakpoints.contains(2));
}

// Runs the same kinds of request first on a classic model and then on the Next. The order matters,
// because become_next changes the rig for the rest of the test.
TEST(DzrpCommands, MemoryPortsAndTheNextsTables) {
    Rig rig;
    rig.machine.access.memory[0x4000] = 0xAB, rig.machine.access.memory[0x4001] = 0xCD;
    EXPECT_EQ(rig.bytes(d::ReadMem{0x4000, 2}), (Bytes{0xAB, 0xCD}));
    // The second byte wraps round from 0xFFFF to 0x0000.
    EXPECT_EQ(rig.ask(d::WriteMem{0xFFFF, {1, 2}}), DzrpAnswer(d::Ack{}));
    EXPECT_EQ(rig.machine.access.memory[0xFFFF], 1);
    EXPECT_EQ(rig.machine.access.memory[0x0000], 2);
    EXPECT_EQ(rig.ask(d::InterruptOnOff{true}), DzrpAnswer(d::Ack{}));
    EXPECT_EQ(rig.r(reg::IFF1), 1);
    EXPECT_EQ(rig.r(reg::IFF2), 1);
    // The classic models' answers for what only the Next has.
    EXPECT_EQ(rig.ask(d::PortRead{0x243B}), DzrpAnswer(d::Byte{0xFF}));
    EXPECT_EQ(rig.ask(d::SetSlot{0, 0x10}), DzrpAnswer(d::Flag{false}));
    // The table reads keep their full length and are filled with zeros: two sprites of five bytes
    // make ten.
    EXPECT_EQ(rig.bytes(d::GetSprites{0, 2}), Bytes(10, 0));
    EXPECT_EQ(rig.bytes(d::GetSpritesPalette{}), Bytes(512, 0));
    EXPECT_EQ(rig.bytes(d::GetSpritesClipWindow{}), Bytes(5, 0));
    EXPECT_EQ(rig.ask(d::GetTbblueReg{0x50}), DzrpAnswer(d::Byte{0xFF}));

    rig.machine.become_next();
    // Register 0x52 belongs to slot 2, which holds page 10 on the fake Next.
    EXPECT_EQ(rig.ask(d::GetTbblueReg{0x52}), DzrpAnswer(d::Byte{10}));
    EXPECT_EQ(rig.ask(d::WriteBank{3, Bytes(0x2000, 0x77)}), DzrpAnswer(d::Flag{true}));
    // Looks at the last byte of the bank, 0x6000 + 0x1FFF = 0x7FFF, to show that the whole block
    // was written.
    EXPECT_EQ(rig.machine.access.physical[3 * 0x2000 + 0x1FFF], 0x77);
    // The last valid index with a count of one: 127 + 1 is exactly 128 sprites, and 63 + 1 below
    // exactly 64 patterns.
    EXPECT_EQ(rig.bytes(d::GetSprites{127, 1}).size(), 5u);
    EXPECT_EQ(rig.bytes(d::GetSpritePatterns{63, 1}).size(), 256u);

    // Indexes past the tables are refused with each command's failure form.
    logging::CaptureSink log;
    rig.machine.calls.clear();
    // A bank is written only as a whole block of 8192 bytes. 8000 is too short, 0x2001 is one byte
    // too many, and an empty block is refused too.
    EXPECT_EQ(rig.ask(d::WriteBank{3, Bytes(8000, 1)}), DzrpAnswer(d::Flag{false}));
    EXPECT_EQ(rig.ask(d::WriteBank{3, Bytes(0x2001, 1)}), DzrpAnswer(d::Flag{false}));
    EXPECT_EQ(rig.ask(d::WriteBank{3, {}}), DzrpAnswer(d::Flag{false}));
    EXPECT_EQ(rig.ask(d::SetSlot{8, 0x10}), DzrpAnswer(d::Flag{false}));
    // 120 + 10 is 130, past the 128 sprites. The next request adds up to 510, which no longer fits
    // in a byte, and 60 + 5 is one past the 64 patterns.
    EXPECT_EQ(rig.bytes(d::GetSprites{120, 10}), Bytes{});
    EXPECT_EQ(rig.bytes(d::GetSprites{255, 255}), Bytes{});
    EXPECT_EQ(rig.bytes(d::GetSpritePatterns{60, 5}), Bytes{});
    // The refusals come before any access, so the machine has recorded no call.
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_EQ(log.messages(logging::Level::Warn),
              (std::vector<std::string>{"dzrp: WRITE_BANK 3 rejected (8000 bytes)",
                                        "dzrp: WRITE_BANK 3 rejected (8193 bytes)",
                                        "dzrp: WRITE_BANK 3 rejected (0 bytes)",
                                        "dzrp: SET_SLOT 8 := 0x10 rejected (no Next-style MMU?)",
                                        "dzrp: GET_SPRITES 120 + 10 runs past the 128 sprites",
                                        "dzrp: GET_SPRITES 255 + 255 runs past the 128 sprites",
                                        "dzrp: GET_SPRITE_PATTERNS 60 + 5 runs past the 64 patterns"}));
}

// Covers who may do what while another protocol holds control. Requests that change the machine
// are refused, and so is a port read, while memory and register reads are served.
TEST(DzrpCommands, ControlHeldByAnother) {
    Rig rig;
    ASSERT_TRUE(rig.session.control.acquire("hdp"));
    // PC is set because the refusal reports it, and the byte at 0x8000 because it is read back
    // further down.
    rig.machine.access.set_reg(reg::PC, 0x8000);
    rig.machine.access.memory[0x8000] = 0x3E;
    const DzrpAnswer refused = d::Refused{{"control held by hdp", 0x8000, 255, 0}};
    for (DzrpRequest request : {DzrpRequest(d::SetRegister{0, 0x1234}), DzrpRequest(d::PortRead{0xFE}),
                                DzrpRequest(d::Init{}), DzrpRequest(d::Continue{}), DzrpRequest(d::ExecAsm{}),
                                DzrpRequest(d::AddBreakpoint{0x8000, std::nullopt, ""})})
        EXPECT_EQ(rig.ask(request), std::optional(refused)) << request.index();
    // The refused SetRegister would have put 0x1234 here.
    EXPECT_EQ(rig.r(reg::PC), 0x8000);
    EXPECT_FALSE(rig.session.paused);
    EXPECT_TRUE(rig.machine.breakpoints.empty());
    EXPECT_TRUE(rig.heard().empty());  // the notice travels with the answer, ahead of the reply

    // Looking is served whoever holds control.
    EXPECT_EQ(rig.bytes(d::ReadMem{0x8000, 1}), Bytes{0x3E});
    // 28 bytes of registers, the slot count and the fake 48K's two slots.
    EXPECT_EQ(rig.bytes(d::GetRegisters{}).size(), 31u);

    // Handed to dzrp, it may change the machine, and CLOSE gives control back and pauses.
    ASSERT_TRUE(rig.session.control.handoff("hdp", "dzrp"));
    EXPECT_EQ(rig.ask(d::SetRegister{0, 0x1234}), DzrpAnswer(d::Ack{}));
    // CLOSE has no answer of its own here; the conversation test below shows that the client still
    // gets an empty reply.
    EXPECT_EQ(rig.ask(d::Close{}), std::nullopt);
    EXPECT_EQ(rig.session.control.owner, std::nullopt);
    EXPECT_TRUE(rig.session.paused);

    // CLOSE with nobody holding control changes nothing.
    Rig nobody;
    EXPECT_EQ(nobody.ask(d::Close{}), std::nullopt);
    EXPECT_FALSE(nobody.session.paused);
}

// A running machine gives error 2 and code that is too long gives error 1. Either way the reply
// keeps its nine bytes, with zeros after the error, so a client can read it like a successful one.
TEST(DzrpExecAsm, RefusedWhileRunningOrTooLong) {
    Rig rig;
    logging::CaptureSink log;
    EXPECT_EQ(rig.bytes(d::ExecAsm{{0x3E, 5}}), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Without this pause the second request would be refused for running, and its length would not
    // be what is tested.
    rig.session.pause();
    EXPECT_EQ(rig.bytes(d::ExecAsm{Bytes(1025, 0)}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_EQ(log.messages(logging::Level::Warn),
              (std::vector<std::string>{"dzrp: EXEC_ASM refused (err 2, 2 bytes of code)",
                                        "dzrp: EXEC_ASM refused (err 1, 1025 bytes of code)"}));
}

// Each run below has to leave the registers and the work area as they were, whether the code
// returns, runs out its budget or is stopped by a signal.
TEST(DzrpExecAsm, RunsOnARealMachineAndPutsEverythingBack) {
    REQUIRE_REAL_48K(rig);
    machines::Machine& m = *rig.machine;
    rig.session.pause();
    const machines::RegisterSnapshot before = m.registers();
    // The code further down executes DI. Only because interrupts are on now does an equal snapshot
    // afterwards show that they were turned on again.
    ASSERT_TRUE(before.iff1);  // booted: interrupts on
    const Bytes area = m.read_memory(kExecAsmBase, kExecAsmAreaBytes);

    // LD A,5 / LD BC,0x1234
    const Bytes reply = exec_asm(*rig.ctx, Bytes{0x3E, 0x05, 0x01, 0x34, 0x12});
    // The outcome byte is followed by register pairs, low byte first: AF at 1 and 2, BC at 3 and
    // 4. So 0x1234 reads back as 0x34, 0x12.
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], kExecReturned);
    EXPECT_EQ(reply[2], 0x05);  // A, the high byte of AF
    EXPECT_EQ(reply[3], 0x34);
    EXPECT_EQ(reply[4], 0x12);
    EXPECT_EQ(m.registers(), before);
    EXPECT_FALSE(m.halted());
    EXPECT_EQ(m.read_memory(kExecAsmBase, kExecAsmAreaBytes), area);

    // Empty code: the CALL and the RET, and nothing changes.
    logging::CaptureSink log(logging::Level::Debug);
    EXPECT_EQ(exec_asm(*rig.ctx, Bytes{})[0], kExecReturned);
    EXPECT_EQ(m.registers(), before);
    const auto lines = log.messages(logging::Level::Debug);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("dzrp: EXEC_ASM 0 bytes, 2 instructions -> AF=$")) << lines.back();

    // Code that never returns (DI then JR $) is abandoned once it has had a frame's
    // T-states: CALL 17 and DI 4, then 12 a JR, so 5,823 of them pass 69,888. The halt
    // state comes back too.
    m.set_halted(true);
    const uint32_t frames_before = m.frame_count();
    // F3 is DI and 18 FE is a JR to itself.
    const Bytes spin = exec_asm(*rig.ctx, Bytes{0xF3, 0x18, 0xFE});
    EXPECT_EQ(spin[0], kExecAbandoned);
    // The budget may start in the middle of a frame, so the counter can pass one frame boundary.
    EXPECT_LE(m.frame_count() - frames_before, 1u) << "no more than one frame's time";
    EXPECT_TRUE(m.halted());
    // Taken out of the halt again, so that the runs below start from the same state as the first
    // ones.
    m.set_halted(false);
    EXPECT_EQ(m.registers(), before);
    EXPECT_EQ(m.read_memory(kExecAsmBase, kExecAsmAreaBytes), area);
    auto warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    // One CALL, one DI and 5,823 JRs make 5825 instructions. With 5,822 JRs the count is 21 +
    // 69,864 = 69,885 T-states, still short of a frame, so one more runs. The JR at $8005 jumps to
    // itself, which is why pc stays there, and sp is two below $8469 because the CALL has pushed
    // its return address.
    EXPECT_EQ(warnings[0], "dzrp: EXEC_ASM snippet did not return after 5825 instructions — "
                           "abandoned at pc=$8005 sp=$8467 iff=0");

    // A chosen budget, and a stop signal that ends the code at its next instruction
    // whatever budget is left.
    EXPECT_EQ(exec_asm(*rig.ctx, Bytes{0xF3, 0x18, 0xFE}, 33)[0], kExecAbandoned);
    // This has to come before the raise, because the default action of SIGTERM would end the test
    // process.
    platform::install_stop_signals();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    // The budget is far too large to run out here, so only the signal can end this run quickly.
    const Bytes stopped = exec_asm(*rig.ctx, Bytes{0xF3, 0x18, 0xFE}, uint64_t(1) << 40);
    // Cleared at once, so that the pending stop does not cut short code run later in the same
    // process.
    platform::clear_stop_signal();
    EXPECT_EQ(stopped[0], kExecAbandoned);
    EXPECT_EQ(m.registers(), before);
    warnings = log.messages(logging::Level::Warn);
    // The sink still holds the warning checked above, so the two new ones are at 1 and 2.
    ASSERT_EQ(warnings.size(), 3u);
    // A budget of 33 T-states is used up by the CALL (17), the DI (4) and one JR (12). In the
    // signalled run below, only one instruction is executed before the stop is seen.
    EXPECT_TRUE(warnings[1].starts_with("dzrp: EXEC_ASM snippet did not return after 3 instructions")) << warnings[1];
    EXPECT_TRUE(warnings[2].starts_with("dzrp: EXEC_ASM snippet did not return after 1 instructions")) << warnings[2];
}

// Each way ADD_BREAKPOINT can fail gives its reason (the client hears id 0 for all of
// them); the 48K's banks are its ROM (0) and its RAM (1), each only where it is mapped.
TEST(DzrpCommands, BreakpointRefusalsSayWhy) {
    REQUIRE_REAL_48K(rig);
    struct Case { const char* what; d::AddBreakpoint bp; const char* reason; };
    // On the 48K, 0x8000 is RAM and 0x0100 is ROM, so the first two bank cases ask for each bank
    // at an address where the other one is mapped.
    const Case cases[] = {
        {"condition", {0x8000, std::nullopt, "a =="}, "condition a == not understood ("},
        {"ROM bank in RAM", {0x8000, 0, ""}, "bank 0 is never there"},
        {"RAM bank in ROM", {0x0100, 1, ""}, "bank 1 is never there"},
        {"no such bank", {0x8000, 7, ""}, "bank 7 is never there"},
    };
    for (const auto& c : cases) {
        const Result<uint16_t> id = add_breakpoint(*rig.ctx, c.bp);
        ASSERT_FALSE(id) << c.what;
        EXPECT_TRUE(id.error().to_string().starts_with(c.reason)) << c.what << ": " << id.error().to_string();
    }
    EXPECT_TRUE(add_breakpoint(*rig.ctx, {0x8000, 1, ""})) << "RAM where RAM is";
    EXPECT_TRUE(add_breakpoint(*rig.ctx, {0x0100, 0, ""})) << "ROM where ROM is";
}

// The classic models' ports are reached through the bus's own decode: the border and
// the speaker bits by port FE, a joystick interface by its port.
TEST(DzrpCommands, PortsOnARealClassicMachine) {
    REQUIRE_REAL_48K(rig);
    rig.session.pause();
    DzrpNotificationSender events{64};
    auto& m = *rig.machine;
    // 0x15 is binary 10101: the low three bits give border 5, bit 3 (MIC) is clear and bit 4 turns
    // the speaker on.
    ASSERT_TRUE(handle(*rig.ctx, events, d::PortWrite{0x00FE, 0x15}));
    EXPECT_EQ(m.ula.border, 5);
    EXPECT_TRUE(m.ula.ear_out);
    // 0xFA has the MIC and speaker bits set as well, so finding both off shows that only the
    // colour, 0xFA & 7 = 2, gets through. The port write above had left the speaker on.
    ASSERT_TRUE(handle(*rig.ctx, events, d::SetBorder{0xFA}));
    EXPECT_EQ(m.ula.border, 2) << "the colour's low three bits";
    EXPECT_FALSE(m.ula.ear_out) << "and MIC and EAR off";
    EXPECT_FALSE(m.ula.mic);
    m.kempston = true;
    // Entry 4 is read back as bit 4 of the port, which is 0x10.
    m.joystick[4] = 1;  // fire
    const auto fire = handle(*rig.ctx, events, d::PortRead{0x001F});
    ASSERT_TRUE(fire);
    EXPECT_EQ(std::get<d::Byte>(*fire).value, 0x10);
}

// The 16K has nothing at 0x8000: the wrapper cannot be placed, so the code is refused
// at once instead of running the budget out on whatever reads back there.
TEST(DzrpExecAsm, RefusedWhereTheWorkAreaIsNotRam) {
    // Built by hand, because the real rig used elsewhere is a 48K. The image can be all zeros,
    // since no instruction is executed.
    auto m = machines::Spectrum16K::create(Bytes(16384, 0));
    ASSERT_TRUE(m) << m.error().to_string();
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending;
    CommandContext ctx(**m, session, pending);
    // The machine must be paused, or the refusal would be the one for a running machine, error 2,
    // and the RAM check would not be what is tested.
    session.pause();
    const machines::RegisterSnapshot before = (*m)->registers();
    logging::CaptureSink log;
    EXPECT_EQ(exec_asm(ctx, Bytes{0x3E, 5}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ((*m)->registers(), before);
    // Two warnings are expected: first the reason, then the general line for a refused request.
    EXPECT_EQ(log.messages(logging::Level::Warn),
              (std::vector<std::string>{"dzrp: EXEC_ASM needs RAM at $8000-$8468",
                                        "dzrp: EXEC_ASM refused (err 1, 2 bytes of code)"}));
}

// A client's bytes through the frame reader, the command table, the handlers on a real
// 48K and back into reply bytes, as the server carries them.
struct Conversation {
    explicit Conversation(testing::RealRig& r) : rig(r) {}

    // Only a reference, so the rig has to outlive the conversation.
    testing::RealRig& rig;
    DzrpNotificationSender events{64};
    d::DzrpFrameReader reader;
    bool ended = false;

    // Sends one command and returns the reply bytes of the frames the reader then gives out,
    // joined together. The reader lives on between calls, as it would for one connection.
    Bytes send(uint8_t seq, uint8_t command, const Bytes& payload = {}) {
        const uint32_t n = uint32_t(payload.size());
        // The length in front counts the payload alone, without the sequence and command bytes. In
        // a reply it counts the sequence byte too, so three bytes sent back have the length 4.
        Bytes in{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), seq, command};
        in.insert(in.end(), payload.begin(), payload.end());
        EXPECT_EQ(reader.feed(in), in.size());
        Bytes out;
        while (auto frame = reader.take()) {
            // Copied out first, because the frame is moved away on the next line and the reply
            // still needs both.
            const uint8_t s = frame->seq, c = frame->command;
            d::DzrpStep step = d::handle_frame(std::move(*frame));
            std::optional<DzrpAnswer> answer;
            if (step.request) answer = handle(*rig.ctx, events, std::move(*step.request));
            // A step that awaits an answer has its reply built from what the handler returned;
            // otherwise the output is already complete in `now`.
            const d::DzrpOutput written = step.awaits_answer ? d::answer_frame(s, c, std::move(answer)) : step.now;
            out.insert(out.end(), written.bytes.begin(), written.bytes.end());
            // Once set it stays set, whatever frames follow.
            ended = ended || written.end;
        }
        return out;
    }
};

Bytes reply(uint8_t seq, const Bytes& payload) { return d::reply_frame(seq, payload); }

// One session from INIT to CLOSE. The steps build on each other: the breakpoint is set while
// INIT's pause holds, and CONTINUE then runs into it.
TEST(DzrpConversation, OnARealMachine) {
    REQUIRE_REAL_48K(rig);
    Conversation client{rig};
    EXPECT_EQ(client.send(1, d::kInit, {2, 0, 0, 't', 0}), reply(1, init_reply(2)));
    EXPECT_TRUE(rig.session.paused);
    const Bytes registers = client.send(2, d::kGetRegisters);
    ASSERT_EQ(registers.size(), 5u + 31u);
    // The length of 32 is the 31 bytes of the register block plus the sequence byte, which is the
    // 2 at the end.
    EXPECT_EQ(Bytes(registers.begin(), registers.begin() + 5), (Bytes{32, 0, 0, 0, 2}));
    EXPECT_EQ(registers[5] | registers[6] << 8, rig.machine->pc());
    EXPECT_EQ(client.send(0, d::kLoopback, {'a', 'b', 'c'}), (Bytes{4, 0, 0, 0, 0, 'a', 'b', 'c'}));
    // The payload has the address and then the size, each low byte first. The reply holds the
    // first four bytes of the 48K ROM.
    EXPECT_EQ(client.send(3, d::kReadMem, {0, 0x00, 0x00, 4, 0}), reply(3, {0xF3, 0xAF, 0x11, 0xFF}));
    EXPECT_EQ(client.send(4, d::kAddBreakpoint, {0x38, 0x00}), reply(4, {1, 0}));
    // With all bytes zero this is a plain run without temporary breakpoints.
    EXPECT_EQ(client.send(5, d::kContinue, Bytes(11, 0)), reply(5, {}));
    EXPECT_FALSE(rig.session.paused);
    // The frame loop would now run frames; the IM 1 handler is reached within one.
    for (int frame = 0; frame < 2 && !debugger::is_hit(rig.machine->take_break_hit()); ++frame)
        rig.machine->run_frame_hooked();
    // The stop comes before the instruction at the breakpoint is executed, so PC is still the
    // address itself.
    EXPECT_EQ(rig.machine->pc(), 0x0038);
    EXPECT_EQ(client.send(6, d::kClose), reply(6, {}));
    EXPECT_TRUE(client.ended);
}

}  // namespace
}  // namespace korvale::debug_service::dzrp
