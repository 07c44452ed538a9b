// An animated PNG encoder over zlib (the system's libpng has no APNG support):
// signature, IHDR and acTL, then per frame one fcTL and its image data (IDAT
// for the first frame, which is also the default image; fdAT after), then IEND.
// Every frame covers the whole image; rows are 8-bit RGB.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::capture {

struct ApngParams {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t num_frames = 1;  // announced in acTL
    uint32_t num_plays = 0;   // 0: repeat for ever
    uint16_t delay_num = 1;
    uint16_t delay_den = 50;
};

class ApngEncoder {
public:
    // Receives the file's bytes in order.
    using Sink = std::function<Status(std::span<const uint8_t>)>;

    ApngEncoder(ApngParams params, Sink sink);
    ~ApngEncoder();
    ApngEncoder(ApngEncoder&&) noexcept;
    ApngEncoder& operator=(ApngEncoder&&) = delete;
    ApngEncoder(const ApngEncoder&) = delete;
    ApngEncoder& operator=(const ApngEncoder&) = delete;

    // Signature, IHDR and acTL. Fails on a size PNG cannot hold.
    Status write_header();
    // One frame of exactly width × height × 3 bytes.
    Status write_frame(std::span<const uint8_t> rgb);
    // IEND. Refuses when fewer frames were written than announced, since
    // readers reject such a file.
    Status finish();

    uint32_t frames_written() const { return frames_written_; }

private:
    Status write_chunk(const char type[4], std::span<const uint8_t> head, std::span<const uint8_t> body);
    Status emit_data(std::span<const uint8_t> compressed);
    Status deflate_some(int flush);

    ApngParams params_;
    Sink sink_;
    std::unique_ptr<z_stream> z_;
    bool z_ready_ = false;
    bool header_written_ = false;
    uint32_t sequence_ = 0;
    uint32_t frames_written_ = 0;
    std::vector<uint8_t> filtered_;  // one filtered row with its filter byte
    std::vector<uint8_t> zero_row_;  // the row "above" the first
    std::vector<uint8_t> out_;       // compressed bytes waiting for a chunk
};

}  // namespace korvale::capture
