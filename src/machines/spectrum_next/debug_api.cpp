// The Next as the debugger reads it. Nothing here changes the machine: memory is
// peeked (the last-read cell that a CPU read of RAM updates is left alone) and ports
// are decoded without their deferred effects.
#include "machines/spectrum_next/debug_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_files.hpp"
#include "dez80/disassembler.hpp"
#include "machines/registers.hpp"
#include "machines/spectrum_next/snapshots.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/sprites.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kTrace = "machines::spectrum_next::trace";

}  // namespace

uint16_t display_line(uint32_t frame_ts, uint32_t hc_max, uint8_t timing, bool hz60) {
    uint32_t length = hc_max - hc_max / 2;
    // Only an hc_max of 0 gives a zero length; the division below needs at least 1.
    if (length == 0) length = 1;
    // Timing bit 2 is tested first, so with it set the 60 Hz flag makes no difference.
    const uint32_t top = (timing & 4) ? 48 : hz60 ? 8 : 32;
    const uint32_t line = frame_ts / length;
    // Lines above the display answer 0, the same as the first displayed line, and those below it
    // stay at 256.
    return uint16_t(std::min<uint32_t>(line > top ? line - top : 0, 256));
}

// The order of the tests matters: port 0x1FFD also satisfies the last one unless the machine
// timing is 3, so its own test has to come first or it would answer with the 0x7FFD latches.
std::optional<uint8_t> paging_port_written(uint16_t port, const next::PagingPorts& p, uint8_t ulap_mode,
                                           uint8_t ulap_index, uint8_t machine_timing) {
    if ((port & 0xF003) == 0xD001) return uint8_t(p.port_dffd_bank_hi & 0x0F);
    if ((port & 0xF003) == 0x1001)
        return uint8_t(p.port_1ffd_rom_bit << 2 | p.port_1ffd_page << 1 | uint8_t(p.port_1ffd_special));
    if ((port & 0xF0FF) == 0xE0F7) return uint8_t(p.port_eff7_reg_3 << 3 | p.port_eff7_reg_2 << 2);
    if (port == 0xBF3B) return uint8_t(ulap_mode << 6 | (ulap_index & 0x3F));
    // Bit 15 clear and low bits 01 select this port. With hi 1, ROM bit 1, bank 3 and the lock and
    // shadow screen off, the byte rebuilt is 0x40 + 0x10 + 3 = 0x53.
    if (!(port & 0x8000) && (port & 3) == 1 && (port >= 0x4000 || machine_timing != 3))
        return uint8_t(p.port_7ffd_hi << 6 | p.port_7ffd_locked << 5 | p.port_7ffd_rom_bit << 4 |
                       p.shadow_screen << 3 | (p.port_7ffd_bank_lo & 7));
    return std::nullopt;
}

debugger::Im2OpenSource first_open_source(const next::Im2DaisyChain& chain) {
    // Chain order decides, not urgency: a request at device 2 is answered even while device 5 is
    // busy. Within one device the busy state is tested before the request.
    for (uint32_t i = 0; i < next::kIm2Devices; ++i) {
        const next::Im2Device& d = chain.device[i];
        if (d.state != next::Im2State::S0) return {int32_t(i), uint8_t(d.state)};
        if (d.im2_int_req) return {int32_t(i), 0};
    }
    return {};
}

// ---- listings and texts over the machine's records

std::vector<uint16_t> walk_call_stack(const debugger::DebugAccess& d) {
    static constexpr std::array<uint8_t, 9> kCalls{0xC4, 0xCC, 0xCD, 0xD4, 0xDC, 0xE4, 0xEC, 0xF4, 0xFC};
    const auto is_call = [](uint8_t op) { return std::find(kCalls.begin(), kCalls.end(), op) != kCalls.end(); };
    // Masking with 0xC7 drops the three target bits, so 0xC7, 0xCF and so on up to 0xFF all match.
    const auto is_rst = [](uint8_t op) { return (op & 0xC7) == 0xC7; };
    const uint16_t sp = d.reg(debugger::reg::SP);
    std::vector<uint16_t> out;
    // The step is a fixed two bytes from SP, so return addresses are found only at even distances
    // from it. The addresses wrap at 64 KiB.
    for (uint32_t i = 0; i <= 254 && out.size() < 32; i += 2) {
        const uint16_t at = uint16_t(sp + i);
        const uint16_t w = uint16_t(d.mem(at) | d.mem(uint16_t(at + 1)) << 8);
        // A CALL is three bytes long and an RST one, hence the two distances. A stacked 0x8003 is
        // listed when 0x8000 holds 0xCD. Only the opcode byte is compared, so a pushed data word
        // that happens to follow such a byte is listed too.
        if (is_call(d.mem(uint16_t(w - 3))) || is_rst(d.mem(uint16_t(w - 1)))) out.push_back(w);
    }
    return out;
}

std::string layer_states_text(const LayerToggles& l) {
    const auto v = [](bool on) { return on ? "on " : "off"; };
    return fmt::format("ula={} lores={} tilemap={} layer2={} sprites={}", v(l.ula), v(l.lores), v(l.tilemap),
                       v(l.layer2), v(l.sprites));
}

std::string switch_layer(LayerToggles& layers, std::optional<std::string_view> name, uint8_t action) {
    if (name) {
        const std::string_view n = *name;
        bool* layer = n == "ula"                    ? &layers.ula
                      : n == "lores"                ? &layers.lores
                      : n == "tilemap" || n == "tm" ? &layers.tilemap
                      : n == "layer2" || n == "l2"  ? &layers.layer2
                      : n == "sprites" || n == "spr" ? &layers.sprites
                                                    : nullptr;
        if (!layer) return fmt::format("unknown layer '{}' (ula|lores|tilemap|layer2|sprites)", n);
        // Any action above 2 leaves the layer as it is, and the switch line is still answered.
        if (action == 0) *layer = false;
        else if (action == 1) *layer = true;
        else if (action == 2) *layer = !*layer;
    }
    return layer_states_text(layers);
}

std::string copper_listing(const next::Copper& c) {
    static constexpr std::string_view kModes[4] = {"stop", "run-from-0", "run-continue", "restart-each-frame"};
    static constexpr size_t kShownLines = 160;
    std::string out = fmt::format("copper: mode={} ({}) exec_addr={} write_addr={} dout_pending={}\n", c.mode,
                                  c.mode < 4 ? kModes[c.mode] : "?", c.exec_addr, c.write_addr, c.dout_pending);
    // A NOP run shows as one line before the instruction that ends it, and that line
    // takes one of the shown lines like any instruction.
    std::vector<std::string> lines;
    uint32_t waits = 0, moves = 0, nops = 0, run = 0;
    // The whole list is decoded, whatever the program's flow: a WAIT that never ends does not stop
    // the listing.
    for (uint16_t i = 0; i < 1024; ++i) {
        const uint16_t word = c.instruction(i);
        // A zero high byte would be a MOVE to register 0; it counts as a NOP whatever its low byte
        // holds.
        if ((word >> 8) == 0) {
            ++nops, ++run;
            continue;
        }
        // A run that reaches the last word has no instruction after it, so it appears in the
        // counts alone: a list of zeros gives NOPs=1024 and no lines.
        if (run) lines.push_back(fmt::format("        (NOP x{})", run)), run = 0;
        if (word & 0x8000) {
            ++waits;
            const uint32_t hcol = (word >> 9) & 0x3F;
            lines.push_back(fmt::format("  {:04}: WAIT line={} hcol={} (hc>={})", i, word & 0x1FF, hcol, hcol * 8 + 12));
        } else {
            ++moves;
            lines.push_back(fmt::format("  {:04}: MOVE ${:02X},${:02X}", i, (word >> 8) & 0x7F, word & 0xFF));
        }
    }
    out += fmt::format("list: WAITs={} MOVEs={} NOPs={} (of {} words)\n", waits, moves, nops, 1024);
    for (size_t k = 0; k < lines.size() && k < kShownLines; ++k) out += lines[k] + '\n';
    // The remainder counts listing lines, NOP runs included: 200 lines show 160 and report 40
    // more.
    if (lines.size() > kShownLines) out += fmt::format("  \u2026 +{} more instructions\n", lines.size() - kShownLines);
    return out;
}

// The span must hold all 128 slots, 1024 bytes, since neither loop checks its length.
std::string sprite_listing(std::span<const uint8_t> attr) {
    std::string out;
    bool anchor_visible = false;
    for (uint32_t s = 0; s < 128; ++s) {
        const std::span<const uint8_t> a = attr.subspan(size_t(s) * 8, 5);
        const bool visible = a[3] & 0x80;
        const bool relative = is_relative_sprite(a);
        // Each anchor's visibility holds for the relative sprites after it until the next anchor.
        // It starts as false, so relative sprites ahead of the first anchor are left out.
        if (!relative) anchor_visible = visible;
        if (!visible || (relative && !anchor_visible)) continue;
        out += fmt::format("[{:3}] {} raw {:02X} {:02X} {:02X} {:02X} {:02X}\n", s, relative ? "rel" : "anc", a[0], a[1],
                           a[2], a[3], a[4]);
    }
    // The second section numbers sprites by their place in the resolved list, whereas the first
    // uses attribute slots. Each instance's slot leads back to its attributes for the reltype
    // column.
    const next::SpriteList resolved = next::resolve_sprites(attr);
    out += fmt::format("resolved {} (plane coords; fb_x = x*2):\n", resolved.count);
    uint32_t k = 0;
    for (const next::SpriteInstance& i : resolved.view()) {
        out += fmt::format(" #{:02} x={:3} y={:3} xs={} ys={} pat={:3} h4={} pal={:2} rot={} xm={} ym={} reltype={}\n",
                           k++, i.x, i.y, i.x_scale, i.y_scale, i.pattern, int(i.four_bit), i.palette_offset,
                           int(i.rotate), int(i.mirror_x), int(i.mirror_y),
                           int(is_relative_sprite(attr.subspan(size_t(i.slot) * 8, 5))));
    }
    return out;
}

void annotate_jumps(std::vector<DisassemblyEntry>& lines, const debugger::Symbols& sld,
                    const std::array<uint8_t, 8>& slots) {
    for (DisassemblyEntry& line : lines) {
        const std::string& text = line.text;
        // With no blank in the text, find_first_of gives npos and the whole text is taken as the
        // mnemonic.
        std::string mnemonic = text.substr(0, text.find_first_of(" \t"));
        for (char& ch : mnemonic) ch = char(std::toupper(uint8_t(ch)));
        if (mnemonic != "JP" && mnemonic != "JR" && mnemonic != "RST" && mnemonic != "CALL" && mnemonic != "DJNZ")
            continue;
        const size_t at = text.find("0x");
        if (at == std::string::npos) continue;
        size_t end = at + 2;
        while (end < text.size() && std::isxdigit(uint8_t(text[end]))) ++end;
        // Exactly four digits are required, so a two-digit operand such as 0x38 gets no label. It
        // also means stoul below always has valid digits to convert.
        if (end - at - 2 != 4) continue;
        const uint16_t target = uint16_t(std::stoul(text.substr(at + 2, 4), nullptr, 16));
        // The top three address bits pick the MMU slot, so 0xC123 looks in slot 6. The page found
        // there tells apart labels that share an address in different banks. The new text is
        // complete before it replaces the string that `text` refers to.
        if (const debugger::SymbolInfo* s = debugger::find_label_at(sld.symbols, slots[target >> 13], target))
            line.text = fmt::format("{}  ; {}", text, s->name);
    }
}

void cpu_restart_at(z80::Z80& cpu, uint16_t pc) {
    // Writing back the PC the CPU already has leaves an instruction in progress undisturbed.
    if (cpu.registers.pc == pc) return;
    // The loaders' jump, and then the rest of the cycle state: a debugger may stop the
    // CPU in the middle of an instruction.
    cpu_jump_to(cpu, pc);
    cpu.cycle_t_states = cpu.cycle_waits = cpu.wait_states = 0;
    cpu.clock_edge = z80::ClockEdge::Falling;
    // This and the next line drop a prefix that was read before the stop; otherwise it would still
    // apply to the first opcode at the new PC.
    cpu.index_state = z80::IndexState::None;
    cpu.instruction_set = z80::InstructionSet::Base;
    cpu.data_latch = cpu.ir = cpu.data_out = cpu.data_bus = cpu.bus_a = cpu.bus_b = 0;
    cpu.tmp_addr = 0;
    cpu.machine_cycles = cpu.resumed_cycle = 1;
}

void write_through_mmu(next::MemoryMap& map, uint16_t address, std::span<const uint8_t> bytes) {
    // The limit is one full turn of the address space; beyond it the wrapped address would
    // overwrite bytes just written.
    for (size_t i = 0; i < bytes.size() && i < 0x10000; ++i) {
        const uint16_t a = uint16_t(address + i);
        const uint8_t page = map.slots[a >> 13];
        // ROM bytes are skipped one at a time, so a block that starts over ROM still lands where
        // it runs on into RAM.
        if (page >= next::kFirstRomPage) continue;
        // Page 0 begins 32 pages, 0x40000 bytes, into physical memory. With page 0 in slot 6,
        // address 0xC010 is physical 0x40010.
        const uint64_t at = (uint64_t(page) + 32) * 0x2000 + (a & 0x1FFF);
        if (at < map.ram.size()) map.ram[at] = bytes[i];
    }
}

// The machine's SLD loader takes a list of paths in one call and its symbol loader one path at a
// time, hence the two callbacks. Only the paths are passed on, not the bytes beside them.
Result<std::string> sld_parse(Machine& machine, const std::vector<std::pair<std::filesystem::path, uint8_t>>& files) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(f.first);
    return debugger::load_symbol_paths(
        paths, [&](const std::vector<std::filesystem::path>& slds) { return machine.load_sld(slds); },
        [&](const std::filesystem::path& p) { return machine.load_symbols(p); });
}

Result<std::string> sld_parse_text(Machine& machine, const std::filesystem::path& path) {
    return sld_parse(machine, {{path, 0}});
}

// ---- the trace file

Result<bool> PcTrace::open(const std::filesystem::path& path, uint64_t max_bytes) {
    const auto refused = [&](std::string_view why) { return Error(fmt::format("{}: {}", path.string(), why)); };
    if (const auto kind = platform::special_file_kind(path)) return refused(fmt::format("is {}, not a regular file", *kind));
    std::error_code ec;
    // A process running as root is not bound by the mode bits, so open() alone would not refuse
    // such a file. A path with nothing at it passes, and the file is created below.
    if (std::filesystem::exists(path, ec) && !platform::may_change_file(path))
        return refused("is read-only, so it is not written");
    // O_APPEND puts every write at the file's end and O_CLOEXEC keeps the descriptor out of
    // programs started later. With O_NONBLOCK a FIFO that has no reader fails at once instead of
    // blocking. A call interrupted by a signal is tried again.
    int fd;
    do {
        // Without waiting: something put at the path since the check is refused below.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refused(std::strerror(errno));
    struct stat st{};
    // The check is made on the descriptor, so it concerns the very file that was opened, whatever
    // the path names by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused("is not a regular file");
    }
    // The old trace is finished only now that nothing can be refused any more. It must come before
    // the assignments below, because close() still writes the old buffer to the old descriptor and
    // logs the old path.
    close();
    fd_ = fd;
    path_ = path;
    // Bytes already in the file count towards the cap. The enabled flag and the frame range are
    // not touched, so they carry over from the previous trace.
    size_ = uint64_t(st.st_size);
    max_bytes_ = max_bytes;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    failed_ = false;
    // A file already at its cap still answers true: the open succeeded, but with the descriptor
    // closed again writing() stays false.
    if (size_ >= max_bytes_) {
        logging::warn(kTrace, "pc-trace: {} is already {} bytes, at its cap of {}; nothing is added", path_.string(),
                      size_, platform::size_text(max_bytes_));
        close();
    }
    return true;
}

bool PcTrace::write_out() {
    // On failure the buffered lines are dropped and failed_ makes line() ignore later ones until
    // another open() clears it. The descriptor stays open until close().
    if (Status written = platform::write_whole(fd_, buffer_); !written) {
        if (!failed_) logging::error(kTrace, "pc-trace: writing {}: {}", path_.string(), written.error().to_string());
        failed_ = true;
        buffer_.clear();
        return false;
    }
    size_ += buffer_.size();
    buffer_.clear();
    return true;
}

// Call this only while writing() is true for the frame: the descriptor, the enabled flag and the
// range are not checked here. PC 0x8000, SP 0xFF40 and opcode 0xC3 give "8000 FF40 C3" and a
// newline, 13 bytes.
void PcTrace::line(uint16_t pc, uint16_t sp, uint8_t opcode) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t text[13] = {uint8_t(kHex[pc >> 12]),       uint8_t(kHex[(pc >> 8) & 15]), uint8_t(kHex[(pc >> 4) & 15]),
                              uint8_t(kHex[pc & 15]),        ' ',
                              uint8_t(kHex[sp >> 12]),       uint8_t(kHex[(sp >> 8) & 15]), uint8_t(kHex[(sp >> 4) & 15]),
                              uint8_t(kHex[sp & 15]),        ' ',
                              uint8_t(kHex[opcode >> 4]),    uint8_t(kHex[opcode & 15]),    '\n'};
    if (failed_) return;
    // Buffered bytes count as already in the file, and reaching the cap exactly is allowed. With a
    // cap of 30 an empty file takes two lines, 26 bytes, and the third ends the trace.
    if (size_ + buffer_.size() + sizeof text > max_bytes_) {
        // Whole lines only, up to the cap; then the trace ends.
        logging::warn(kTrace, "pc-trace: {} reached its cap of {}; the trace stops here", path_.string(),
                      platform::size_text(max_bytes_));
        close();
        return;
    }
    buffer_.insert(buffer_.end(), text, text + sizeof text);
    // The buffer goes out as soon as another line would not fit, after 5041 lines or 65533 bytes,
    // so it never outgrows the space reserved in open().
    if (buffer_.size() + sizeof text > kBufferSize) (void)write_out();
}

void PcTrace::close() {
    // Closing twice does nothing, which the destructor relies on after a trace that ended at its
    // cap.
    if (fd_ < 0) return;
    if (!buffer_.empty()) (void)write_out();
    // The descriptor is forgotten before the result is looked at, so it cannot be closed a second
    // time. An interrupted close is neither retried nor logged, since on Linux the descriptor is
    // released even then. After a failed write no second error is logged.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR && !failed_)
        logging::error(kTrace, "pc-trace: finishing {}: {}", path_.string(), std::strerror(errno));
    buffer_.clear();
}

// ---- the 28 reads

uint16_t SpectrumNext::reg(debugger::RegisterId id) const {
    // An index outside the numbering reads 0 rather than some register.
    return id < debugger::reg::COUNT ? register_value(cpu, id) : 0;
}

// Counts pages as the MMU does, with page 0 at physical page 32, and reads 0 past the end of
// memory. The sum is made in 64 bits so that a huge page number cannot wrap round to a valid one.
uint8_t SpectrumNext::pmem(uint32_t page, uint32_t offset) const {
    const uint64_t physical = uint64_t(page) + 32;
    if (physical >= map.ram.size() / 0x2000) return 0;
    return map.ram[physical * 0x2000 + (offset & 0x1FFF)];
}

// Takes the physical page itself, so page 32 here is page 0 of pmem(), and reads 0xFF past the
// end.
uint8_t SpectrumNext::sram(uint64_t page, uint16_t offset) const {
    if (page >= map.ram.size() / 0x2000) return 0xFF;
    return map.ram[page * 0x2000 + (offset & 0x1FFF)];
}

// The flags are numbered from the top of F: sign, zero, half carry, parity/overflow, subtract,
// carry. An index of 8 or more reads 0.
uint8_t SpectrumNext::flag(debugger::FlagId id) const {
    // The two indices past the six flags read the carry.
    static constexpr uint8_t bits[8] = {7, 6, 4, 2, 1, 0, 0, 0};
    return id < 8 ? uint8_t((cpu.registers.af >> bits[id]) & 1) : 0;
}

uint16_t SpectrumNext::scanline() const { return display_line(frame_ts, ula.timing.hc_max, timing_in_force, hz60); }

// The two hold flags come from the divMMC device and the rest from the memory map's paging record.
// Each value is widened before its shift, as a shift of 32 or more on an int is undefined.
uint64_t SpectrumNext::divmmc_paging() const {
    const next::DivMmcPaging& d = map.divmmc;
    return uint64_t(d.automap) | uint64_t(d.conmem) << 8 | uint64_t(d.mapram) << 16 |
           uint64_t(divmmc.automap_hold_on) << 24 | uint64_t(d.ram_bank) << 32 |
           uint64_t(divmmc.automap_hold_off) << 40;
}

// One value to a byte, low byte first: the 0x1FFD ROM bit, the 0x7FFD ROM bit, config mode, the
// ROM bank, then bit 7 of register 0x8C.
uint64_t SpectrumNext::rom_paging() const {
    const next::PagingPorts& p = map.paging;
    return uint64_t(p.port_1ffd_rom_bit) | uint64_t(p.port_7ffd_rom_bit) << 8 | uint64_t(map.nr_03_config_mode) << 16 |
           uint64_t(map.rom_bank) << 24 | uint64_t(map.nextreg.regs[0x8C] >> 7) << 32;
}

// The timing passed is nr_03_machine_timing, not the timing_in_force that scanline() uses.
std::optional<uint8_t> SpectrumNext::port_written(uint16_t p) const {
    return paging_port_written(p, map.paging, port_bf3b_ulap_mode, port_bf3b_ulap_index, nr_03_machine_timing);
}

uint64_t SpectrumNext::copper_indexes() const {
    return uint64_t(copper.exec_addr) | uint64_t(copper.mode) << 16 | uint64_t(copper.write_addr) << 32;
}

debugger::Im2OpenSource SpectrumNext::im2_open_source() const { return first_open_source(im2); }

// ---- the debugger's operations: every read is a peek, every write goes round the devices

std::vector<uint8_t> SpectrumNext::read_memory(uint16_t address, uint16_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) out[i] = map.peek(uint16_t(address + i));
    return out;
}

void SpectrumNext::write_memory(uint16_t address, std::span<const uint8_t> bytes) {
    write_through_mmu(map, address, bytes);
}

Status SpectrumNext::set_mmu_slot(uint8_t slot, uint8_t page) {
    // Only the slot is checked here; the page goes to set_slot as given.
    if (slot > 7) return Error(fmt::format("MMU slot {} does not exist (the slots are 0 to 7)", slot));
    map.set_slot(slot, page, next::PagingSource::NextReg);
    // Leaves nothing in slot_changes, so the debugger's mapping is not picked up from there later
    // as a change.
    map.slot_changes.clear();
    return ok();
}

bool SpectrumNext::write_bank(uint8_t page, std::span<const uint8_t> bytes) {
    // All or nothing: a block that is not exactly 8 KiB, a ROM page or a page outside memory
    // changes no byte.
    if (bytes.size() != 0x2000 || page >= next::kFirstRomPage) return false;
    const std::optional<uint32_t> at = map.sram_offset(page, 0);
    if (!at || *at + 0x2000u > map.ram.size()) return false;
    std::copy(bytes.begin(), bytes.end(), map.ram.begin() + *at);
    return true;
}

std::optional<std::vector<uint8_t>> SpectrumNext::read_bank(uint8_t page) const {
    const std::optional<uint32_t> at = map.sram_offset(page, 0);
    // The same page and range limits as write_bank, so a page that can be read here can also be
    // written there.
    if (page >= next::kFirstRomPage || !at || *at + 0x2000u > map.ram.size()) return std::nullopt;
    return std::vector<uint8_t>(map.ram.begin() + *at, map.ram.begin() + *at + 0x2000);
}

RegisterSnapshot SpectrumNext::registers() const { return register_snapshot(cpu); }

void SpectrumNext::set_register(uint8_t index, uint16_t value) {
    z80::Z80Registers& r = cpu.registers;
    // Indices 1 to 11 map to this table in order, so reordering it would change what each index
    // means to the callers.
    uint16_t* const pairs[11] = {&r.sp, &r.af, &r.bc, &r.de, &r.hl, &r.ix, &r.iy, &r.af_alt, &r.bc_alt, &r.de_alt, &r.hl_alt};
    if (index == 0) cpu_restart_at(cpu, value);
    else if (index < 12) *pairs[index - 1] = value;
    else if (index == 12) r.i = uint8_t(value);
    else if (index == 13) r.r = uint8_t(value);
    else if (index == 14 && value <= 2) r.interrupt_mode = z80::InterruptMode(value);
}

std::vector<DisassemblyEntry> SpectrumNext::disassemble(uint16_t address, size_t count) const {
    std::vector<DisassemblyEntry> out;
    out.reserve(std::min<size_t>(count, 65536));
    uint16_t a = address;
    for (size_t i = 0; i < count && i < 65536; ++i) {
        // Four bytes is the longest Z80 instruction, so that many are always read, wrapping at the
        // top of memory.
        const std::array<uint8_t, 4> bytes{map.peek(a), map.peek(uint16_t(a + 1)), map.peek(uint16_t(a + 2)),
                                           map.peek(uint16_t(a + 3))};
        dez80::DisassembledLine line = dez80::disassemble(bytes, true);
        out.push_back(DisassemblyEntry{a, std::move(line.bytes), std::move(line.text)});
        // A decoded length of 0 still moves on by one byte, so the listing cannot stand still.
        a = uint16_t(a + (line.length ? line.length : 1));
    }
    // Labels are looked up with the pages mapped now, which may differ from those in place when
    // the code runs. Without symbol tables the text stays plain.
    if (const debugger::Symbols* tables = sld_view()) annotate_jumps(out, *tables, map.slots);
    return out;
}

std::vector<uint16_t> SpectrumNext::call_stack() const { return walk_call_stack(*this); }

}  // namespace korvale::machines::spectrum_next
