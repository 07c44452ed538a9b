/*
 * Splits a file into the program images laid end to end in it. parse_txi checks the magic at each
 * offset and hands the rest of the file to parse_image, which validates the length fields and
 * copies out the relocations and region bytes. The Total Length that parse_image has accepted is
 * then the step to the next image, so the step must come after the check.
 */
#include "spectrum/txi.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"

namespace korvale::spectrum {
namespace {

constexpr size_t kHeader = 17;

// One image; `img` starts at its magic and runs to the end of the file.
Result<TxiImage> parse_image(std::span<const uint8_t> img) {
    if (img.size() < kHeader) return Error(fmt::format("the header needs {} bytes, {} remain", kHeader, img.size()));
    if (img[4] != 3) return Error(fmt::format("version {} is not read: only version {} is", img[4], 3));
    const size_t total = le16(img, 7);
    if (total < kHeader) return Error(fmt::format("Total Length {} is shorter than the header", total));
    if (total > img.size())
        return Error(fmt::format("Total Length {} runs past the file, {} bytes remain", total, img.size()));
    TxiImage t;
    t.byte5 = img[5];
    t.has_relocations = img[6] & 1;
    t.flag_bit1 = img[6] & 2;
    t.entry = le16(img, 9);
    t.page_address = le16(img, 11);
    if (img[13] != 0xFF) t.page = img[13];
    const size_t regions = img[14];
    // The count field is ignored when bit 0 of the flags is clear; the region bytes then follow
    // the region table directly.
    const size_t relocations = t.has_relocations ? le16(img, 15) : 0;
    // With 2 regions and 3 relocations the tables end at 17 + 14 + 6 = 37, the lowest Total Length
    // that passes. This also makes d start at or below total.
    if (kHeader + 7 * regions + 2 * relocations > total)
        return Error(fmt::format("{} regions and {} relocations run past Total Length {}", regions, relocations,
                                 total));
    const size_t reloc_at = kHeader + 7 * regions;
    for (size_t k = 0; k < relocations; ++k) t.relocations.push_back(le16(img, reloc_at + 2 * k));
    size_t d = reloc_at + 2 * relocations;
    for (size_t i = 0; i < regions; ++i) {
        const size_t e = kHeader + 7 * i;
        const uint8_t kind = img[e];
        const size_t length = le16(img, e + 1);
        TxiRegion region;
        region.kind = kind;
        region.size = le16(img, e + 3);
        region.address = le16(img, e + 5);
        if (kind > kTxiBss)
            return Error(fmt::format("region {} has kind {}, which is not CODE, DATA or BSS", i, kind));
        if (kind == kTxiBss && length != 0) return Error(fmt::format("BSS region {} carries {} bytes", i, length));
        if (kind != kTxiBss && region.size < length)
            return Error(fmt::format("region {} writes {} bytes into {}", i, length, region.size));
        // d never exceeds total here, so the subtraction cannot wrap.
        if (length > total - d)
            return Error(fmt::format("region {}'s {} bytes run past Total Length {}", i, length, total));
        region.data.assign(img.begin() + d, img.begin() + d + length);
        d += length;
        t.regions.push_back(std::move(region));
    }
    // Bytes left over after the last region are an error too.
    if (d != total) return Error(fmt::format("the regions account for {} bytes of Total Length {}", d, total));
    return t;
}

}  // namespace

Result<std::vector<TxiImage>> parse_txi(std::span<const uint8_t> file) {
    std::vector<TxiImage> images;
    size_t o = 0;
    while (o < file.size()) {
        const auto img = file.subspan(o);
        // The version byte at 4 is read before parse_image checks the size, so more than 4 bytes
        // must remain.
        if (img.size() <= 4 || !(img[0] == 'T' && img[1] == 'X' && img[2] == 'I' && img[3] == 0))
            return Error(fmt::format("no txi image at offset {}: the magic is not TXI\\0", o));
        if (img[4] == 0xFF) break;
        auto image = parse_image(img);
        if (!image) return std::move(image).error().context(fmt::format("txi image at offset {}", o));
        // parse_image has checked that this is between 17 and img.size(), so the loop always
        // advances and o never passes the end.
        o += le16(img, 7);
        images.push_back(std::move(*image));
    }
    return images;
}

}  // namespace korvale::spectrum
