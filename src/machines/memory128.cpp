/*
 * Saves and restores the two memory images and the paging latches in one field order, which both
 * functions must share.
 */
#include "machines/memory128.hpp"

namespace korvale::machines {

void encode_memory128(codec::Encoder& e, const Memory128& m) {
    e.bytes(m.rom_);
    e.bytes(m.ram_);
    e.u8(m.port_7ffd_);
    e.boolean(m.paging_locked_);
    e.u8(m.port_1ffd_);
}

Result<Memory128> decode_memory128(codec::Decoder& d) {
    Memory128 m;
    m.rom_ = TRY(d.block(kMemory128RomSize));
    m.ram_ = TRY(d.block(kMemory128RamSize));
    m.port_7ffd_ = TRY(d.u8());
    m.paging_locked_ = TRY(d.boolean());
    m.port_1ffd_ = TRY(d.u8());
    // The fields were set directly, so the page table still points into the replaced storage until
    // this rebuild.
    m.refresh();
    return m;
}

}  // namespace korvale::machines
