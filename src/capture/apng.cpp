/*
 * Turns raw RGB frames into animated PNG bytes and passes them to the caller's sink in order,
 * never going back, so the frame count must be known up front. write_header() comes first, then
 * write_frame() for each announced frame, then finish(). A frame is filtered row by row and
 * deflated into out_, which is sent off as a chunk each time it fills. sequence_ and
 * frames_written_ carry chunk numbering and chunk choice from frame to frame.
 */
#include "capture/apng.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "capture/png.hpp"

namespace korvale::capture {
namespace {

constexpr size_t kChunkData = 64 * 1024;  // compressed bytes per IDAT/fdAT chunk
// Also caps a chunk's length in write_chunk(), as PNG limits both to 2^31 - 1.
constexpr uint32_t kPngMaxDimension = 0x7FFFFFFF;
constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Returns the neighbour (a left, b above, c above left) closest to a + b - c. Ties go to a, then
// b; decoders repeat that order, so changing it would corrupt pictures. With a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and the result is 20.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// Paeth filter (type 4) of one RGB row against the row above.
void filter_row(const uint8_t* row, const uint8_t* above, size_t stride, uint8_t* out) {
    out[0] = 4;
    for (size_t i = 0; i < stride; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0;
        const int c = i >= 3 ? above[i - 3] : 0;
        // The cast keeps the difference modulo 256, which a decoder undoes by adding the same
        // prediction: 5 minus 20 is stored as 241, and 241 plus 20 wraps back to 5.
        out[1 + i] = static_cast<uint8_t>(row[i] - paeth(a, above[i], c));
    }
}

}  // namespace

// The z_stream sits on the heap because zlib's internal state points back at it, so its address
// must survive a move of the encoder. Zeroing it makes deflateInit() use zlib's own allocator.
ApngEncoder::ApngEncoder(ApngParams params, Sink sink)
    : params_(params), sink_(std::move(sink)), z_(std::make_unique<z_stream>()) {
    *z_ = z_stream{};
}

// Clearing z_ready_ in the source keeps its destructor from ending a stream it gave away.
ApngEncoder::ApngEncoder(ApngEncoder&& other) noexcept
    : params_(other.params_),
      sink_(std::move(other.sink_)),
      z_(std::move(other.z_)),
      z_ready_(std::exchange(other.z_ready_, false)),
      header_written_(other.header_written_),
      sequence_(other.sequence_),
      frames_written_(other.frames_written_),
      filtered_(std::move(other.filtered_)),
      zero_row_(std::move(other.zero_row_)),
      out_(std::move(other.out_)) {}

ApngEncoder::~ApngEncoder() {
    if (z_ready_) deflateEnd(z_.get());
}

// The data comes in two parts so that emit_data() can put a sequence number before the compressed
// bytes without copying them. The length counts both parts, while the CRC covers type and data but
// not the length.
Status ApngEncoder::write_chunk(const char type[4], std::span<const uint8_t> head,
                                std::span<const uint8_t> body) {
    const size_t len = head.size() + body.size();
    if (len > kPngMaxDimension) return Error("chunk too long");
    std::vector<uint8_t> prefix;
    prefix.reserve(8);
    put_u32(prefix, static_cast<uint32_t>(len));
    prefix.insert(prefix.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // Empty parts must be skipped: crc32() given a null pointer returns its starting value, which
    // would lose the checksum of the type.
    if (!head.empty()) crc = crc32(crc, head.data(), static_cast<uInt>(head.size()));
    if (!body.empty()) crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
    TRY(sink_(prefix));
    if (!head.empty()) TRY(sink_(head));
    if (!body.empty()) TRY(sink_(body));
    std::vector<uint8_t> tail;
    put_u32(tail, static_cast<uint32_t>(crc));
    return sink_(tail);
}

Status ApngEncoder::write_header() {
    if (header_written_) return Error("header already written");
    const uint32_t w = params_.width, h = params_.height;
    if (w == 0 || h == 0 || w > kPngMaxDimension || h > kPngMaxDimension)
        return Error(fmt::format("image size {}x{} is outside what PNG allows", w, h));
    if (params_.num_frames == 0) return Error("an animation needs at least one frame");
    // One filtered row has to fit zlib's 32-bit avail_in, so the widest image accepted is
    // 1431655764 pixels.
    if (size_t{w} * 3 + 1 > UINT32_MAX) return Error(fmt::format("image width {} is too large", w));

    if (deflateInit(z_.get(), kPngCompressionLevel) != Z_OK) return Error("zlib: out of memory");
    z_ready_ = true;
    const size_t stride = size_t{w} * 3;
    filtered_.assign(stride + 1, 0);
    zero_row_.assign(stride, 0);
    out_.assign(kChunkData, 0);

    TRY(sink_(kSignature));
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, w);
    put_u32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // depth, truecolour, deflate, filter 0, no interlace
    TRY(write_chunk("IHDR", {}, ihdr));
    std::vector<uint8_t> actl;
    put_u32(actl, params_.num_frames);
    put_u32(actl, params_.num_plays);
    TRY(write_chunk("acTL", {}, actl));
    header_written_ = true;
    return ok();
}

// The first frame's data goes into IDAT (it is the default image), the
// others into fdAT, which carries the shared sequence number.
Status ApngEncoder::emit_data(std::span<const uint8_t> compressed) {
    if (compressed.empty()) return ok();
    if (frames_written_ == 0) return write_chunk("IDAT", {}, compressed);
    std::vector<uint8_t> seq;
    // fcTL and fdAT draw on one counter. With two frames of one data chunk each, the first fcTL
    // gets 0, its IDAT none, the second fcTL 1 and its fdAT 2.
    put_u32(seq, sequence_++);
    return write_chunk("fdAT", seq, compressed);
}

Status ApngEncoder::deflate_some(int flush) {
    // Bounded: each round either consumes input or fills the output buffer.
    for (;;) {
        // Resumes behind the bytes already waiting, so output carries over from row to row: with
        // 60000 of 65536 bytes free, writing goes on at offset 5536.
        z_->next_out = out_.data() + (kChunkData - z_->avail_out);
        const int rc = deflate(z_.get(), flush);
        if (rc == Z_STREAM_ERROR) return Error("zlib: stream error");
        if (z_->avail_out == 0) {
            TRY(emit_data(out_));
            z_->avail_out = static_cast<uInt>(kChunkData);
            continue;
        }
        // While rows are fed, used-up input is enough, even if zlib still holds data back;
        // Z_FINISH has to run until the stream's end is written.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z_->avail_in == 0) return ok();
        // Room left in the output yet the input is not used up: zlib is stuck.
        return Error("zlib: no progress");
    }
}

Status ApngEncoder::write_frame(std::span<const uint8_t> rgb) {
    if (!header_written_) return Error("header not written");
    if (frames_written_ >= params_.num_frames)
        return Error(fmt::format("all {} announced frames already written", params_.num_frames));
    const size_t stride = size_t{params_.width} * 3;
    if (rgb.size() != stride * params_.height)
        return Error(fmt::format("frame of {} bytes, expected {}", rgb.size(), stride * params_.height));

    std::vector<uint8_t> fctl;
    put_u32(fctl, sequence_++);
    put_u32(fctl, params_.width);
    put_u32(fctl, params_.height);
    put_u32(fctl, 0);  // x offset
    put_u32(fctl, 0);  // y offset
    put_u16(fctl, params_.delay_num);
    put_u16(fctl, params_.delay_den);
    fctl.push_back(0);  // dispose: none
    fctl.push_back(0);  // blend: source
    TRY(write_chunk("fcTL", {}, fctl));

    // Each frame is a zlib stream of its own; the reset reuses the memory and level set up in
    // write_header().
    if (deflateReset(z_.get()) != Z_OK) return Error("zlib: stream error");
    z_->avail_out = static_cast<uInt>(kChunkData);
    const uint8_t* above = zero_row_.data();
    for (uint32_t y = 0; y < params_.height; ++y) {
        const uint8_t* row = rgb.data() + y * stride;
        filter_row(row, above, stride, filtered_.data());
        // Prediction needs the unfiltered row, so this points into rgb and not into filtered_,
        // which the next pass overwrites.
        above = row;
        z_->next_in = filtered_.data();
        z_->avail_in = static_cast<uInt>(filtered_.size());
        TRY(deflate_some(Z_NO_FLUSH));
    }
    z_->next_in = nullptr;
    z_->avail_in = 0;
    TRY(deflate_some(Z_FINISH));
    TRY(emit_data(std::span(out_).first(kChunkData - z_->avail_out)));
    // Counted only after the frame's last emit_data(), which takes zero to mean that the data
    // belongs in IDAT.
    ++frames_written_;
    return ok();
}

Status ApngEncoder::finish() {
    if (!header_written_) return Error("header not written");
    if (frames_written_ < params_.num_frames)
        return Error(fmt::format("{} frames written, {} announced", frames_written_, params_.num_frames));
    return write_chunk("IEND", {}, {});
}

}  // namespace korvale::capture
