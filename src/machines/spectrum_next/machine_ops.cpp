// The Next's answers to the settings, input and timing operations the front end and the
// debugger call between frames, and the page writes of the debugger.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::machines::spectrum_next {
namespace {

// Settings made here go into the NextREG bank or the fields beside it, where the running machine
// reads them. Key input is kept as two sets of rows that are merged again whenever either one
// changes, so NextREG 0x68 can switch the extra keys off without new input. Page writes check
// their bounds before copying, so a refused write leaves the RAM as it was.
constexpr std::string_view kMachine = "machines::spectrum_next::machine";

}  // namespace

// T-states over a clock in millihertz give nanoseconds with a factor of 10^12. Multiplying first
// keeps the precision, and the product fits 64 bits up to about 18 million T-states a frame.
std::chrono::nanoseconds SpectrumNext::frame_duration() const {
    return std::chrono::nanoseconds(uint64_t(frame_t_states()) * 1'000'000'000'000ull /
                                    clock_millihertz(map.nextreg.regs[0x11]));
}

float SpectrumNext::cpu_mhz() const {
    static constexpr float kMhz[4] = {3.5f, 7.0f, 14.0f, 28.0f};
    // The speed the steps run at, which a write to NextREG 0x07 reaches at the next step.
    return kMhz[std::min<uint32_t>(map.nextreg.cpu_speed, max_speed)];
}

// Lowering the ceiling also pulls down the speed in NextREG 0x07, from 3 to 1 for a ceiling of 1;
// raising it later does not bring the old speed back.
void SpectrumNext::set_max_speed(uint8_t speed) {
    max_speed = speed & 3;
    uint8_t& nr07 = map.nextreg.regs[0x07];
    nr07 = uint8_t((nr07 & 0xFC) | std::min<uint8_t>(nr07 & 3, max_speed));
}

void SpectrumNext::set_mem_wait(bool on) {
    mem_wait = on;
    logging::info(kMachine, "28 MHz SRAM read-wait: {}", on ? "enabled" : "DISABLED (--no-mem-wait)");
}

void SpectrumNext::set_im2_daisy(bool on) {
    im2_daisy = on;
    logging::info(kMachine, "IM2 hardware daisy vector: {}", on ? "enabled" : "DISABLED (--no-im2-daisy, ad-hoc vector)");
}

void SpectrumNext::set_tape_mode(TapeMode mode) {
    if (mode == TapeMode::Trap)
        logging::warn(kMachine, "tape: the Next has no ROM-trap loader; staying in real-time (edge) mode");
}

// ---- input

void SpectrumNext::apply_key_rows() {
    const bool ext_off = map.nextreg.regs[0x68] & 0x10;
    // A pressed key is a 0 bit, so the AND keeps a key held in either set.
    for (size_t k = 0; k < 8; ++k)
        ula_port.rows[k] = ext_off ? key_rows_base[k] : uint8_t(key_rows_base[k] & key_rows_ext[k]);
}

void SpectrumNext::set_key_rows(const std::array<uint8_t, 8>& rows) {
    key_rows_base = rows;
    apply_key_rows();
}

void SpectrumNext::set_extended_key_rows(uint64_t rows) {
    for (size_t k = 0; k < 8; ++k) key_rows_ext[k] = uint8_t(rows >> (8 * k));
    apply_key_rows();
}

void SpectrumNext::set_next_joystick_modes(uint8_t left, uint8_t right) {
    uint8_t& nr05 = map.nextreg.regs[0x05];
    // Each mode's low two bits and its bit 2 lie apart: left 5 and right 2 give 0x68, beside the
    // kept bits 2 and 0.
    nr05 = uint8_t((left & 3) << 6 | (left & 4) << 1 | (right & 3) << 4 | (right & 4) >> 1 | (nr05 & 0x05));
    nr_05_joy0 = left & 7;
    nr_05_joy1 = right & 7;
    // The 320-line timing has no 60 Hz form.
    if (nr_03_machine_timing & 4) nr05 &= uint8_t(~4);
}

// ---- pages

Status SpectrumNext::write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return Error("no bytes to write");
    if (size_t(offset) + bytes.size() > 0x2000)
        return Error(fmt::format("{} bytes at offset {} run past the 8 KiB page {}", bytes.size(), offset, page));
    const std::optional<uint32_t> at =
        page < next::sram_pages(map.config) ? map.sram_offset(page, offset) : std::nullopt;
    if (!at || *at + bytes.size() > map.ram.size())
        return Error(fmt::format("page {} is past the {} RAM pages of this board", page, next::sram_pages(map.config)));
    std::copy(bytes.begin(), bytes.end(), map.ram.begin() + *at);
    return ok();
}

}  // namespace korvale::machines::spectrum_next
