/*
 * Answers AT commands from the guest and relays one socket connection through a pair of channels.
 * Bytes written by the guest gather in a line until LF, or in a counted block after a send
 * command; replies queue in output_, which the guest drains one byte per read. Socket events are
 * polled from that same read, and only once the queue is empty. A reset schedules timed chunks
 * that advancing the clock releases, and guest input is ignored from the reset until the boot text
 * has been read.
 */
#include "frontend/esp_at.hpp"

#include <fmt/format.h>

#include <array>

#include "base/text.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kOk = "\r\nOK\r\n";
constexpr std::string_view kError = "\r\nERROR\r\n";
constexpr std::string_view kConnectFail = "+CIPSTART:CONNECT FAIL\r\n\r\nERROR\r\n";
constexpr std::string_view kStartPrefix = "AT+CIPSTART=";
constexpr std::string_view kSendPrefix = "AT+CIPSEND=";
// Counts the CR but not the LF, which is never stored: a 256-byte line fits, and one more byte
// marks it as overflowed.
constexpr size_t kLineLimit = 256;

constexpr uint64_t kBootDelay = 2'800'000;    // 0.1 s of the 28 MHz clock
constexpr uint64_t kWifiDelay = 28'000'000;   // 1.0 s
constexpr uint64_t kGotIpDelay = 50'400'000;  // 1.8 s

constexpr std::array<std::string_view, 20> kBootLines = {
    "",
    " ets Jan  8 2013,rst cause:2, boot mode:(3,7)",
    "",
    "load 0x40100000, len 2408, room 16 ",
    "tail 8",
    "chksum 0xe5",
    "load 0x3ffe8000, len 776, room 0 ",
    "tail 8",
    "chksum 0x84",
    "load 0x3ffe8310, len 632, room 0 ",
    "tail 8",
    "chksum 0xd8",
    "csum 0xd8",
    "",
    "2nd boot version : 1.6",
    "  SPI Speed      : 40MHz",
    "  SPI Mode       : QIO",
    "  SPI Flash Size & Map: 8Mbit(512KB+512KB)",
    "jump to run user1 @ 1000",
    "",
};

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The command of a line: "AT" and what follows the first "AT" or "at" up to the
// first CR after it; none when the line has no such pair or no CR.
std::optional<std::string> extract_command(std::string_view line) {
    if (line.size() < 2) return std::nullopt;
    size_t i = 0;
    for (;; ++i) {
        if (i + 1 >= line.size()) return std::nullopt;
        // Both letters must share a case, so "At" does not start a command.
        if ((line[i] == 'A' && line[i + 1] == 'T') || (line[i] == 'a' && line[i + 1] == 't')) break;
    }
    if (i + 2 >= line.size()) return std::nullopt;
    const size_t cr = line.find('\r', i + 2);
    if (cr == std::string_view::npos) return std::nullopt;
    // Only the prefix is normalised: "at+gmr\r" becomes "AT+gmr", which run_command, comparing
    // exactly, answers with ERROR.
    return "AT" + text::utf8_lossy(line.substr(i + 2, cr - (i + 2)));
}

std::string_view trim_quotes(std::string_view s) {
    // Trimming comes before the quotes go, so spaces outside the quotes are dropped and spaces
    // inside them are kept.
    s = text::trim(s);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

}  // namespace

std::pair<EspConnection, EspWorkerEnds> make_esp_connection() {
    auto [inbox_tx, inbox_rx] = base::make_channel<EspInboxMessage>();
    auto [events_tx, events_rx] = base::make_channel<EspSocketEvent>(kEspEventQueueLimit);
    return {EspConnection{std::move(inbox_tx), std::move(events_rx)},
            EspWorkerEnds{std::move(inbox_rx), std::move(events_tx)}};
}

std::vector<uint8_t> esp_boot_output() {
    std::vector<uint8_t> out;
    // 340 characters of text, 20 two-byte line ends, 160 noise bytes and the 9 bytes of the ready
    // line make 549.
    out.reserve(549);
    for (std::string_view line : kBootLines) {
        out.insert(out.end(), line.begin(), line.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    // What the boot messages look like at the wrong baud rate: no byte of it is text.
    for (unsigned i = 0; i < 160; ++i) out.push_back(uint8_t(0x80 | ((i * 37 + 11) & 0x7F)));
    const std::string_view ready = "\r\nready\r\n";
    out.insert(out.end(), ready.begin(), ready.end());
    return out;
}

EspAt::EspAt(EspWorkerStarter start_worker) : start_worker_(std::move(start_worker)) {}

void EspAt::emit(std::string_view text) { output_.insert(output_.end(), text.begin(), text.end()); }

void EspAt::write_byte(uint8_t b) {
    // Covers Draining as well as Booting: what the guest types before it has read the boot text is
    // lost, not queued.
    if (boot_state_ != BootState::Ready) return;
    // In command mode the LF is left out because end_line sends the line break itself; inside a
    // send block every byte is echoed, LF included.
    if (echo_ && (b != '\n' || send_buffer_)) output_.push_back(b);
    if (send_buffer_) {
        send_buffer_->push_back(b);
        // The block ends by count alone, so CR and LF are plain data here. start_send refuses a
        // count of 0, so at least one byte is always awaited.
        if (send_buffer_->size() >= send_expected_) finish_send();
        return;
    }
    if (b != '\n') {
        if (line_.size() >= kLineLimit) {
            // The excess is dropped but remembered, so that end_line answers ERROR instead of
            // running a truncated command.
            line_overflow_ = true;
            return;
        }
        if ((last_byte_ == 'A' && b == 'T') || (last_byte_ == 'a' && b == 't')) at_seen_ = true;
        last_byte_ = b;
        line_.push_back(char(b));
        return;
    }
    end_line();
}

void EspAt::end_line() {
    if (at_seen_ && echo_) emit("\r\n");
    at_seen_ = false;
    last_byte_ = 0;
    const std::string line = std::move(line_);
    // A moved-from string has an unspecified value, so it is cleared before the next line is
    // gathered.
    line_.clear();
    if (line_overflow_) {
        line_overflow_ = false;
        emit(kError);
        return;
    }
    const auto command = extract_command(line);
    if (!command) {
        emit(kError);
        return;
    }
    run_command(*command);
}

void EspAt::run_command(std::string_view c) {
    if (c == "AT" || c == "AT+CIPMUX=0") {
        emit(kOk);
    } else if (c == "ATE0" || c == "ATE1") {
        echo_ = c == "ATE1";
        emit(kOk);
    } else if (c == "AT+RST") {
        reset();
    } else if (c == "AT+GMR") {
        emit("AT version:1.3.0.0(Jul 14 2016 18:54:01)\r\nSDK version:2.0.0(5a875ba)\r\nv1.0.0.3\r\n"
             "Mar 13 2018 09:35:47\r\nOK\r\n");
    } else if (c == "AT+CWJAP?") {
        emit(wifi_up_ ? "+CWJAP:\"Korvale\",\"00:00:00:00:00:00\",1,-40\r\n\r\nOK\r\n" : "No AP\r\n\r\nOK\r\n");
    } else if (c == "AT+CIPSTA?") {
        emit("+CIPSTA:ip:\"10.0.2.15\"\r\n+CIPSTA:gateway:\"10.0.2.2\"\r\n+CIPSTA:netmask:\"255.255.255.0\"\r\n\r\nOK\r\n");
    } else if (c == "AT+CIPCLOSE") {
        if (!connection_) {
            emit(kError);
            return;
        }
        close_connection();
        emit("CLOSED\r\n\r\nOK\r\n");
    } else if (c == "AT+CIPSTATUS") {
        // An open connection wins over the Wi-Fi state. Otherwise it is 5 until the Wi-Fi is up,
        // then idle_status_: 2 after a reset, 4 once a connection has ended.
        const unsigned status = connection_ ? 3u : !wifi_up_ ? 5u : idle_status_;
        emit(fmt::format("STATUS:{}\r\n\r\nOK\r\n", status));
    } else if (c.starts_with(kStartPrefix)) {
        start_connection(c.substr(kStartPrefix.size()));
    } else if (c.starts_with(kSendPrefix)) {
        start_send(c.substr(kSendPrefix.size()));
    } else {
        emit(kError);
    }
}

void EspAt::reset() {
    // Queued ahead of the boot chunks, so the guest reads this OK before any boot text.
    emit(kOk);
    if (connection_) {
        (void)connection_->inbox.try_send(EspInboxMessage{{}, true});
        connection_.reset();
    }
    send_buffer_.reset();
    echo_ = true;
    idle_status_ = 2;
    wifi_up_ = false;
    boot_state_ = BootState::Booting;
    // Chunks left from an earlier reset must go, or they would bring the Wi-Fi up too early for
    // this one.
    pending_.clear();
    // The three go in by ascending due time, because advance looks only at the front. Reset at
    // clock 1,000,000, they fall due at 3,800,000, 29,000,000 and 51,400,000.
    pending_.push_back({esp_boot_output(), clock_ + kBootDelay, ChunkEffect::BootDone});
    pending_.push_back({bytes_of("WIFI CONNECTED\r\n"), clock_ + kWifiDelay, ChunkEffect::Nothing});
    pending_.push_back({bytes_of("WIFI GOT IP\r\n"), clock_ + kGotIpDelay, ChunkEffect::WifiUp});
}

void EspAt::start_connection(std::string_view args) {
    std::vector<std::string_view> pieces;
    // A line holds at most 256 bytes, so this split is bounded by the line.
    for (size_t from = 0;;) {
        const size_t comma = args.find(',', from);
        // A trailing comma yields an empty last piece, which still counts towards the three
        // required below.
        pieces.push_back(trim_quotes(args.substr(from, comma == std::string_view::npos ? args.npos : comma - from)));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (pieces.size() != 3) {
        emit(kError);
        return;
    }
    const bool udp = pieces[0] == "UDP";
    if (!udp && pieces[0] != "TCP") {
        emit("Link type ERROR\r\n\r\nERROR\r\n");
        return;
    }
    const auto port = text::parse_number<uint16_t>(pieces[2]);
    if (!port) {
        emit(kError);
        return;
    }
    // The old connection is given up only after the new arguments have parsed, so a malformed
    // command leaves it open.
    close_connection();
    // Success is silent here: the guest gets CONNECT and OK later, when collect_events sees the
    // worker's Connected event.
    connection_ = start_worker_(std::string(pieces[1]), *port, udp);
    // No worker means no connection: the guest hears the failure a worker would report.
    if (!connection_) emit(kConnectFail);
}

void EspAt::start_send(std::string_view args) {
    const std::string_view count = text::trim(args);
    const auto n = text::parse_number<uint64_t>(count);
    // Bounded as the module's firmware bounds it: a count from the guest must not
    // decide how much the host reserves.
    if (!n || *n == 0 || *n > kEspSendLimit || !connection_) {
        emit(kError);
        return;
    }
    send_buffer_.emplace();
    send_buffer_->reserve(size_t(*n));
    send_expected_ = *n;
    // From this prompt on, the filled send_buffer_ makes write_byte treat input as data until
    // send_expected_ bytes have arrived.
    emit("\r\nOK\r\n> ");
}

void EspAt::finish_send() {
    std::vector<uint8_t> block = std::move(*send_buffer_);
    // Emptied before the outcome is known, so the guest is back in command mode even when the send
    // fails.
    send_buffer_.reset();
    // The connection may have ended while the block was being typed, since reads go on handling
    // socket events. SEND OK means the worker's inbox took the block, not that the peer received
    // it.
    if (!connection_ || connection_->inbox.try_send(EspInboxMessage{std::move(block), false}) != base::SendResult::Sent) {
        emit(kError);
        return;
    }
    emit(fmt::format("\r\nRecv {} bytes\r\n\r\nSEND OK\r\n", send_expected_));
}

// Sends nothing to the guest; the CIPCLOSE branch adds its own CLOSED, while a new CIPSTART
// replaces the connection quietly.
void EspAt::close_connection() {
    if (connection_) {
        (void)connection_->inbox.try_send(EspInboxMessage{{}, true});
        idle_status_ = 4;
        connection_.reset();
    }
    send_buffer_.reset();
}

void EspAt::collect_events() {
    // Events are gathered first and handled afterwards, because handling one may reset
    // connection_, which the receiving loop dereferences. The caller must have checked that a
    // connection exists.
    std::vector<EspSocketEvent> events;
    // A worker may refill the channel while it is read: take no more than it holds.
    for (size_t n = 0; n < kEspEventQueueLimit; ++n) {
        base::Received<EspSocketEvent> r = connection_->events.try_recv();
        if (r.value) {
            events.push_back(std::move(*r.value));
            continue;
        }
        // A worker that went away is turned into a Closed event, so the guest still reads CLOSED.
        if (r.closed) events.push_back({EspSocketEventKind::Closed, {}});
        break;
    }
    for (EspSocketEvent& e : events) {
        switch (e.kind) {
            case EspSocketEventKind::Connected: emit("CONNECT\r\n\r\nOK\r\n"); break;
            case EspSocketEventKind::DnsFail:
                connection_.reset();
                emit("+CIPSTART:DNS Fail\r\n\r\nERROR\r\n");
                break;
            case EspSocketEventKind::ConnectFail:
                connection_.reset();
                emit(kConnectFail);
                break;
            case EspSocketEventKind::Data:
                // The length covers the payload alone: five received bytes give "+IPD,5:" followed
                // by those five bytes unchanged.
                emit(fmt::format("\r\n+IPD,{}:", e.data.size()));
                output_.insert(output_.end(), e.data.begin(), e.data.end());
                break;
            case EspSocketEventKind::Closed:
                connection_.reset();
                idle_status_ = 4;
                emit("CLOSED\r\n");
                break;
        }
    }
}

std::optional<uint8_t> EspAt::read_byte() {
    // Polling only when nothing is left to read lets unread events pile up in the bounded channel,
    // so a slow guest holds back the worker instead of growing output_.
    if (output_.empty() && connection_) collect_events();
    std::optional<uint8_t> byte;
    if (!output_.empty()) {
        byte = output_.front();
        output_.pop_front();
    }
    // Checked after the pop, so the read that takes the last byte already reopens input. A Wi-Fi
    // message released in the meantime has to be read as well.
    if (output_.empty() && boot_state_ == BootState::Draining) boot_state_ = BootState::Ready;
    return byte;
}

void EspAt::advance(uint64_t ticks) {
    clock_ += ticks;
    // One large step may release several chunks, in queue order.
    while (!pending_.empty() && pending_.front().due <= clock_) {
        ReplyChunk chunk = std::move(pending_.front());
        pending_.pop_front();
        output_.insert(output_.end(), chunk.text.begin(), chunk.text.end());
        // Draining rather than Ready, since the text has only been queued; read_byte makes the
        // last change.
        if (chunk.effect == ChunkEffect::BootDone) boot_state_ = BootState::Draining;
        if (chunk.effect == ChunkEffect::WifiUp) wifi_up_ = true;
    }
}

}  // namespace korvale::frontend
