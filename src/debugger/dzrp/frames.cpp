/*
 * Turns a DZRP byte stream into frames, frames into requests for the emulation side, and its
 * answers into reply bytes. The reader's feed collects complete frames and take hands them out in
 * order. handle_frame then either builds the reply itself or returns a request to wait for; the
 * answer to that request goes to answer_frame with the frame's sequence number and command.
 * Multi-byte numbers are little-endian in both directions.
 */
#include "debugger/dzrp/frames.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace korvale::debugger::dzrp {

namespace {

constexpr std::string_view kLog = "debugger::dzrp";

// Reads b[at] and b[at + 1] unchecked; the length tests in handle_frame must come first.
uint16_t word_at(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// A start at or past the end gives an empty vector, so a write request that carries no data bytes
// is still well formed.
std::vector<uint8_t> tail(const std::vector<uint8_t>& p, size_t from) {
    return from < p.size() ? std::vector<uint8_t>(p.begin() + ptrdiff_t(from), p.end()) : std::vector<uint8_t>{};
}

// The reply when the emulation side gives none; nullopt means "empty reply, then end".
std::optional<std::vector<uint8_t>> no_answer_reply(uint8_t command) {
    // Listed commands have a failure form the client can read, so the connection survives. For the
    // others, such as pause or INIT, a missing answer ends it.
    switch (command) {
        case kGetRegisters:
        case kReadMem:
        case kGetSprites:
        case kGetSpritePatterns: return std::vector<uint8_t>{};
        case kWriteBank: {
            std::vector<uint8_t> out{1};
            bank_write_rejected(out);
            return out;
        }
        case kSetSlot: return std::vector<uint8_t>{1};
        case kGetTbblueReg: return std::vector<uint8_t>{0};
        case kGetSpritesPalette: return std::vector<uint8_t>(512, 0);
        case kGetSpritesClipWindowAndControl: return std::vector<uint8_t>(5, 0);
        case kExecAsm: return pack_byte_and_four_words(2, 0, 0, 0, 0);
        case kAddBreakpoint: return std::vector<uint8_t>{0, 0};
        case kReadBankMem: return std::vector<uint8_t>{};
        case kWriteBankMem: {
            std::vector<uint8_t> out{1};
            bank_write_rejected(out);
            return out;
        }
        default: return std::nullopt;
    }
}

// A refused request's reply: the command's failure form where it has one, else an
// empty reply; either way the connection stays open.
std::vector<uint8_t> refused_reply(uint8_t command) {
    // INIT and READ_PORT are absent from the table above because a missing answer to them ends the
    // connection, while a refusal must not.
    if (auto fallback = no_answer_reply(command)) return *fallback;
    if (command == kInit) return {1};       // INIT's error byte
    if (command == kReadPort) return {0xFF};  // as a short READ_PORT
    return {};
}

// The reply payload for an answer of the kind the command expects; none for any other.
std::optional<std::vector<uint8_t>> answer_reply(uint8_t command, const DzrpAnswer& answer) {
    // Checks that the answer holds the alternative belonging to the command. A mismatch gives
    // nullopt, which answer_frame handles like a missing answer.
    switch (command) {
        case kInit:
        case kGetRegisters:
        case kReadMem:
        case kGetSpritesPalette:
        case kGetSpritesClipWindowAndControl:
        case kGetSprites:
        case kGetSpritePatterns:
        case kExecAsm:
        case kReadBankMem:
        case kWriteBankMem:
            if (const auto* b = std::get_if<Bytes>(&answer)) return b->bytes;
            return std::nullopt;
        case kGetTbblueReg:
        case kReadPort:
            if (const auto* b = std::get_if<Byte>(&answer)) return std::vector<uint8_t>{b->value};
            return std::nullopt;
        case kSetSlot:
            // The wire status is inverted: 0 reports success and 1 failure.
            if (const auto* f = std::get_if<Flag>(&answer)) return std::vector<uint8_t>{uint8_t(f->value ? 0 : 1)};
            return std::nullopt;
        case kWriteBank:
            if (const auto* f = std::get_if<Flag>(&answer)) {
                if (f->value) return std::vector<uint8_t>{0, 0};
                return no_answer_reply(kWriteBank);
            }
            return std::nullopt;
        case kAddBreakpoint:
            // Low byte first: id 0x0102 goes out as 02 01.
            if (const auto* id = std::get_if<Id>(&answer))
                return std::vector<uint8_t>{uint8_t(id->value), uint8_t(id->value >> 8)};
            return std::nullopt;
        default:
            if (std::holds_alternative<Ack>(answer)) return std::vector<uint8_t>{};
            return std::nullopt;
    }
}

}  // namespace

// Command c is bit c % 8 of byte c / 8, so command 10 is bit 2 of byte 1. The list must be kept in
// step with handle_frame; the watchpoint commands are left out because they are refused there.
std::array<uint8_t, 32> supported_commands() {
    std::array<uint8_t, 32> bits{};
    for (const uint8_t c : {kInit, kClose, kGetRegisters, kSetRegister, kWriteBank, kContinue, kPause, kReadMem, kWriteMem,
                            kSetSlot, kGetTbblueReg, kSetBorder, kLoopback, kGetSpritesPalette,
                            kGetSpritesClipWindowAndControl, kGetSprites, kGetSpritePatterns, kReadPort, kWritePort,
                            kExecAsm, kInterruptOnOff, kGetSupportedCommands, kReadBankMem, kWriteBankMem,
                            kAddBreakpoint, kRemoveBreakpoint})
        bits[c / 8] |= uint8_t(1u << (c % 8));
    return bits;
}

// Can be called with pieces of any size, since a partial header or body stays in the members
// between calls. It may stop early when accepting() turns false, so the caller has to keep the
// bytes beyond the returned count and offer them again.
size_t DzrpFrameReader::feed(std::span<const uint8_t> bytes) {
    size_t used = 0;
    while (used < bytes.size() && accepting()) {
        if (have_header_ < 4) {
            header_[have_header_++] = bytes[used++];
            if (have_header_ < 4) continue;
            // The top byte is widened before the shift because a promoted int would overflow for
            // values from 0x80 up.
            length_ = uint32_t(header_[0] | header_[1] << 8 | header_[2] << 16 | uint32_t(header_[3]) << 24);
            // Tested before any of the body is buffered, so an oversized length cannot make the
            // reader collect that much data.
            if (length_ > kMaxPayload) {
                logging::warn(kLog, "dzrp: payload length {} exceeds cap — closing", length_);
                closed_ = true;
                return used;
            }
            body_.clear();
            continue;
        }
        // The received length leaves out the two bytes ahead of the payload: length 3 needs five
        // body bytes, and length 0 still needs two.
        const size_t want = size_t(length_) + 2 - body_.size();
        const size_t n = std::min(want, bytes.size() - used);
        body_.insert(body_.end(), bytes.begin() + ptrdiff_t(used), bytes.begin() + ptrdiff_t(used + n));
        used += n;
        if (body_.size() < size_t(length_) + 2) continue;
        // Braced initialisers are evaluated left to right, so both leading bytes are read before
        // the vector is moved away.
        DzrpFrame frame{body_[0], body_[1], std::move(body_)};
        frame.payload.erase(frame.payload.begin(), frame.payload.begin() + 2);
        frames_.push_back(std::move(frame));
        body_ = {};
        // Makes the next byte the start of a new length field.
        have_header_ = 0;
    }
    return used;
}

std::optional<DzrpFrame> DzrpFrameReader::take() {
    if (frames_.empty()) return std::nullopt;
    DzrpFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
}

// Counts capacity rather than size, since that is the memory the buffers actually occupy.
size_t DzrpFrameReader::held_bytes() const {
    size_t n = body_.capacity();
    for (const DzrpFrame& f : frames_) n += f.payload.capacity();
    return n;
}

// Each case tests the payload length before indexing into it. A request that is too short is
// answered at once, mostly with the command's failure form or an empty payload, and does not reach
// the emulation side.
DzrpStep handle_frame(DzrpFrame frame) {
    // This is a reference, so p is empty once frame.payload has been moved from; the cases that
    // move it do so as their last use.
    const std::vector<uint8_t>& p = frame.payload;
    const auto at_once = [&](std::vector<uint8_t> payload) {
        return DzrpStep{std::nullopt, false, DzrpOutput{reply_frame(frame.seq, payload), false}};
    };
    const auto ask = [](DzrpRequest request) { return DzrpStep{std::move(request), true, {}}; };

    switch (frame.command) {
        case kInit:
            // Parsed only for the log; a payload too short for a version is still passed on as an
            // Init request.
            if (const auto init = parse_dzrp_init(p))
                logging::info(kLog, "dzrp: client '{}' speaks DZRP {}.{}.{}", init->name, init->major, init->minor,
                              init->patch);
            else
                logging::warn(kLog, "dzrp: CMD_INIT payload too short for a version triple");
            return ask(Init{});
        // The one case that gives both a request and a finished reply: the client gets its answer
        // without waiting, and the output is marked as the last.
        case kClose: return DzrpStep{Close{}, false, DzrpOutput{reply_frame(frame.seq, {}), true}};
        case kGetRegisters: return ask(GetRegisters{});
        case kSetRegister:
            if (p.size() < 3) return at_once({});
            return ask(SetRegister{p[0], word_at(p, 1)});
        case kWriteBank:
            if (p.empty()) return at_once({1, 0});
            return ask(WriteBank{p[0], tail(p, 1)});
        case kContinue: {
            Continue c = decode_dzrp_continue(p);
            logging::debug(kLog, "dzrp: CONTINUE bp1={} bp2={} mode={} range=({:04X}, {:04X}) (payload {} bytes)",
                           format_dzrp_location(c.bp1, "-"), format_dzrp_location(c.bp2, "-"), c.mode, c.range_start,
                           c.range_end, p.size());
            return ask(std::move(c));
        }
        case kPause: return ask(Pause{});
        case kReadMem:
            // Byte 0 is not used. The two words start at bytes 1 and 3, hence the minimum of five.
            if (p.size() < 5) return at_once({});
            return ask(ReadMem{word_at(p, 1), word_at(p, 3)});
        case kWriteMem:
            if (p.size() < 3) return at_once({});
            return ask(WriteMem{word_at(p, 1), tail(p, 3)});
        case kSetSlot:
            if (p.size() < 2) return at_once({1});
            return ask(SetSlot{p[0], p[1]});
        case kGetTbblueReg:
            if (p.empty()) return at_once({0});
            return ask(GetTbblueReg{p[0]});
        case kSetBorder:
            if (p.empty()) return at_once({});
            return ask(SetBorder{p[0]});
        case kLoopback: return at_once(std::move(frame.payload));
        case kGetSpritesPalette: return ask(GetSpritesPalette{});
        case kGetSpritesClipWindowAndControl: return ask(GetSpritesClipWindow{});
        case kGetSprites:
            if (p.size() < 2) return at_once({});
            return ask(GetSprites{p[0], p[1]});
        case kGetSpritePatterns:
            if (p.size() < 2) return at_once({});
            return ask(GetSpritePatterns{p[0], p[1]});
        case kReadPort:
            if (p.size() < 2) return at_once({0xFF});
            return ask(PortRead{word_at(p, 0)});
        case kWritePort:
            if (p.size() < 3) return at_once({});
            return ask(PortWrite{word_at(p, 0), p[2]});
        case kExecAsm: return ask(ExecAsm{std::move(frame.payload)});
        case kInterruptOnOff:
            if (p.empty()) return at_once({});
            return ask(InterruptOnOff{p[0] != 0});
        case kAddBreakpoint: {
            if (p.size() < 2) return at_once({0, 0});
            AddBreakpoint bp{word_at(p, 0), std::nullopt, {}};
            // The page is sent plus one so that 0 can mean none: a byte of 6 selects page 5. A
            // two-byte payload is accepted and leaves both page and condition unset.
            if (p.size() >= 3 && p[2] != 0) bp.page = uint8_t(p[2] - 1);
            if (p.size() > 3) bp.condition = string_from_nul_terminated(std::span(p).subspan(3));
            return ask(std::move(bp));
        }
        case kRemoveBreakpoint:
            if (p.size() < 2) return at_once({});
            return ask(RemoveBreakpoint{word_at(p, 0)});
        case kGetSupportedCommands: {
            const std::array<uint8_t, 32> bits = supported_commands();
            return at_once(std::vector<uint8_t>(bits.begin(), bits.end()));
        }
        case kReadBankMem:
            if (p.size() < 5) return at_once({});
            return ask(ReadBankMem{p[0], word_at(p, 1), word_at(p, 3)});
        case kWriteBankMem:
            if (p.size() < 3) return at_once(bank_mem_refusal("WRITE_BANK_MEM needs a bank and an offset"));
            return ask(WriteBankMem{p[0], word_at(p, 1), tail(p, 3)});
        case kAddWatchpoint:
        case kRemoveWatchpoint:
            logging::warn(kLog, "dzrp: watchpoints are not supported on this remote type — refusing");
            return at_once({1});
        default:
            // An unknown command still gets a reply with its sequence number, and the connection
            // stays open.
            logging::warn(kLog, "dzrp: command {} not implemented — empty reply", frame.command);
            return at_once({});
    }
}

// Tries in order: a refusal, an answer of the right kind, the command's failure form, and last an
// empty reply that ends the connection.
DzrpOutput answer_frame(uint8_t seq, uint8_t command, std::optional<DzrpAnswer> answer) {
    if (answer) {
        if (const auto* refused = std::get_if<Refused>(&*answer)) {
            // The notice and the reply share one buffer, with the notice first, so the client sees
            // the reason before the refused command finishes.
            DzrpOutput out{notification_frame(refused->notice), false};
            const std::vector<uint8_t> reply = reply_frame(seq, refused_reply(command));
            out.bytes.insert(out.bytes.end(), reply.begin(), reply.end());
            return out;
        }
        if (auto payload = answer_reply(command, *answer)) return DzrpOutput{reply_frame(seq, *payload), false};
    }
    if (auto fallback = no_answer_reply(command)) return DzrpOutput{reply_frame(seq, *fallback), false};
    return DzrpOutput{reply_frame(seq, {}), true};
}

std::vector<uint8_t> reply_frame(uint8_t seq, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size() + 5);
    // Unlike the received length, this one counts the sequence byte: a two-byte payload gives
    // length 3 and seven bytes in all.
    put_u32(out, uint32_t(payload.size() + 1));
    out.push_back(seq);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> notification_frame(const DzrpNotification& notice) {
    std::vector<uint8_t> out;
    out.reserve(notice.text.size() + 11);
    // The 7 is the six fixed bytes plus the closing zero; the reserve above adds four for the
    // length field. The text "hi" gives length 9 and 13 bytes in all.
    put_u32(out, uint32_t(notice.text.size() + 7));
    // The leading 0 stands where a reply carries its sequence number. The program counter follows
    // the reason, low byte first.
    out.insert(out.end(), {0, 1, notice.break_reason, uint8_t(notice.pc), uint8_t(notice.pc >> 8), notice.page});
    out.insert(out.end(), notice.text.begin(), notice.text.end());
    out.push_back(0);
    return out;
}

}  // namespace korvale::debugger::dzrp
