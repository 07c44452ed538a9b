// Test-side helpers for the capture writers: readers for the files they produce
// (a PNG chunk walker and a libpng decoder to RGB), a scratch folder and a file
// size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_folder.hpp"

namespace korvale::capture::testing {

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
// The chunks after the signature; empty when the signature is wrong.
std::vector<Chunk> walk_chunks(const std::vector<uint8_t>& file);
uint32_t be32(const std::vector<uint8_t>& d, size_t at);
uint16_t be16(const std::vector<uint8_t>& d, size_t at);

struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    std::vector<uint8_t> rgb;
};
// Decodes with libpng, converting to 8-bit RGB. Empty on any libpng error.
std::optional<Decoded> decode_png(const std::filesystem::path& path);

using korvale::test_support::TempFolder;

// Limits the size of files this process writes, making writes past it fail
// as on a full disk (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();

private:
    uint64_t old_cur_ = 0, old_max_ = 0;
    void (*old_handler_)(int) = nullptr;
};

}  // namespace korvale::capture::testing
