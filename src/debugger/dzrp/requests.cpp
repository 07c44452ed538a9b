/*
 * Converts between raw DZRP payload bytes and typed values, and tells requests that only look from
 * those that change something. The fixed-layout decoders check the length before they read any
 * offset, and the encoders build byte vectors for replies. Nothing here keeps state between calls,
 * so their order does not matter.
 */
#include "debugger/dzrp/requests.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvale::debugger::dzrp {

namespace {

// Low byte first: 00 80 gives 0x8000. The caller must already know that at + 1 lies inside the
// span, since nothing is checked here.
uint16_t word_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

// A type not named here, PortRead among them, counts as changing the machine, so a new read-only
// request has to be added to this list.
bool is_read_only(const DzrpRequest& request) {
    return std::holds_alternative<Close>(request) || std::holds_alternative<GetRegisters>(request) ||
           std::holds_alternative<ReadMem>(request) || std::holds_alternative<GetSprites>(request) ||
           std::holds_alternative<GetSpritePatterns>(request) || std::holds_alternative<GetSpritesPalette>(request) ||
           std::holds_alternative<GetSpritesClipWindow>(request) || std::holds_alternative<GetTbblueReg>(request) ||
           std::holds_alternative<ReadBankMem>(request);
}

Continue decode_dzrp_continue(std::span<const uint8_t> payload) {
    Continue c;
    if (payload.size() < 11) return c;
    // A zero enable byte leaves the optional empty whatever address follows; 01 00 80 sets 0x8000.
    if (payload[0] != 0) c.bp1 = word_at(payload, 1);
    if (payload[3] != 0) c.bp2 = word_at(payload, 4);
    c.mode = payload[6];
    c.range_start = word_at(payload, 7);
    c.range_end = word_at(payload, 9);
    return c;
}

std::optional<InitPayload> parse_dzrp_init(std::span<const uint8_t> payload) {
    if (payload.size() < 3) return std::nullopt;
    return InitPayload{payload[0], payload[1], payload[2], string_from_nul_terminated(payload.subspan(3))};
}

std::string string_from_nul_terminated(std::span<const uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return text::utf8_lossy(std::span<const uint8_t>(bytes.begin(), end));
}

std::vector<uint8_t> pack_byte_and_four_words(uint8_t byte, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4) {
    std::vector<uint8_t> out{byte};
    for (const uint16_t w : {w1, w2, w3, w4}) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

std::string format_dzrp_location(std::optional<uint16_t> address, std::string_view fallback) {
    return address ? fmt::format("${:04X}", *address) : std::string(fallback);
}

void bank_write_rejected(std::vector<uint8_t>& out) {
    constexpr std::string_view text = "bank write rejected";
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Status 1, the reason, its NUL. Sized once: g++ 12 at -O3 takes an insert after a
// one-byte start for an overrun.
std::vector<uint8_t> bank_mem_refusal(std::string_view reason) {
    // The zero fill supplies the closing NUL: a 4-character reason makes 6 bytes, and the copy
    // fills only indexes 1 to 4.
    std::vector<uint8_t> out(reason.size() + 2, 0);
    out[0] = 1;
    std::copy(reason.begin(), reason.end(), out.begin() + 1);
    return out;
}

}  // namespace korvale::debugger::dzrp
