// The emulated ESP8266: an ESP endpoint that answers the AT firmware's commands
// itself and serves one connection at a time through a socket worker. Its time
// is the sum of what `advance` was given, in ticks of the 28 MHz clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "machines/machine_types.hpp"

namespace korvale::frontend {

// Engine to worker: a block of bytes to send, or the close request.
struct EspInboxMessage {
    std::vector<uint8_t> data;
    bool close = false;
};

enum class EspSocketEventKind : uint8_t { Connected, DnsFail, ConnectFail, Data, Closed };

// Worker to engine.
struct EspSocketEvent {
    EspSocketEventKind kind = EspSocketEventKind::Closed;
    std::vector<uint8_t> data;  // Data only: one receive
};

// The events a worker may have queued before the engine reads them; past this
// a TCP worker stops reading its socket and a UDP worker drops datagrams.
inline constexpr size_t kEspEventQueueLimit = 64;
// The largest block AT+CIPSEND= takes, as the module's own firmware does.
inline constexpr uint64_t kEspSendLimit = 2048;

// The engine's ends of a connection.
struct EspConnection {
    base::Sender<EspInboxMessage> inbox;
    base::Receiver<EspSocketEvent> events;
};
// The worker's ends.
struct EspWorkerEnds {
    base::Receiver<EspInboxMessage> inbox;
    base::Sender<EspSocketEvent> events;
};
std::pair<EspConnection, EspWorkerEnds> make_esp_connection();

// Starts the network side of a connection; none when no worker could be started.
using EspWorkerStarter = std::function<std::optional<EspConnection>(const std::string& host, uint16_t port, bool udp)>;

// The 549 bytes the module sends after a reset.
std::vector<uint8_t> esp_boot_output();

class EspAt final : public machines::EspEndpoint {
public:
    explicit EspAt(EspWorkerStarter start_worker);

    void write_byte(uint8_t byte) override;
    std::optional<uint8_t> read_byte() override;
    void advance(uint64_t ticks) override;

    // Ends the current connection on the guest's behalf; leaves data mode.
    void close_connection();

    enum class BootState : uint8_t { Ready, Booting, Draining };
    BootState boot_state() const { return boot_state_; }
    bool connected() const { return connection_.has_value(); }
    uint64_t clock() const { return clock_; }

private:
    enum class ChunkEffect : uint8_t { BootDone, WifiUp, Nothing };
    struct ReplyChunk {
        std::vector<uint8_t> text;
        uint64_t due = 0;
        ChunkEffect effect = ChunkEffect::Nothing;
    };

    void emit(std::string_view text);
    void end_line();
    void run_command(std::string_view command);
    void reset();
    void start_connection(std::string_view args);
    void start_send(std::string_view args);
    void finish_send();
    void collect_events();

    EspWorkerStarter start_worker_;
    std::optional<EspConnection> connection_;
    std::string line_;
    std::deque<uint8_t> output_;
    std::deque<ReplyChunk> pending_;
    std::optional<std::vector<uint8_t>> send_buffer_;
    uint64_t send_expected_ = 0;
    uint64_t clock_ = 0;
    bool echo_ = false;
    bool line_overflow_ = false;
    bool at_seen_ = false;
    bool wifi_up_ = true;
    BootState boot_state_ = BootState::Ready;
    uint8_t idle_status_ = 4;
    uint8_t last_byte_ = 0;
};

}  // namespace korvale::frontend
