/*
 * Gives tests an independent look at written PNG files and a way to make writes fail.
 * walk_chunks() splits the raw bytes and checks each CRC, while decode_png() lets libpng produce
 * the pixels and uses walk_chunks() for the header fields. FileSizeLimit caps the size of files
 * the process may write for as long as the object lives.
 */
#include "png_check.hpp"

#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace korvale::capture::testing {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// at() throws std::out_of_range when the data is too short.
uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t{d.at(at)} << 24 | uint32_t{d.at(at + 1)} << 16 | uint32_t{d.at(at + 2)} << 8 | d.at(at + 3);
}

uint16_t be16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d.at(at) << 8 | d.at(at + 1));
}

std::vector<Chunk> walk_chunks(const std::vector<uint8_t>& file) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    if (file.size() < 8 || !std::equal(sig, sig + 8, file.begin())) return chunks;
    size_t at = 8;
    // Length, type and CRC take 12 bytes besides the data. An IHDR at 8 with 13 data bytes has its
    // CRC at 29, and the next chunk starts at 33. A chunk cut off by the file's end stops the
    // walk, and those before it are still returned.
    while (at + 12 <= file.size()) {
        const uint32_t len = be32(file, at);
        if (at + 12 + len > file.size()) break;
        Chunk c;
        c.type.assign(file.begin() + static_cast<ptrdiff_t>(at + 4), file.begin() + static_cast<ptrdiff_t>(at + 8));
        c.data.assign(file.begin() + static_cast<ptrdiff_t>(at + 8), file.begin() + static_cast<ptrdiff_t>(at + 8 + len));
        const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + at + 4, 4 + len));
        c.crc_ok = crc == be32(file, at + 8 + len);
        chunks.push_back(std::move(c));
        at += 12 + len;
    }
    return chunks;
}

std::optional<Decoded> decode_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    Decoded d;
    d.width = image.width;
    d.height = image.height;
    // Has to be set before PNG_IMAGE_SIZE, which depends on it. libpng then converts any picture
    // to 8-bit RGB, which is why the stored depth and colour type are read from IHDR below.
    image.format = PNG_FORMAT_RGB;
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The header's own depth and colour type, from IHDR.
    auto chunks = walk_chunks(read_file(path));
    if (!chunks.empty() && chunks[0].type == "IHDR") {
        d.bit_depth = chunks[0].data[8];
        d.color_type = chunks[0].data[9];
    }
    return d;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails with
    // EFBIG instead.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    old_cur_ = old.rlim_cur;
    old_max_ = old.rlim_max;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again.
    rlimit lim{static_cast<rlim_t>(bytes), old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    // The limit is lifted before the handler returns, so the signal cannot strike in between.
    rlimit lim{static_cast<rlim_t>(old_cur_), static_cast<rlim_t>(old_max_)};
    setrlimit(RLIMIT_FSIZE, &lim);
    signal(SIGXFSZ, old_handler_);
}

}  // namespace korvale::capture::testing
