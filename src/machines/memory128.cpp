#include "machines/memory128.hpp"

namespace korvale::machines {

void encode_memory128(codec::Encoder& e, const Memory128& m) {
    e.bytes(m.rom);
    e.bytes(m.ram);
    e.u8(m.port_7ffd);
    e.boolean(m.paging_locked);
    e.u8(m.port_1ffd);
}

Result<Memory128> decode_memory128(codec::Decoder& d) {
    Memory128 m;
    m.rom = TRY(d.block(kMemory128RomSize));
    m.ram = TRY(d.block(kMemory128RamSize));
    m.port_7ffd = TRY(d.u8());
    m.paging_locked = TRY(d.boolean());
    m.port_1ffd = TRY(d.u8());
    return m;
}

}  // namespace korvale::machines
