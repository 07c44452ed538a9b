#include "machines/spectrum_next/dot_command.hpp"

#include <fmt/format.h>

#include <array>

#include "base/log.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kLog = "machines::spectrum_next::dot_command";

// ERR_SP 0x5C3D, ERR_NR 0x5C3A, BANKM 0x5B5C and BANK678 0x5B67 are the +3 system
// variables; 0xA9 and 0x8F the esxDOS calls F_CHDIR and M_EXECCMD. A BASIC error
// returns through ERR_SP to 0xBE4F. esxDOS reports an error with carry set and its code
// in A; without carry, A means nothing and the stub records 0.
constexpr std::array<uint8_t, 94> kStub{
    0xF3,                          // 0xBE00 DI
    0x31, 0xFE, 0xBD,              // 0xBE01 LD SP,0xBDFE
    0x21, 0x4F, 0xBE,              // 0xBE04 LD HL,0xBE4F
    0xE5,                          // 0xBE07 PUSH HL
    0xED, 0x73, 0x3D, 0x5C,        // 0xBE08 LD (ERR_SP),SP
    0xFD, 0x21, 0x3A, 0x5C,        // 0xBE0C LD IY,0x5C3A
    0x3A, 0x5C, 0x5B,              // 0xBE10 LD A,(BANKM)
    0xE6, 0xE8,                    // 0xBE13 AND 0xE8: RAM bank 0 at 0xC000
    0xF6, 0x10,                    // 0xBE15 OR 0x10: the ROM select bit
    0x32, 0x5C, 0x5B,              // 0xBE17 LD (BANKM),A
    0x01, 0xFD, 0x7F,              // 0xBE1A LD BC,0x7FFD
    0xED, 0x79,                    // 0xBE1D OUT (C),A
    0x3A, 0x67, 0x5B,              // 0xBE1F LD A,(BANK678)
    0xE6, 0xF8,                    // 0xBE22 AND 0xF8: normal paging
    0xF6, 0x04,                    // 0xBE24 OR 0x04: the 48K BASIC ROM
    0x32, 0x67, 0x5B,              // 0xBE26 LD (BANK678),A
    0x06, 0x1F,                    // 0xBE29 LD B,0x1F
    0xED, 0x79,                    // 0xBE2B OUT (C),A
    0xED, 0x56,                    // 0xBE2D IM 1
    0xFB,                          // 0xBE2F EI
    0x3E, 0x2A,                    // 0xBE30 LD A,'*': the current drive
    0xDD, 0x21, 0x60, 0xBE,        // 0xBE32 LD IX,0xBE60: the directory
    0xDD, 0xE5,                    // 0xBE36 PUSH IX
    0xE1,                          // 0xBE38 POP HL
    0xCF, 0xA9,                    // 0xBE39 RST 8: F_CHDIR
    0x06, 0x01,                    // 0xBE3B LD B,1
    0x38, 0x15,                    // 0xBE3D JR C,0xBE54
    0xDD, 0x21, 0x00, 0x00,        // 0xBE3F LD IX,command line (patched)
    0xDD, 0xE5,                    // 0xBE43 PUSH IX
    0xE1,                          // 0xBE45 POP HL
    0xCF, 0x8F,                    // 0xBE46 RST 8: M_EXECCMD
    0x06, 0x02,                    // 0xBE48 LD B,2
    0x38, 0x08,                    // 0xBE4A JR C,0xBE54
    0xAF,                          // 0xBE4C XOR A: no error
    0x18, 0x05,                    // 0xBE4D JR 0xBE54
    0x3A, 0x3A, 0x5C,              // 0xBE4F LD A,(ERR_NR)
    0x06, 0x03,                    // 0xBE52 LD B,3
    0x32, 0x5F, 0xBE,              // 0xBE54 LD (0xBE5F),A
    0x78,                          // 0xBE57 LD A,B
    0x32, 0x5E, 0xBE,              // 0xBE58 LD (0xBE5E),A
    0xF3,                          // 0xBE5B DI
    0x18, 0xFE,                    // 0xBE5C JR 0xBE5C
};
constexpr size_t kCommandAddressAt = 0x41;

}  // namespace

Result<std::vector<uint8_t>> dot_command_image(std::string_view directory, std::string_view command_line) {
    const size_t needed = directory.size() + command_line.size() + 2;
    if (needed > kDotTextRoom)
        return Error(fmt::format("the directory and command line take {} bytes, and the stub has room for {}", needed,
                                 kDotTextRoom));
    std::vector<uint8_t> image(kStub.begin(), kStub.end());
    const uint16_t command_at = uint16_t(kDotDirectory + directory.size() + 1);
    image[kCommandAddressAt] = uint8_t(command_at);
    image[kCommandAddressAt + 1] = uint8_t(command_at >> 8);
    image.push_back(0);  // status
    image.push_back(0);  // result
    image.insert(image.end(), directory.begin(), directory.end());
    image.push_back(0);
    image.insert(image.end(), command_line.begin(), command_line.end());
    image.push_back(0);
    return image;
}

std::pair<uint8_t, uint8_t> dot_command_report(uint8_t status, uint8_t result) {
    if (status < 1 || status > 3) return {255, 0};
    return {uint8_t(status - 1), result};
}

namespace {

// What the stub writes over besides its own image: the stack below it (the command's
// too), ERR_SP, BANKM and BANK678.
constexpr std::pair<uint16_t, uint16_t> kOverwritten[] = {
    {uint16_t(kDotStackTop + 2 - 0x400), 0x400}, {0x5C3D, 2}, {0x5B5C, 1}, {0x5B67, 1}};

std::vector<uint8_t> read_through_mmu(const next::MemoryMap& map, uint16_t address, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = map.peek(uint16_t(address + i));
    return bytes;
}

}  // namespace

Status SpectrumNext::run_dot_command(std::string_view directory, std::string_view command_line) {
    Result<std::vector<uint8_t>> image = dot_command_image(directory, command_line);
    if (!image) return std::move(image).error();
    DotCommandResume resume{cpu, map.slots, {}, map.paging, map.rom_bank, {}};
    std::copy_n(map.nextreg.regs.begin() + 0x50, 8, resume.slot_regs.begin());
    resume.memory.emplace_back(kDotStub, read_through_mmu(map, kDotStub, image->size()));
    for (const auto& [at, n] : kOverwritten) resume.memory.emplace_back(at, read_through_mmu(map, at, n));
    write_through_mmu(map, kDotStub, *image);
    cpu_restart_at(cpu, kDotStub);
    dot_command = DotCommandRun{true, kDotStatus, kDotPark, std::move(resume)};
    logging::info(kLog, "started .{} in {}", command_line, directory);
    return ok();
}

void SpectrumNext::resume_after_dot_command() {
    if (!dot_command.resume) return;
    DotCommandResume& r = *dot_command.resume;
    map.slots = r.slots;
    std::copy(r.slot_regs.begin(), r.slot_regs.end(), map.nextreg.regs.begin() + 0x50);
    map.paging = r.paging;
    map.rom_bank = r.rom_bank;
    map.invalidate_view();
    for (const auto& [at, bytes] : r.memory) write_through_mmu(map, at, bytes);
    cpu = r.cpu;
    dot_command.resume.reset();
}

std::pair<uint8_t, uint8_t> SpectrumNext::probe_nextreg_at_pc() {
    const uint16_t pc = cpu.registers.pc;
    if (!dot_command.active || (pc != dot_command.park_address && pc != uint16_t(dot_command.park_address + 1)))
        return {255, 0};
    const std::pair<uint8_t, uint8_t> report =
        dot_command_report(map.peek(dot_command.status_address), map.peek(uint16_t(dot_command.status_address + 1)));
    if (report.first == 255) return report;
    // Reported once: the system takes the machine back from where the command took it.
    dot_command.active = false;
    resume_after_dot_command();
    return report;
}

}  // namespace korvale::machines::spectrum_next
