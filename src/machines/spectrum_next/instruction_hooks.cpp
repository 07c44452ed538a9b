// The hooked frame's look at the instruction about to run: the esxDOS call trace and the
// execution breakpoints by CPU address or by page and offset.
#include "machines/spectrum_next/instruction_hooks.hpp"

#include <array>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// Looks at the instruction at PC before it runs, for the trace log and for the debugger.
// esxdos_hooks first closes the pending calls that have come back to this PC, then logs a new RST
// $08 call and pushes it on esxdos.pending, so that a later visit can pair the results with the
// inputs. breakpoint_check answers whether to stop here, and hands its last stop to its next call
// through skip_once_pc. Both take PC as the start of an instruction, so they belong between two
// steps.
constexpr std::string_view kHooks = "machines::spectrum_next::instruction_hooks";
constexpr std::string_view kFrame = "machines::spectrum_next::frame";

constexpr uint8_t kRst08 = 0xCF;
constexpr uint8_t kFOpen = 0x9A;
constexpr uint8_t kP3Dos = 0x94;
constexpr size_t kMaxNameBytes = 40;

// Calls $85 to $B1; the gaps have no name.
constexpr std::array<std::string_view, 0xB2 - 0x85> kCallNames = {
    "DISK_FILEMAP", "DISK_STRMSTART", "DISK_STRMEND", "M_DOSVERSION", "M_GETSETDRV", "esx?",
    "M_TAPEIN",     "M_TAPEOUT",      "M_GETHANDLE",  "M_GETDATE",    "M_EXECCMD",   "M_AUTOLOAD",
    "M_SETCAPS",    "M_DRVAPI",       "M_GETERR",     "M_P3DOS",      "M_ERRH",      "esx?",
    "esx?",         "esx?",           "esx?",         "F_OPEN",       "F_CLOSE",     "F_SYNC",
    "F_READ",       "F_WRITE",        "F_SEEK",       "F_FGETPOS",    "F_FSTAT",     "F_FTRUNCATE",
    "F_OPENDIR",    "F_READDIR",      "F_TELLDIR",    "F_SEEKDIR",    "F_REWINDDIR", "F_GETCWD",
    "F_CHDIR",      "F_MKDIR",        "F_RMDIR",      "F_STAT",       "F_UNLINK",    "F_TRUNCATE",
    "F_CHMOD",      "F_RENAME",       "F_GETFREE",
};

}  // namespace

// Numbers index the table from $85: $9A gives entry 21, F_OPEN. The range test comes first because
// a number below $85 would turn into a huge index.
std::string_view esxdos_call_name(uint8_t number) {
    if (number < 0x85 || number >= 0x85 + kCallNames.size()) return "esx?";
    return kCallNames[number - 0x85];
}

void SpectrumNext::esxdos_hooks() {
    const z80::Z80Registers& r = cpu.registers;
    const uint8_t a = uint8_t(r.af >> 8);
    // SP must match as well as the address, so the same code reached at another stack depth does
    // not close the call. Only the newest entry is compared, so calls close innermost first.
    while (!esxdos.pending.empty() && esxdos.pending.back().return_address == r.pc &&
           esxdos.pending.back().sp == r.sp) {
        const EsxdosCall& c = esxdos.pending.back();
        // M_P3DOS reports success with carry set, every other call with carry clear.
        const bool carry = r.af & 1;
        const bool ok = c.number == kP3Dos ? carry : !carry;
        logging::info(kHooks,
                      "[esxdos] f{:<5} {:02X}:{:<12} <- {} A={:02X} BC={:04X} DE={:04X} HL={:04X}   [in A={:02X} "
                      "BC={:04X} DE={:04X} HL={:04X} IX={:04X}{}]",
                      c.frame, c.number, esxdos_call_name(c.number), ok ? "ok " : "ERR", a, r.bc, r.de, r.hl, c.a,
                      c.bc, c.de, c.hl, c.ix, c.suffix);
        esxdos.pending.pop_back();
    }

    // The debugger's reads: the trace leaves the bus, the watchpoints and last_ram_read alone.
    if (map.peek(r.pc) != kRst08) [[likely]]
        return;
    const uint8_t number = map.peek(uint16_t(r.pc + 1));
    if (!(number & 0x80)) return;
    // SP is taken before the RST pushes its return address, so it equals SP once the call is back.
    EsxdosCall c{{}, ula.frame, uint16_t(r.pc + 2), r.sp, r.bc, r.de, r.hl, r.ix, number, a};
    if (number == kFOpen) {
        std::string name;
        for (size_t i = 0; i < kMaxNameBytes; ++i) {
            const uint8_t b = map.peek(uint16_t(r.hl + i));
            if (b == 0x00 || b == 0xFF) break;
            name.push_back(b >= 0x20 && b <= 0x7E ? char(b) : '.');
        }
        if (!name.empty()) c.suffix = fmt::format(" \"{}\"", name);
    }
    logging::info(kHooks, "[esxdos] f{:<5} {:02X}:{:<12} -> A={:02X} BC={:04X} DE={:04X} HL={:04X} IX={:04X}{}",
                  c.frame, c.number, esxdos_call_name(c.number), a, c.bc, c.de, c.hl, c.ix, c.suffix);
    if (esxdos.pending.size() == EsxdosTrace::kMaxPending) esxdos.pending.pop_front();
    esxdos.pending.push_back(std::move(c));
}

bool SpectrumNext::breakpoint_check() {
    const uint16_t pc = cpu.registers.pc;
    if (skip_once_pc) [[unlikely]] {
        const bool here = *skip_once_pc == pc;
        // Cleared on the first check after a stop, wherever PC is. A stop at $8000 lets $8000 run
        // once; the next pass through $8000 can stop again.
        skip_once_pc.reset();
        if (here) {
            logging::debug(kFrame, "bp: skip-once consumed at ${:04X}", pc);
            return false;
        }
    }
    // A test by CPU address alone; the page is looked up only when it passes. PC $C123 is slot 6,
    // offset $0123.
    if (!breakpoints.armed() || !breakpoints.pc_bit(pc)) [[likely]]
        return false;
    const uint8_t page = map.slots[pc >> 13];
    const debugger::BreakpointHit hit = breakpoints.check_paged_pc(pc, page);
    if (!debugger::is_hit(hit)) return false;
    // Stored before the test because hit_stands is given only the machine.
    pending_hit = hit;
    // One whose condition fails is passed over here, with no stop to step off.
    if (!hit_stands(*this)) return false;
    logging::debug(kFrame, "bp: FIRE at ${:04X} (page {}, off ${:04X})", pc, page, pc & 0x1FFF);
    skip_once_pc = pc;
    return true;
}

}  // namespace korvale::machines::spectrum_next
