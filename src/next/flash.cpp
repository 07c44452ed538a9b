/*
 * Emulates a SPI flash chip and the bus that shares its lines with two SD cards. FlashImage stores
 * the contents with a presence flag per page, so erased pages need no filled memory. SpiFlash
 * answers reads while bytes are clocked, but programs, erases and mode changes happen only on
 * deselect, judged by the collected header and byte count. SpiBus passes each byte to the selected
 * device and reports deselects to it.
 */
#include "next/flash.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvale::next {

// The buffer starts uninitialised, so a page's bytes mean nothing until its present_ flag is set.
// The page count rounds up to cover a short last page.
FlashImage::FlashImage(size_t size)
    : size_(size), bytes_(size ? new uint8_t[size] : nullptr), present_((size + kPage - 1) / kPage, 0) {}

FlashImage::FlashImage(const FlashImage& other) : FlashImage(other.size_) {
    for (size_t p = 0; p < present_.size(); ++p)
        if (other.present_[p]) {
            const size_t at = p * kPage;
            // Pages that aren't present are skipped because their memory may never have been
            // written.
            std::memcpy(bytes_.get() + at, other.bytes_.get() + at, std::min(kPage, size_ - at));
            present_[p] = 1;
        }
}

FlashImage& FlashImage::operator=(const FlashImage& other) {
    if (this != &other) *this = FlashImage(other);
    return *this;
}

void FlashImage::fill_page(size_t page) {
    const size_t at = page * kPage;
    std::memset(bytes_.get() + at, 0xFF, std::min(kPage, size_ - at));
    present_[page] = 1;
}

std::span<const uint8_t> FlashImage::bytes(size_t begin, size_t end) {
    end = std::min(end, size_);
    if (begin >= end) return {};
    // Pages are touched before the span is handed out, since the caller reads the raw buffer
    // without checking present_.
    for (size_t p = begin / kPage; p <= (end - 1) / kPage; ++p) touch(p);
    return {bytes_.get() + begin, end - begin};
}

void FlashImage::write(size_t offset, std::span<const uint8_t> data) {
    if (offset >= size_) return;
    const size_t n = std::min(data.size(), size_ - offset);
    if (n == 0) return;
    for (size_t p = offset / kPage; p <= (offset + n - 1) / kPage; ++p) touch(p);
    std::memcpy(bytes_.get() + offset, data.data(), n);
}

void FlashImage::erase(size_t begin, size_t end) {
    end = std::min(end, size_);
    for (size_t p = begin / kPage; begin < end && p <= (end - 1) / kPage; ++p) {
        // A fully covered page, including a short last one, is erased by dropping its flag. A
        // partly covered page needs filling only if present, as an absent one already counts as
        // erased.
        const size_t from = std::max(begin, p * kPage), to = std::min(end, (p + 1) * kPage);
        if (from == p * kPage && (to == (p + 1) * kPage || to == size_)) present_[p] = 0;
        else if (present_[p]) std::memset(bytes_.get() + from, 0xFF, to - from);
    }
}

size_t FlashImage::present_pages() const { return size_t(std::count(present_.begin(), present_.end(), 1)); }

namespace {

// Which commands take an address, how long it is on this chip, and how many dummy
// bytes follow it before data.
struct AddressedCommand {
    uint8_t address_bytes = 0;  // 0: the command takes no address on this part
    uint8_t dummy = 0;
};

AddressedCommand read_command(const SpiFlash& f, uint8_t c) {
    const uint8_t l = f.four_byte_mode ? 4 : 3;
    switch (c) {
        case 0x03: return {l, 0};
        case 0x0B: return {l, 1};
        case 0x13: return {uint8_t(f.big() ? 4 : 0), 0};
        case 0x0C: return {uint8_t(f.big() ? 4 : 0), 1};
        default: return {};
    }
}

uint8_t program_address_bytes(const SpiFlash& f, uint8_t c) {
    if (c == 0x02) return f.four_byte_mode ? 4 : 3;
    if (c == 0x12 && f.big()) return 4;
    return 0;
}

// The erase size of an erase command on this chip and its address length; 0 for none.
std::pair<uint32_t, uint8_t> erase_command(const SpiFlash& f, uint8_t c) {
    const uint8_t l = f.four_byte_mode ? 4 : 3;
    switch (c) {
        case 0x20: return {4096, l};
        case 0x52: return {32768, l};
        case 0xD8: return {65536, l};
        case 0x21: return {f.big() ? 4096u : 0u, 4};
        case 0x5C: return {f.big() ? 32768u : 0u, 4};
        case 0xDC: return {f.big() ? 65536u : 0u, 4};
        default: return {0, 0};
    }
}

uint32_t header_address(const SpiFlash& f, uint8_t len) {
    uint32_t a = 0;
    // The address follows the command byte, highest byte first: 03 01 02 03 gives 0x010203.
    for (uint8_t i = 1; i <= len; ++i) a = a << 8 | f.header[i];
    return a;
}

}  // namespace

SpiFlash flash_blank_image(bool ks1) {
    SpiFlash f;
    f.part = ks1 ? FlashPart::W25q128jv : FlashPart::Mx25l25645g;
    f.image = FlashImage(size_t(f.mask()) + 1);
    f.header.reserve(5);
    f.dirty.assign(f.image.size() / 4096, 0);
    return f;
}

void flash_mark_dirty(SpiFlash& f, uint32_t start, uint32_t end) {
    // Every program or erase ends here, so each one needs a fresh write enable.
    f.write_enabled = false;
    // The end rounds up to a whole 4,096-byte unit: 0x1100 to 0x1200 marks only unit 1. The 64-bit
    // sum can't wrap near the top of the address range.
    const uint64_t last = std::min<uint64_t>((uint64_t(end) + 4095) / 4096, f.dirty.size());
    for (uint64_t p = start / 4096; p < last; ++p) f.dirty[p] = 1;
}

uint8_t SpiFlash::flash_exchange(uint8_t b) {
    const uint64_t n = clocked++;
    // Five bytes hold a command and its longest address. The rest of the selection is tracked by
    // clocked alone.
    if (header.size() < 5) header.push_back(b);
    if (n == 0) return 0xFF;
    const uint8_t c = header[0];
    if (c == 0x05) return uint8_t(write_enabled * 2);
    if (c == 0x9F) return n <= 3 ? jedec()[n - 1] : 0xFF;
    if (const AddressedCommand r = read_command(*this, c); r.address_bytes) {
        // For 0x0B with a three-byte address this is 5: bytes 1-3 are the address, byte 4 is the
        // dummy, and byte 5 returns the first data.
        const uint64_t first = r.address_bytes + 1 + r.dummy;
        if (header.size() <= r.address_bytes || n < first) return 0xFF;
        // Read through the const view, which leaves an erased page untouched.
        return std::as_const(image)[(header_address(*this, r.address_bytes) + (n - first)) & mask()];
    }
    if (const uint8_t l = program_address_bytes(*this, c); l && header.size() > l && n > l) {
        // The 8-bit index wraps within the 256-byte page: starting at 0xFE, the third data byte
        // lands at 0x00. A later byte for the same entry replaces the earlier one.
        const uint8_t entry = uint8_t(header[l] + (n - l - 1));
        page[entry] = {true, b};
    }
    return 0xFF;
}

void SpiFlash::flash_deselect() {
    if (!header.empty()) {
        const uint8_t c = header[0];
        const uint64_t n = clocked;
        // These commands count only as the sole byte of a selection, so a write enable must be
        // deselected before the program or erase it allows.
        if (n == 1 && (c == 0x06 || c == 0x04)) write_enabled = c == 0x06;
        if (n == 1 && big() && (c == 0xB7 || c == 0xE9)) four_byte_mode = c == 0xB7;
        if (n == 1 && write_enabled && (c == 0x60 || c == 0xC7)) {
            image.erase(0, image.size());
            flash_mark_dirty(*this, 0, uint32_t(image.size()));
        }
        if (const uint8_t l = program_address_bytes(*this, c); l && write_enabled && header.size() > l && n > l + 1u) {
            const uint32_t base = header_address(*this, l) & ~0xFFu & mask();
            // Programming can only clear bits: 0x3C over 0xF0 leaves 0x30. Entries that received
            // no data are left alone.
            for (uint32_t i = 0; i < 256; ++i)
                if (page[i].first) image[base + i] &= page[i].second;
            flash_mark_dirty(*this, base, base + 256);
        }
        // The length must match exactly; one extra byte cancels the erase. The address is rounded
        // down to the erase size, so 0x20 with 0x012345 erases from 0x012000.
        if (const auto [size, l] = erase_command(*this, c); size && write_enabled && n == l + 1u) {
            const uint32_t base = header_address(*this, l) & ~(size - 1) & mask();
            image.erase(base, size_t(base) + size);
            flash_mark_dirty(*this, base, base + size);
        }
    }
    clocked = 0;
    header.clear();
    for (auto& e : page) e.first = false;
}

void SpiBus::spi_select(uint8_t s) {
    ++cs_writes;
    if (s == cs) return;
    // Selects are active low, so a bit going from 0 to 1 ends that device's selection. Going from
    // 0x7F to 0xFF deselects the flash, which carries out its waiting command.
    const uint8_t rising = uint8_t(~cs & s);
    if ((rising & 1) && sd0) sd0->sd_deselect();
    if ((rising & 2) && sd1) sd1->sd_deselect();
    if (rising & 0x80) flash.flash_deselect();
    cs = s;
}

void SpiBus::spi_exchange(uint8_t b) {
    ++transfers;
    if (!(cs & 0x80)) {
        miso = flash.flash_exchange(b);
        return;
    }
    // If several selects are low, the flash wins, then sd0, then sd1. An empty slot or no
    // selection reads 0xFF.
    std::optional<sdcard::SdCard>* card = !(cs & 1) ? &sd0 : !(cs & 2) ? &sd1 : nullptr;
    miso = card && *card ? (*card)->exchange_byte(b) : 0xFF;
}

}  // namespace korvale::next
