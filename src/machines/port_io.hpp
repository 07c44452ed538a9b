// The I/O ports of a model without paged memory, as the CPU reaches them, side
// effects included. A model that has them derives from this and lends itself as
// `Machine::port_io()`, where `Machine::read_port` and `write_port` find it when the
// model lends no `PagedMemory`.
#pragma once

#include <cstdint>

namespace korvale::machines {

class PortIo {
public:
    virtual ~PortIo() = default;
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
};

}  // namespace korvale::machines
