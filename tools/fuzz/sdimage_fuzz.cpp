// fuzz-deps: korvale::sdcard
// Any bytes as an SD image file: telling its kind never fails, and each of the zstd,
// gzip and zip decoders either gives an error value or at most its limit of bytes.
// What unpacks becomes a card whose sectors read back as the unpacked bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/log.hpp"
#include "sdcard/format.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/open.hpp"

namespace {

using namespace korvale;
using namespace korvale::sdcard;

constexpr uint64_t kLimit = uint64_t{1} << 18;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "sdimage_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] { return bool(logging::init_with(logging::Filter::parse("off"), logging::Style::Never, nullptr)); }();
    (void)quiet;
    std::span<const uint8_t> in(data, size);
    const ImageKind kind = kind_from_magic(in);
    require(kind != ImageKind::Zstd || size >= 4, "zstd needs its four magic bytes");
    (void)partition0_valid(in, size / 512);
    (void)partition_entry0(in);

    for (ImageKind k : {ImageKind::Zstd, ImageKind::Gzip, ImageKind::Zip}) {
        auto out = unpack_image_bytes(in, k, kLimit);
        if (!out) continue;
        require(out->size() <= kLimit, "an unpacked image never exceeds the limit");
        const size_t whole = out->size() / 512 * 512;
        if (whole == 0) continue;
        std::vector<uint8_t> copy(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(whole));
        auto card = card_from_bytes(std::move(copy));
        require(bool(card), "whole sectors make a card");
        std::vector<uint8_t> buf(512);
        const uint32_t last = static_cast<uint32_t>(whole / 512 - 1);
        require(card->store->read_sector(last, buf), "the last sector reads");
        require(std::equal(buf.begin(), buf.end(), out->begin() + static_cast<std::ptrdiff_t>(last) * 512),
                "sectors read back as unpacked");
        require(!card->store->read_sector(last + 1, buf), "past the end reads nothing");
    }
    return 0;
}
