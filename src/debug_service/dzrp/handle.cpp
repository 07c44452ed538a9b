/*
 * Carries out decoded DZRP requests against the running machine and answers each with a value. A
 * request enters at handle, which turns changing requests away while another client owns control,
 * and goes on to carry_out, which picks the branch for its type. Branches look at the machine
 * through the const reference and change it through the debug target. Continue, pause and
 * breakpoint requests share the session's paused flag and temporary breakpoints, so leftovers are
 * drained before new ones are added. EXEC_ASM alone steps the machine in a loop of its own, and
 * puts memory and registers back before it answers.
 */
#include "debug_service/dzrp/handle.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/version.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "debugger/debug_access.hpp"
#include "debugger/session.hpp"
#include "debug_service/positions.hpp"
#include "debug_service/run_to.hpp"
#include "debugger/debug_target.hpp"
#include "machines/machine.hpp"
#include "machines/paged_memory.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::debug_service::dzrp {

namespace {

namespace d = debugger::dzrp;
namespace reg = debugger::reg;
using machines::Machine;
using machines::MachineKind;

// The log target that log filters name for the DZRP commands.
constexpr std::string_view kLog = "frontend::dzrp";
// Both limits are compared with first + count, so a range may end exactly on them: sprite 127 with
// count 1 passes, 128 with count 1 does not.
constexpr uint8_t kSprites = 128;
constexpr uint8_t kPatterns = 64;
// WRITE_BANK demands exactly this many bytes; WRITE_BANK_MEM only has to stay within them.
constexpr size_t kBankBytes = 0x2000;
constexpr uint8_t kMmuSlots = 8;

// PC and its page byte are read at the moment of the call, so a caller that steps must do so
// before building the notification.
d::DzrpNotification notice_at_pc(const Machine& m, std::string text, uint8_t reason) {
    const uint16_t pc = m.pc();
    return d::DzrpNotification{std::move(text), pc, reason, dzrp_page_byte(m, pc)};
}

// The classic models' slots as the client's memory models have them.
bool two_slots(MachineKind kind) { return kind == MachineKind::Spectrum16K || kind == MachineKind::Spectrum48K; }

// The client's bank of a classic model's 8 KiB page: the 48K's ROM slot 0 and RAM slot 1;
// on the paged models RAM banks 0-7 and ROM r as 8 + r.
constexpr uint8_t kFirstRomBank = 8;
// The 8 KiB half is lost here: both pages of a 16 KiB bank give the same number, which is why
// page_of_client_bank needs the address to go back.
uint8_t client_bank(MachineKind kind, uint8_t page) {
    const machines::ClassicBank bank = machines::classic_bank(page);
    if (two_slots(kind)) return bank.rom ? 0 : 1;
    return bank.rom ? uint8_t(kFirstRomBank + bank.number) : bank.number;
}

// The 8 KiB page a classic breakpoint in the client's bank means at the address; none
// when the bank can never be there.
std::optional<uint8_t> page_of_client_bank(const Machine& m, uint8_t bank, uint16_t address) {
    // Bit 13 tells the lower from the upper 8 KiB of a 16 KiB slot: 0xC000 gives 0 and 0xE000
    // gives 1.
    const uint8_t half = (address >> 13) & 1;
    // Here the bank only says ROM or RAM, so the page mapped at the address is the answer,
    // provided it is of that sort. Bank 0 asked for at a RAM address gives none.
    if (two_slots(m.kind())) {
        const std::optional<uint8_t> page = m.page_at(address);
        if (!page || client_bank(m.kind(), *page) != bank) return std::nullopt;
        return page;
    }
    // On the paged models the present mapping is not consulted, so a breakpoint can name a bank
    // that is paged out at the moment.
    if (bank < kFirstRomBank) return machines::classic_page(machines::ClassicBank{false, bank}, half);
    // Banks 8 to 11 stand for ROM 0 to 3; from 12 up there is no page to give.
    if (bank < kFirstRomBank + 4)
        return machines::classic_page(machines::ClassicBank{true, uint8_t(bank - kFirstRomBank)}, half);
    return std::nullopt;
}

// Low byte first, as the Z80 stores words: 0x1234 goes out as 34 12.
void put_word(std::vector<uint8_t>& out, uint16_t w) {
    out.push_back(uint8_t(w));
    out.push_back(uint8_t(w >> 8));
}

// A kind without a case of its own is reported as 3, so a newly added MachineKind lands there
// until it gets one.
uint8_t machine_type(MachineKind kind) {
    switch (kind) {
        case MachineKind::Spectrum16K: return 1;
        case MachineKind::Spectrum48K: return 2;
        case MachineKind::SpectrumNext: return 4;
        default: return 3;
    }
}

// The reply is a zero byte, three version bytes, the machine type and then the name, whose end is
// marked by a zero byte because no length is sent.
std::vector<uint8_t> init_reply(const Machine& m) {
    // 2.2: a client checks for the same major and a minor no lower than its own; the
    // commands of 2.0 and 2.1 are all still here.
    std::vector<uint8_t> out{0, 2, 2, 0, machine_type(m.kind())};
    const std::string name = fmt::format("Korvale ZX Spectrum Next Emulator v{}", kVersion);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    return out;
}

// The fixed part is 28 bytes: twelve words, then R, I, IM and a zero. A slot count and one byte
// per slot follow, so the Next's eight slots make 28 + 1 + 8 = 37, the size reserved.
std::vector<uint8_t> register_block(const Machine& m) {
    const machines::RegisterSnapshot s = m.registers();
    std::vector<uint8_t> out;
    out.reserve(37);
    for (const uint16_t w : {s.pc, s.sp, s.af, s.bc, s.de, s.hl, s.ix, s.iy, s.af_alt, s.bc_alt, s.de_alt, s.hl_alt})
        put_word(out, w);
    out.insert(out.end(), {s.r, s.i, s.im, 0});
    const debugger::DebugAccess* access = m.as_debug_access();
    if (m.kind() != MachineKind::SpectrumNext) {
        // The classic slots: the 48K's ROM and RAM, the 128K's four 16 KiB slots.
        if (m.kind() == MachineKind::Spectrum48K) {
            // Two slots holding banks 0 and 1, the same numbers client_bank gives for the 48K's
            // ROM and RAM; the two must stay in step.
            out.insert(out.end(), {2, 0, 1});
        } else if (m.kind() == MachineKind::Spectrum16K || !m.page_at(0)) {
            // The count byte is sent even when there are no slots to list, so the block keeps its
            // shape.
            out.push_back(0);
        } else {
            // One bank for each of 0x0000, 0x4000, 0x8000 and 0xC000. A slot without a page is
            // reported as the bank of page 0.
            out.push_back(4);
            for (uint32_t slot = 0; slot < 4; ++slot)
                out.push_back(client_bank(m.kind(), m.page_at(uint16_t(slot * 0x4000)).value_or(0)));
        }
        return out;
    }
    // Without debug access the MMU registers cannot be read, so a count of zero is sent instead of
    // eight invented pages.
    if (!access) {
        out.push_back(0);
        return out;
    }
    // Next registers 0x50 to 0x57 hold the 8 KiB page of each MMU slot, so they are sent as they
    // are, with no translation to client banks.
    out.push_back(kMmuSlots);
    for (uint8_t k = 0; k < kMmuSlots; ++k) out.push_back(access->nr(uint8_t(0x50 + k)));
    return out;
}

// SET_REGISTER's numbering: 0-11 the pairs PC to HL', 12 IR, 13 IM, then 14-33 the
// bytes F, A, C, B, ... H' (the low then the high byte of each pair in turn), 34 R, 35 I.
void set_register(debugger::DebugTarget& target, uint8_t number, uint16_t value) {
    // The position in this table is the protocol's number, and the byte registers index it too, so
    // the order must not change.
    static constexpr debugger::RegisterId kPairs[12] = {reg::PC, reg::SP,  reg::AF,  reg::BC,  reg::DE,  reg::HL,
                                                        reg::IX, reg::IY, reg::AF2, reg::BC2, reg::DE2, reg::HL2};
    Status set = ok();
    if (number <= 11) {
        set = target.set_reg(kPairs[number], value);
    } else if (number == 12) {
        set = target.set_reg(reg::I, value >> 8);
        if (set) set = target.set_reg(reg::R, value & 0xFF);
    } else if (number == 13) {
        set = target.set_reg(reg::IM, value);
    } else if (number == 34) {
        set = target.set_reg(reg::R, value);
    } else if (number == 35) {
        set = target.set_reg(reg::I, value);
    } else if (number <= 33) {
        // Numbers 0 to 13 are taken by the branches above, so the subtraction cannot go below
        // zero. Number 17 gives index 2 + 3 / 2 = 3, BC, and an odd remainder, the high byte: B.
        // Number 33 gives index 11 and the high byte: H'.
        const debugger::RegisterId pair = kPairs[2 + (number - 14u) / 2];
        const bool high = (number - 14u) % 2;
        const uint16_t old = target.reg(pair), byte = value & 0xFF;
        // The other half of the pair is kept: with AF at 0x3456, setting A to 0x12 writes 0x1256.
        set = target.set_reg(pair, high ? uint16_t((old & 0x00FF) | byte << 8) : uint16_t((old & 0xFF00) | byte));
    } else {
        logging::warn(kLog, "dzrp: SET_REGISTER index {} is not assigned", number);
        return;
    }
    // A refusal reaches only the log; the caller acknowledges the request either way.
    if (!set) logging::warn(kLog, "dzrp: SET_REGISTER {} refused: {}", number, set.error().message());
}

// Only session state changes here; no instruction is run inside the call. The old stop reason is
// cleared so that it does not outlive the stop it described.
void resume(debugger::DebugSession& session) {
    session.stop_reason.clear();
    session.paused = false;
}

// A run to an address whose breakpoint cannot be set does not start; the log says why.
void run_to_logged(CommandContext& ctx, uint16_t address, std::string label) {
    if (const Result<uint16_t> id = run_to(ctx, address, std::move(label)); !id) {
        logging::warn(kLog, "dzrp: CONTINUE to ${:04X}: breakpoint not set: {}", address, id.error().to_string());
    }
}

// Starts the machine in one of three ways: run freely, step over the instruction at PC, or run
// until the current routine returns. The draining has to come before the client's breakpoints are
// added, since they go into the same set and would be swept away with the old ones.
void continue_request(CommandContext& ctx, const DzrpNotificationSender& events, const d::Continue& c) {
    // A temporary breakpoint of an earlier run that was interrupted must not stop this one.
    drain_temporary_breakpoints(ctx.target, ctx.session);
    ctx.target.set_breakpoints_armed(true);
    // Each breakpoint that is set is recorded as temporary, so the next CONTINUE or PAUSE can
    // remove it. One that cannot be set is logged and the run goes ahead without it.
    for (const std::optional<uint16_t>& bp : {c.bp1, c.bp2}) {
        if (!bp) continue;
        if (const auto id = ctx.target.add_breakpoint(debugger::pc_spec(*bp)))
            ctx.session.temporary_breakpoints.insert(*id);
        else
            logging::warn(kLog, "dzrp: CONTINUE breakpoint at ${:04X} not set: {}", *bp, id.error().to_string());
    }
    switch (c.mode) {
        case 0: return resume(ctx.session);
        case 1: {
            // An address comes back when the instruction at PC is one to run over; the machine
            // then runs to a breakpoint there. Otherwise a single step is enough.
            if (const auto after = step_over_target(ctx.machine, ctx.machine.pc())) {
                run_to_logged(ctx, *after, fmt::format("dzrp next {:04X}", *after));
                return;
            }
            // The step is finished inside this call, so the notification carries the new PC and
            // goes out before the acknowledgement is returned. The session's paused flag is not
            // touched.
            ctx.target.step();
            events.send(notice_at_pc(ctx.machine, "step", 0));
            return;
        }
        case 2: {
            // The front entry serves as the return address to run to. With an empty stack there is
            // nowhere to stop, so nothing runs and the client is told so.
            const std::vector<uint16_t> stack = ctx.target.call_stack();
            if (stack.empty()) {
                events.send(notice_at_pc(ctx.machine, "call stack empty", d::kNoStop));
                return;
            }
            run_to_logged(ctx, stack.front(), fmt::format("dzrp finish {:04X}", stack.front()));
            return;
        }
        // An unknown mode acts as mode 0, so mode 7 runs freely after the warning.
        default:
            logging::warn(kLog, "dzrp: CONTINUE step mode {} unknown — continuing", c.mode);
            return resume(ctx.session);
    }
}

}  // namespace

// Everything that can be refused is checked before the target is touched, so a failed request
// leaves no breakpoint behind. The session's condition and description are added last because they
// are keyed by the new id.
Result<uint16_t> add_breakpoint(CommandContext& ctx, const d::AddBreakpoint& bp) {
    // A condition that does not compile is refused: set without it, the breakpoint
    // would stop where the client believes it will not.
    std::optional<debugger::Condition> condition;
    if (!bp.condition.empty()) {
        auto compiled = debugger::Condition::compile(bp.condition);
        if (!compiled)
            return Error(ErrorCode::InvalidArgument,
                         fmt::format("condition {} not understood ({})", bp.condition, compiled.error().to_string()));
        condition = std::move(*compiled);
    }
    debugger::BreakpointSpec spec = debugger::pc_spec(bp.address);
    // The page is used here as the bank itself, without the plus one that dzrp_page_byte adds. On
    // the Next it is an 8 KiB page already; on the other machines it must be translated first.
    // With no page given, the breakpoint matches the address alone.
    if (bp.page && ctx.machine.kind() == MachineKind::SpectrumNext) {
        spec = debugger::paged_pc_spec(*bp.page, bp.address);
    } else if (bp.page) {
        const std::optional<uint8_t> page = page_of_client_bank(ctx.machine, *bp.page, bp.address);
        if (!page)
            return Error(ErrorCode::InvalidArgument, fmt::format("bank {} is never there", *bp.page));
        spec = debugger::paged_pc_spec(*page, bp.address);
    }
    // TRY hands a failure straight back to the caller, so nothing below runs without a valid id.
    const uint16_t id = TRY(ctx.target.add_breakpoint(spec));
    ctx.target.set_breakpoints_armed(true);
    if (condition) ctx.session.set_condition(id, std::move(*condition));
    ctx.session.set_description(id, bp.address, fmt::format("dzrp pc {:04X}", bp.address));
    return id;
}

namespace {

d::DzrpAnswer bytes(std::vector<uint8_t> b) { return d::Bytes{std::move(b)}; }

// The bytes asked for, or none when the page does not exist or they run past its end.
std::vector<uint8_t> read_bank_mem(const debugger::DebugTarget& target, const d::ReadBankMem& r) {
    const std::optional<std::vector<uint8_t>> page = target.read_bank(r.bank);
    // The offset is tested first so that the subtraction cannot wrap. In a page of 0x2000 bytes,
    // offset 0x1FFF with size 2 is refused, since only 1 byte is left.
    if (!page || r.offset > page->size() || r.size > page->size() - r.offset) {
        logging::warn(kLog, "dzrp: READ_BANK_MEM {} bytes at {}:{:04X} — not inside a page of this machine", r.size,
                      r.bank, r.offset);
        // An empty block is the refusal, and looks the same as the answer to a request for zero
        // bytes; only the log tells them apart.
        return {};
    }
    return std::vector<uint8_t>(page->begin() + r.offset, page->begin() + r.offset + r.size);
}

// The reason doubles as the result: it stays empty on success. The range is checked before the
// page is written, so 0x20 bytes at offset 0x1FF0 are refused with none stored. A request without
// data writes nothing but still has its page looked up, so a page that does not exist is reported
// all the same.
std::vector<uint8_t> write_bank_mem(debugger::DebugTarget& target, const d::WriteBankMem& r) {
    std::string reason;
    if (r.offset >= kBankBytes || r.data.size() > kBankBytes - r.offset)
        reason = fmt::format("{} bytes at offset {} run past the 8 KiB page", r.data.size(), r.offset);
    else if (r.data.empty() && !target.read_bank(r.bank))
        reason = fmt::format("page {} is not a page of this machine", r.bank);
    else if (Status written = r.data.empty() ? ok() : target.write_bank_at(r.bank, r.offset, r.data); !written)
        reason = written.error().to_string();
    // A single zero byte means success; a refusal carries the reason as text.
    if (reason.empty()) return {0};
    logging::warn(kLog, "dzrp: WRITE_BANK_MEM refused: {}", reason);
    return d::bank_mem_refusal(reason);
}

// The request's answer once control allows it.
std::optional<d::DzrpAnswer> carry_out(CommandContext& ctx, const DzrpNotificationSender& events,
                                       DzrpRequest& request) {
    const Machine& m = ctx.machine;
    debugger::DebugTarget& target = ctx.target;
    debugger::DebugSession& session = ctx.session;
    return std::visit(
        [&](auto& r) -> std::optional<d::DzrpAnswer> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, d::Init>) {
                // Connecting leaves the machine paused with breakpoints armed, whatever it was
                // doing before.
                std::vector<uint8_t> reply = init_reply(m);
                ctx.target.set_breakpoints_armed(true);
                session.pause();
                return bytes(std::move(reply));
            } else if constexpr (std::is_same_v<R, d::Close>) {
                // Control is released, and the machine paused, only when DZRP was the owner. A
                // close while another client or nobody holds control changes nothing.
                if (session.control.owner == "dzrp") {
                    (void)session.control.release("dzrp");
                    session.pause();
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<R, d::GetRegisters>) {
                return bytes(register_block(m));
            } else if constexpr (std::is_same_v<R, d::SetRegister>) {
                set_register(target, r.number, r.value);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::ReadMem>) {
                return bytes(target.read_memory(r.address, r.size));
            } else if constexpr (std::is_same_v<R, d::WriteMem>) {
                target.write_memory(r.address, r.data);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::Continue>) {
                // Notifications sent during the call, such as the one after a step, go out before
                // this acknowledgement is returned.
                continue_request(ctx, events, r);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::Pause>) {
                // The breakpoints of the interrupted run are dropped here, so they cannot stop a
                // later run started by other means.
                drain_temporary_breakpoints(ctx.target, session);
                session.pause();
                events.send(notice_at_pc(m, "pause", 1));
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::GetSprites>) {
                // The sum is worked out at least as wide as int, so 200 + 100 is 300 and refused,
                // not wrapped to 44.
                if (r.first + r.count > kSprites) {
                    logging::warn(kLog, "dzrp: GET_SPRITES {} + {} runs past the {} sprites", r.first, r.count, kSprites);
                    return bytes({});
                }
                return bytes(m.sprite_attributes(r.first, r.count));
            } else if constexpr (std::is_same_v<R, d::GetSpritePatterns>) {
                if (r.first + r.count > kPatterns) {
                    logging::warn(kLog, "dzrp: GET_SPRITE_PATTERNS {} + {} runs past the {} patterns", r.first,
                                  r.count, kPatterns);
                    // An out-of-range request gets an empty block and not a shortened one.
                    return bytes({});
                }
                return bytes(m.sprite_patterns(r.first, r.count));
            } else if constexpr (std::is_same_v<R, d::GetSpritesPalette>) {
                return bytes(m.sprite_palette());
            } else if constexpr (std::is_same_v<R, d::GetSpritesClipWindow>) {
                // The clip window's x1, x2, y1, y2 and the control byte, low byte first.
                const uint64_t packed = m.sprite_clip_and_control();
                std::vector<uint8_t> out(5);
                // Byte k comes from bits 8k to 8k + 7, so x1 is the lowest byte and the control
                // byte sits in bits 32 to 39.
                for (size_t k = 0; k < out.size(); ++k) out[k] = uint8_t(packed >> (8 * k));
                return bytes(std::move(out));
            } else if constexpr (std::is_same_v<R, d::GetTbblueReg>) {
                // A machine without debug access answers 0, which the client cannot tell from a
                // register that holds 0.
                const debugger::DebugAccess* access = m.as_debug_access();
                return d::Byte{access ? access->nr(r.reg) : uint8_t(0)};
            } else if constexpr (std::is_same_v<R, d::SetBorder>) {
                // The ULA takes the border from bits 0 to 2 of port 0xFE. The mask also writes
                // zeros to the MIC and speaker bits, 3 and 4.
                target.write_port(0x00FE, r.colour & 7);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::PortRead>) {
                return d::Byte{target.read_port(r.port)};
            } else if constexpr (std::is_same_v<R, d::PortWrite>) {
                target.write_port(r.port, r.value);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::InterruptOnOff>) {
                (void)target.set_reg(reg::IFF1, r.enable);
                (void)target.set_reg(reg::IFF2, r.enable);
                return d::Ack{};
            } else if constexpr (std::is_same_v<R, d::SetSlot>) {
                // The slot is checked first, so the target is never asked for a slot above 7. A
                // refusal by the target gives the same false flag.
                const bool done = r.slot < kMmuSlots && target.set_mmu_slot(r.slot, r.bank).has_value();
                if (!done)
                    logging::warn(kLog, "dzrp: SET_SLOT {} := 0x{:02X} rejected (no Next-style MMU?)", r.slot, r.bank);
                return d::Flag{done};
            } else if constexpr (std::is_same_v<R, d::WriteBank>) {
                // Only a whole page is a bank write; anything else would run past it or
                // leave the rest of it stale.
                const bool done = r.data.size() == kBankBytes && target.write_bank(r.bank, r.data);
                if (!done) logging::warn(kLog, "dzrp: WRITE_BANK {} rejected ({} bytes)", r.bank, r.data.size());
                return d::Flag{done};
            } else if constexpr (std::is_same_v<R, d::ReadBankMem>) {
                return bytes(read_bank_mem(target, r));
            } else if constexpr (std::is_same_v<R, d::WriteBankMem>) {
                return bytes(write_bank_mem(target, r));
            } else if constexpr (std::is_same_v<R, d::AddBreakpoint>) {
                // The protocol's answer to a breakpoint that was not set is id 0.
                const Result<uint16_t> id = add_breakpoint(ctx, r);
                if (!id)
                    logging::warn(kLog, "dzrp: breakpoint at ${:04X} not set: {}", r.address, id.error().to_string());
                return d::Id{id.value_or(0)};
            } else if constexpr (std::is_same_v<R, d::RemoveBreakpoint>) {
                // No result is looked at, so removing an id that does not exist is acknowledged
                // too.
                remove_everywhere(ctx.target, session, r.id);
                return d::Ack{};
            } else {
                // A request type added to the variant without a branch above fails to compile here
                // and is not taken for EXEC_ASM.
                static_assert(std::is_same_v<R, d::ExecAsm>);
                // No budget is passed, so the snippet gets the default of one frame.
                return bytes(exec_asm(ctx, r.code));
            }
        },
        request);
}

// The four words are zero because no code has run; the result byte tells this from a snippet that
// really left its registers at zero.
std::vector<uint8_t> exec_refused(uint8_t result, size_t code_bytes) {
    logging::warn(kLog, "dzrp: EXEC_ASM refused (err {}, {} bytes of code)", result, code_bytes);
    return d::pack_byte_and_four_words(result, 0, 0, 0, 0);
}

// Whether every byte of the work area takes what is written to it. Where it does not
// (the 16K has nothing there) the wrapper could not be placed, and the processor would
// run whatever reads back there until the budget ran out.
bool work_area_writable(debugger::DebugTarget& target, const std::vector<uint8_t>& saved) {
    // The complement differs from the saved byte in every bit, 0x3C becoming 0xC3, so a byte that
    // ignores the write cannot match by chance. The saved block must be the full work area,
    // because it is compared with a read of that size.
    std::vector<uint8_t> probe(saved.size());
    std::transform(saved.begin(), saved.end(), probe.begin(), [](uint8_t b) { return uint8_t(~b); });
    target.write_memory(kExecAsmBase, probe);
    const bool ok = target.read_memory(kExecAsmBase, kExecAsmAreaBytes) == probe;
    // The old contents go back whether or not the probe matched, since part of the area may have
    // taken it.
    target.write_memory(kExecAsmBase, saved);
    return ok;
}

// The halt state comes as a separate argument, read from the machine along with the snapshot.
// Results are ignored, so one refused register does not keep the rest from being restored.
void restore_registers(debugger::DebugTarget& target, const machines::RegisterSnapshot& s, bool halted) {
    const std::pair<debugger::RegisterId, uint16_t> values[] = {
        {reg::PC, s.pc},      {reg::SP, s.sp},      {reg::AF, s.af},      {reg::BC, s.bc},   {reg::DE, s.de},
        {reg::HL, s.hl},      {reg::IX, s.ix},      {reg::IY, s.iy},      {reg::AF2, s.af_alt}, {reg::BC2, s.bc_alt},
        {reg::DE2, s.de_alt}, {reg::HL2, s.hl_alt}, {reg::I, s.i},        {reg::R, s.r},     {reg::IM, s.im},
        {reg::IFF1, s.iff1},  {reg::IFF2, s.iff2},  {reg::HALT, halted},
    };
    for (const auto& [id, value] : values) (void)target.set_reg(id, value);
}

}  // namespace

// Saves the work area and registers, places the wrapper, steps until the snippet returns or its
// budget is spent, then puts both back. Memory the snippet wrote outside the work area, and ports
// it wrote, stay changed.
std::vector<uint8_t> exec_asm(CommandContext& ctx, std::span<const uint8_t> code, uint64_t max_t_states) {
    const Machine& m = ctx.machine;
    debugger::DebugTarget& target = ctx.target;
    if (!ctx.session.paused) return exec_refused(kExecNotPaused, code.size());
    // The largest snippet fills 4 + 1024 + 1 = 1029 of the area's 1129 bytes, which leaves 100 for
    // the stack growing down from its top. Longer code would eat into that.
    if (code.size() > kExecAsmMaxCode) return exec_refused(kExecRefused, code.size());

    // The snapshot must be taken before the probe and the wrapper write anything, because it is
    // what the end of the function restores.
    const machines::RegisterSnapshot saved_regs = m.registers();
    const bool saved_halt = m.halted();
    const std::vector<uint8_t> saved = target.read_memory(kExecAsmBase, kExecAsmAreaBytes);
    if (!work_area_writable(target, saved)) {
        logging::warn(kLog, "dzrp: EXEC_ASM needs RAM at ${:04X}-${:04X}", kExecAsmBase,
                      kExecAsmBase + kExecAsmAreaBytes - 1);
        return exec_refused(kExecRefused, code.size());
    }

    // The CALL takes three bytes and the NOP one, so the snippet starts at 0x8004, the address
    // called. The NOP at 0x8003 only marks the return address: the loop ends there without running
    // it. The RET at the end brings back code that simply runs off its end.
    std::vector<uint8_t> wrapper{0xCD, 0x04, 0x80, 0x00};  // CALL 0x8004; NOP
    wrapper.insert(wrapper.end(), code.begin(), code.end());
    wrapper.push_back(0xC9);  // RET
    target.write_memory(kExecAsmBase, wrapper);
    // With interrupts off, no handler runs in the snippet's place or uses up its budget. A machine
    // left halted would not start on the wrapper, so HALT is cleared as well.
    for (const debugger::RegisterId id : {reg::IFF1, reg::IFF2, reg::HALT}) (void)target.set_reg(id, 0);
    (void)target.set_reg(reg::PC, kExecAsmBase);
    (void)target.set_reg(reg::SP, kExecAsmStack);

    const uint64_t budget = max_t_states ? max_t_states : m.frame_t_states();
    uint64_t count = 0, t_states = 0;
    uint8_t result = kExecAbandoned;
    for (;;) {
        // Tested before each step, so the NOP is not executed. Reaching this address counts as a
        // return however the snippet got there.
        if (m.pc() == kExecAsmReturn) {
            result = kExecReturned;
            break;
        }
        // Only the first 32 instructions are traced, which keeps a snippet caught in a loop from
        // flooding the log.
        if (count < 32 && logging::enabled(kLog, logging::Level::Trace)) {
            const machines::RegisterSnapshot s = m.registers();
            logging::trace(kLog, "dzrp: EXEC_ASM step {} pc=${:04X} sp=${:04X}", count, s.pc, s.sp);
        }
        // Every step costs at least one T-state of the budget, so a machine that reported
        // none still ends the loop.
        t_states += std::max<uint32_t>(target.step(), 1);
        ++count;
        // The budget is checked after a step, so it can be overrun by one instruction. If that
        // last step lands on the return address, the run still counts as returned and the next
        // pass ends the loop.
        if ((t_states >= budget || platform::stop_requested()) && m.pc() != kExecAsmReturn) {
            const machines::RegisterSnapshot s = m.registers();
            // The iff value holds IFF1 in bit 0 and IFF2 in bit 1, so 3 means the snippet had
            // switched interrupts back on.
            logging::warn(kLog,
                          "dzrp: EXEC_ASM snippet did not return after {} instructions — abandoned at pc=${:04X} "
                          "sp=${:04X} iff={}",
                          count, s.pc, s.sp, int(s.iff1) | int(s.iff2) << 1);
            break;
        }
    }

    // Read before the registers are restored, since these are the values the client is sent. An
    // abandoned run reports its registers too.
    const machines::RegisterSnapshot after = m.registers();
    target.write_memory(kExecAsmBase, saved);
    restore_registers(target, saved_regs, saved_halt);
    logging::debug(kLog, "dzrp: EXEC_ASM {} bytes, {} instructions -> AF=${:04X} BC=${:04X} DE=${:04X} HL=${:04X}",
                   code.size(), count, after.af, after.bc, after.de, after.hl);
    return d::pack_byte_and_four_words(result, after.af, after.bc, after.de, after.hl);
}

// Adds one to the bank so that 0 is left to mean none. Page 5 on the Next gives 6, the 48K's RAM
// gives 1 + 1 = 2, and ROM 1 of a paged model gives 9 + 1 = 10.
uint8_t dzrp_page_byte(const Machine& m, uint16_t address) {
    if (m.kind() == MachineKind::SpectrumNext) {
        const std::optional<uint8_t> page = ram_page_at(m, address);
        return page ? uint8_t(*page + 1) : 0;
    }
    // GET_REGISTERS reports no slots for the 16K, so there is no bank for a page byte to name.
    if (m.kind() == MachineKind::Spectrum16K) return 0;
    const std::optional<uint8_t> page = m.page_at(address);
    return page ? uint8_t(client_bank(m.kind(), *page) + 1) : 0;
}

// Read-only requests are carried out whoever holds control. The rest need control to be free or
// held by DZRP; running one does not claim it.
std::optional<DzrpAnswer> handle(CommandContext& ctx, const DzrpNotificationSender& events, DzrpRequest request) {
    if (!d::is_read_only(request)) {
        const std::optional<std::string>& owner = ctx.session.control.owner;
        if (owner && *owner != "dzrp")
            return d::Refused{notice_at_pc(ctx.machine, fmt::format("control held by {}", *owner), d::kNoStop)};
    }
    return carry_out(ctx, events, request);
}

}  // namespace korvale::debug_service::dzrp
