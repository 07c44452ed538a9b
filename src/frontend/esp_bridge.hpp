// The ESP bridge: the Next's ESP UART exposed as a TCP server on 127.0.0.1, one
// client at a time, raw bytes both ways. A thread accepts clients and forwards
// the guest's bytes; a reader thread per client forwards the client's bytes.
// The emulation thread only polls two bounded channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "base/channel.hpp"
#include "machines/machine_types.hpp"

namespace korvale::frontend {

inline constexpr size_t kEspBridgeChannelBytes = 8192;

class EspBridge final : public machines::EspEndpoint {
public:
    // Listens on 127.0.0.1:`port` (0: a port of the system's choosing).
    static Result<std::unique_ptr<EspBridge>> start(uint16_t port);
    // Waits for the bridge's threads, so that the port is free again when this returns.
    ~EspBridge() override;
    EspBridge(const EspBridge&) = delete;
    EspBridge& operator=(const EspBridge&) = delete;

    void write_byte(uint8_t byte) override;
    std::optional<uint8_t> read_byte() override;

    uint16_t port() const { return port_; }
    bool connected() const { return flags_->connected.load(std::memory_order_acquire); }

    struct Flags {
        std::atomic<bool> connected{false};
        std::atomic<bool> running{true};
    };

private:
    EspBridge(uint16_t port, std::shared_ptr<Flags> flags, base::Sender<uint8_t> to_tcp, base::Receiver<uint8_t> from_tcp);

    uint16_t port_;
    std::shared_ptr<Flags> flags_;
    std::optional<base::Sender<uint8_t>> to_tcp_;
    std::optional<base::Receiver<uint8_t>> from_tcp_;
    std::thread thread_;
};

}  // namespace korvale::frontend
