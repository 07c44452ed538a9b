/*
 * Builds the endpoint for the chosen kind and hands its ownership to the caller, with a null
 * pointer meaning that nothing is attached.
 */
#include "frontend/esp_endpoint.hpp"

#include "base/log.hpp"
#include "frontend/esp_at.hpp"
#include "frontend/esp_bridge.hpp"

namespace korvale::frontend {

std::unique_ptr<machines::EspEndpoint> create_esp_endpoint(EspEndpointKind kind, uint16_t port,
                                                           EspWorkerOptions workers) {
    switch (kind) {
        case EspEndpointKind::Null: return nullptr;
        case EspEndpointKind::Loopback: return std::make_unique<machines::EspLoopback>();
        case EspEndpointKind::Bridge: {
            auto bridge = EspBridge::start(port);
            if (!bridge) {
                logging::error("frontend::run", "esp bridge: cannot listen on port {}: {}; nothing attached", port,
                               bridge.error().to_string());
                return nullptr;
            }
            // The move is explicit because the bridge sits inside the result and its pointer is
            // converted to one to the base class.
            return std::move(*bridge);
        }
        case EspEndpointKind::Esp: return std::make_unique<EspAt>(esp_worker_starter(std::move(workers)));
    }
    // Reached only by a value outside the listed kinds.
    return nullptr;
}

}  // namespace korvale::frontend
