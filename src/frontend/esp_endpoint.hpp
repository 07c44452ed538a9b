// What the Next's ESP UART is wired to, made for the kind the user chose.
#pragma once

#include <cstdint>
#include <memory>

#include "frontend/args.hpp"
#include "frontend/esp_worker.hpp"
#include "machines/machine_types.hpp"

namespace korvale::frontend {

// None for `null`, and for a bridge that cannot listen (logged, under frontend::run).
// `port` is the bridge's; `workers` rules the emulated module's connections.
std::unique_ptr<machines::EspEndpoint> create_esp_endpoint(EspEndpointKind kind, uint16_t port,
                                                           EspWorkerOptions workers);

}  // namespace korvale::frontend
