// The socket workers of the emulated ESP8266: one thread per connection that
// resolves the host, opens a TCP or UDP socket and moves data between it and
// the engine's channels, so that the network never holds up the emulation.
// Guest software picks the destination, so a policy decides which ones a
// module may reach.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/esp_at.hpp"

namespace korvale::frontend {

struct EspAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    uint16_t port() const;
    bool is_loopback() const;  // the host itself: loopback or unspecified, also as IPv4 in IPv6
    std::string to_string() const;  // "1.2.3.4:80", "[::1]:80"
};

// Turns a host and a port into the one address a worker connects to.
class EspResolver {
public:
    virtual ~EspResolver() = default;
    virtual std::optional<EspAddress> resolve(const std::string& host, uint16_t port, bool udp) = 0;
};
// The system's resolver, given host and port apart so that an IPv6 literal stays whole.
std::shared_ptr<EspResolver> system_esp_resolver();

// Which destinations a module may reach.
struct EspDestinationPolicy {
    bool allow_loopback = false;        // a module on Wi-Fi cannot reach its host's loopback
    std::vector<uint16_t> own_ports;    // this emulator's own servers, refused on any address
    // Why the address is refused, or none.
    std::optional<std::string> refusal(const EspAddress& address) const;
};
// No loopback, and not the debug servers (DZRP on 11000, HDP on `hdp_port`) or the bridge's port.
EspDestinationPolicy default_esp_policy(uint16_t hdp_port, uint16_t bridge_port);

struct EspWorkerOptions {
    EspDestinationPolicy policy;
    std::shared_ptr<EspResolver> resolver = system_esp_resolver();
    unsigned max_live = 2;  // each can sit in a connect for the whole time-out
    std::chrono::milliseconds connect_timeout{8000};
};

// Starts workers under the options; a start while `max_live` workers are still
// running is refused. The starters made from one call share that count.
EspWorkerStarter esp_worker_starter(EspWorkerOptions options);

}  // namespace korvale::frontend
