/*
 * Builds whole-buffer reads and writes at a position out of Stream's partial ones, and implements
 * the in-memory stream. The positioned calls move the stream's one position and leave it after the
 * last byte transferred, so users of the same stream affect each other.
 */
#include "fat/stream.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvale::fat {

Status read_exact(Stream& stream, std::span<uint8_t> buffer) {
    while (!buffer.empty()) {
        const size_t n = TRY(stream.read(buffer));
        // A count of zero must end the loop, since the buffer would never shrink.
        if (n == 0) return Error("failed to fill whole buffer");
        buffer = buffer.subspan(std::min(n, buffer.size()));
    }
    return ok();
}

Status write_all(Stream& stream, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t n = TRY(stream.write(bytes));
        if (n == 0) return Error("failed to write whole buffer");
        bytes = bytes.subspan(std::min(n, bytes.size()));
    }
    return ok();
}

namespace {
Status seek_to(Stream& stream, uint64_t position) {
    // A larger position would turn negative in the cast.
    if (position > uint64_t(std::numeric_limits<int64_t>::max())) return Error("seek before start");
    TRY(stream.seek(static_cast<int64_t>(position)));
    return ok();
}
}  // namespace

Status read_at(Stream& stream, uint64_t position, std::span<uint8_t> buffer) {
    TRY(seek_to(stream, position));
    return read_exact(stream, buffer);
}

Status write_at(Stream& stream, uint64_t position, std::span<const uint8_t> bytes) {
    TRY(seek_to(stream, position));
    return write_all(stream, bytes);
}

Result<size_t> MemoryStream::read(std::span<uint8_t> buffer) {
    // Seeking past the end is allowed, so this test also keeps the subtraction below from
    // wrapping.
    if (pos_ >= bytes_.size()) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), bytes_.size() - pos_));
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

Result<size_t> MemoryStream::write(std::span<const uint8_t> bytes) {
    // The length is fixed: a write that crosses the end is cut short, and the next one fails here.
    if (pos_ >= bytes_.size()) return Error("failed to write whole buffer");
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), bytes_.size() - pos_));
    std::memcpy(bytes_.data() + pos_, bytes.data(), n);
    pos_ += n;
    return n;
}

Result<uint64_t> MemoryStream::seek(int64_t position) {
    if (position < 0) return Error("seek before start");
    pos_ = static_cast<uint64_t>(position);
    return pos_;
}

}  // namespace korvale::fat
