// The SPI command protocol of the card: byte exchange by phase and the command tables.
#include <fmt/format.h>

#include "base/log.hpp"
#include "sdcard/card.hpp"

namespace korvale::sdcard {

namespace {

constexpr std::string_view kTarget = "sdcard::protocol";
constexpr size_t kBlockWithCrc = kSectorBytes + 2;

bool is_command_start(uint8_t b) { return (b & 0xC0) == 0x40; }

card_phase::Collecting start_collecting(uint8_t first) {
    card_phase::Collecting c;
    c.count = 1;
    c.buf[0] = first;
    return c;
}

}  // namespace

uint8_t SdCard::exchange_byte(uint8_t in) {
    if (std::holds_alternative<card_phase::Idle>(phase)) {
        if (is_command_start(in)) phase = start_collecting(in);
        return 0xFF;
    }
    if (auto* c = std::get_if<card_phase::Collecting>(&phase)) {
        // A restored state may carry any count; one outside the buffer starts afresh.
        if (c->count == 0 || c->count >= c->buf.size()) {
            phase = card_phase::Idle{};
            if (is_command_start(in)) phase = start_collecting(in);
            return 0xFF;
        }
        c->buf[c->count++] = in;
        if (c->count == c->buf.size()) carry_out_command(c->buf);
        return 0xFF;
    }
    if (auto* r = std::get_if<card_phase::Responding>(&phase)) {
        if (r->pos >= r->data.size()) {
            end_response();
            return 0xFF;
        }
        // A requested flush never holds the bus: the write-back thread makes the image
        // durable in its own time, and what the guest sees must not depend on how fast
        // the host's disk syncs (a host that sends CMD0 straight after CMD12, as a real
        // card allows, would otherwise read the held 0x00 as its reply).
        const uint8_t out = r->data[r->pos++];
        if (r->pos == r->data.size()) end_response();
        return out;
    }
    if (auto* m = std::get_if<card_phase::ReadMulti>(&phase)) {
        if (is_command_start(in)) {
            phase = start_collecting(in);
            return 0xFF;
        }
        if (m->pos >= m->chunk.size()) {  // only a restored state gets here
            m->chunk = read_sector_packet(m->sector);
            m->pos = 0;
        }
        const uint8_t out = m->chunk[m->pos++];
        if (m->pos == m->chunk.size()) {
            // The next packet follows with no gap.
            ++m->sector;
            m->chunk = read_sector_packet(m->sector);
            m->pos = 0;
        }
        return out;
    }

    if (auto* w = std::get_if<card_phase::WriteSingle>(&phase)) return receive_block(*w, in);
    return receive_block(std::get<card_phase::WriteMulti>(phase), in);
}

template <bool Multi>
uint8_t SdCard::receive_block(card_phase::Write<Multi>& w, uint8_t in) {
    if (!w.got_token) {
        if (in == (Multi ? 0xFC : 0xFE)) {
            w.got_token = true;
        } else if (Multi && in == 0xFD) {
            flush_rule();
            phase = card_phase::Responding{{0x00, 0xFF}, 0};
            pending = pending_transfer::Idle{};
        }
        return 0xFF;
    }
    w.buf.push_back(in);
    if (w.buf.size() < kBlockWithCrc) return 0xFF;

    const uint32_t sector = w.sector;
    const std::vector<uint8_t> buf = std::move(w.buf);
    // The two CRC bytes are not checked.
    const bool taken = write_sector(sector, std::span<const uint8_t>(buf).first(kSectorBytes));
    phase = card_phase::Responding{{taken ? kDataAccepted : kDataWriteError, 0x00, 0xFF}, 0};
    if (Multi) pending = pending_transfer::WriteMulti{sector + 1};
    else pending = pending_transfer::Idle{};
    return 0xFF;
}

void SdCard::sd_deselect() {
    phase = card_phase::Idle{};
    pending = pending_transfer::Idle{};
    app_cmd = false;
}

void SdCard::end_response() {
    if (busy && store) {
        if (auto f = store->flush_failure(); f && !kept_flush_failure) kept_flush_failure = std::move(f);
    }
    busy = false;
    PendingTransfer next = std::exchange(pending, pending_transfer::Idle{});
    if (auto* r = std::get_if<pending_transfer::ReadMulti>(&next)) {
        phase = card_phase::ReadMulti{r->sector, read_sector_packet(r->sector), 0};
    } else if (auto* w = std::get_if<pending_transfer::WriteSingle>(&next)) {
        phase = card_phase::WriteSingle{w->sector, false, {}};
        std::get<card_phase::WriteSingle>(phase).buf.reserve(kBlockWithCrc);
    } else if (auto* wm = std::get_if<pending_transfer::WriteMulti>(&next)) {
        phase = card_phase::WriteMulti{wm->sector, false, {}};
        std::get<card_phase::WriteMulti>(phase).buf.reserve(kBlockWithCrc);
    } else {
        phase = card_phase::Idle{};
    }
}

void SdCard::flush_rule() {
    if (writes_since_flush == 0) return;
    request_flush();
}

void SdCard::carry_out_command(std::array<uint8_t, 6> buf) {
    const uint8_t index = buf[0] & 0x3F;
    const uint32_t arg = (uint32_t{buf[1]} << 24) | (uint32_t{buf[2]} << 16) | (uint32_t{buf[3]} << 8) | buf[4];
    const bool app = std::exchange(app_cmd, false);
    const uint8_t r1 = idle ? 0x01 : 0x00;

    // Every answer starts with one more 0xFF than the command tables show, so the
    // host reads 0xFF, 0xFF and then R1 after the sixth command byte.
    std::vector<uint8_t> r = {0xFF, 0xFF};
    PendingTransfer next = pending_transfer::Idle{};
    auto append = [&](std::span<const uint8_t> bytes) { r.insert(r.end(), bytes.begin(), bytes.end()); };

    if (app) {
        switch (index) {
        case 23:  // the pre-erase count is ignored
            r.push_back(r1);
            break;
        case 41:
            idle = false;
            if (!init_complete) {
                init_complete = true;
                logging::debug(kTarget, "[sdcard] init complete (HCS={})", ((arg >> 30) & 1) != 0);
            }
            r.push_back(0x00);
            break;
        default:
            logging::warn(kTarget, "[sdcard] unimplemented ACMD{} arg=${:08X}", index, arg);
            r.push_back(0x04);  // illegal command, without the idle bit
            break;
        }
    } else {
        last_command = index;
        switch (index) {
        case 0:
            idle = true;
            init_complete = false;
            r.push_back(0x01);
            break;
        case 1:
            idle = false;
            init_complete = true;
            r.push_back(0x00);
            break;
        case 8:
            r.push_back(r1);
            append(std::span<const uint8_t>(buf).subspan(1, 4));
            break;
        case 9:
        case 10: {
            const auto reg = register_block(idle, index == 9 ? std::span<const uint8_t, 16>(csd)
                                                             : std::span<const uint8_t, 16>(kCid));
            r.pop_back();  // the block begins with its own 0xFF
            append(reg);
            break;
        }
        case 12:
            flush_rule();
            append(std::array<uint8_t, 3>{0x00, 0x00, 0xFF});
            break;
        case 13:
            // Error bits are cleared by the read that reports them.
            r.push_back(r1);
            r.push_back(std::exchange(status_error, 0));
            break;
        case 16:
        case 59:  // neither the block length nor the CRC option is kept
            r.push_back(r1);
            break;
        case 17:
            r.push_back(r1);
            append(read_sector_packet(arg));
            break;
        case 18:
            r.push_back(r1);
            next = pending_transfer::ReadMulti{arg};
            break;
        case 24:
            r.push_back(r1);
            next = pending_transfer::WriteSingle{arg};
            break;
        case 25:
            r.push_back(r1);
            next = pending_transfer::WriteMulti{arg};
            break;
        case 55:
            app_cmd = true;
            r.push_back(r1);
            break;
        case 58:
            r.push_back(r1);
            append(std::array<uint8_t, 4>{static_cast<uint8_t>(idle ? 0x40 : 0xC0), 0x00, 0x00, 0x00});
            break;
        default:
            logging::warn(kTarget, "[sdcard] unimplemented CMD{} arg=${:08X}", index, arg);
            r.push_back(0x04);
            break;
        }
    }

    if (logging::enabled(kTarget, logging::Level::Debug)) {
        uint8_t shown = 0xFF;
        for (uint8_t b : r)
            if (b != 0xFF) {
                shown = b;
                break;
            }
        logging::debug(kTarget, "[sdcard] {}{} arg=${:08X} → R1=${:02X}", app ? "ACMD" : "CMD", index, arg, shown);
    }
    pending = next;
    phase = card_phase::Responding{std::move(r), 0};
}

}  // namespace korvale::sdcard
