/*
 * Turns a position inside a partition into an absolute byte of the card or image file and moves
 * what fits before the end. The position advances by the bytes moved, so a transfer can be short
 * and callers carry on from there. On a card, span_at sets the absolute position and count, then
 * the loops go sector by sector through card_sector, with writes ending in the overlay. On a file,
 * one positioned system call does the transfer.
 */
#include "sdcard/streams.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace korvale::sdcard {

namespace {

constexpr uint64_t kMaxPosition = uint64_t(std::numeric_limits<int64_t>::max());

// The absolute position of a transfer is held to the same rule as a seek target.
Status check_absolute(uint64_t start, uint64_t pos) {
    // Subtracts rather than adds, since start + pos could wrap in 64 bits; the first test keeps
    // the subtraction itself from wrapping.
    if (pos > kMaxPosition || start > kMaxPosition - pos) return Error("seek before start");
    return ok();
}

}  // namespace

std::array<uint8_t, kSectorBytes> card_sector(const SdCard& card, uint32_t sector) {
    std::array<uint8_t, kSectorBytes> s{};
    if (!card.write_overlay.read_into(sector, s) && card.store && !card.store->read_sector(sector, s)) {
        // A failed read may leave part of the sector in the buffer; clearing it avoids returning a
        // mix.
        s.fill(0);
    }
    return s;
}

PartitionStream::PartitionStream(SdCard& card, uint64_t start, uint64_t len)
    : card_(card), card_end_(card.store ? card.store->sectors() * kSectorBytes : 0), start_(start), len_(len) {}

Result<size_t> PartitionStream::span_at(size_t n) {
    TRY(check_absolute(start_, pos_));
    card_pos_ = start_ + pos_;
    // Cannot wrap: read and write return before this call when pos_ has reached len_.
    uint64_t count = std::min<uint64_t>(n, len_ - pos_);
    count = card_pos_ >= card_end_ ? 0 : std::min(count, card_end_ - card_pos_);
    return static_cast<size_t>(count);
}

Result<size_t> PartitionStream::read(std::span<uint8_t> buffer) {
    if (pos_ >= len_) return size_t{0};
    const size_t n = TRY(span_at(buffer.size()));
    size_t done = 0;
    while (done < n) {
        const auto s = card_sector(card_, static_cast<uint32_t>(card_pos_ / kSectorBytes));
        // Just the first pass can start inside a sector: 10 bytes at offset 510 go as 2, then 8
        // from offset 0.
        const size_t off = card_pos_ % kSectorBytes;
        const size_t part = std::min(n - done, kSectorBytes - off);
        std::memcpy(buffer.data() + done, s.data() + off, part);
        done += part;
        card_pos_ += part;
    }
    pos_ += n;
    return n;
}

Result<size_t> PartitionStream::write(std::span<const uint8_t> bytes) {
    if (pos_ >= len_) return Error("failed to write whole buffer");
    const size_t n = TRY(span_at(bytes.size()));
    size_t done = 0;
    while (done < n) {
        const uint32_t sector = static_cast<uint32_t>(card_pos_ / kSectorBytes);
        // The overlay entry hides the whole stored sector, so the bytes around the written part
        // must be carried over.
        auto s = card_sector(card_, sector);
        const size_t off = card_pos_ % kSectorBytes;
        const size_t part = std::min(n - done, kSectorBytes - off);
        std::memcpy(s.data() + off, bytes.data() + done, part);
        card_.write_overlay.insert(sector, s);
        done += part;
        card_pos_ += part;
    }
    pos_ += n;
    return n;
}

Result<uint64_t> PartitionStream::seek(int64_t position) {
    if (position < 0) return Error("seek before start");
    // A position past the end is accepted here; the next read then gives 0 and the next write
    // fails.
    pos_ = static_cast<uint64_t>(position);
    return pos_;
}

Result<size_t> ImageFileStream::read(std::span<uint8_t> buffer) {
    if (pos_ >= len_) return size_t{0};
    TRY(check_absolute(start_, pos_));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), len_ - pos_));
    ssize_t got;
    // A signal can interrupt the call before any byte moves; the position is unchanged, so the
    // same call is repeated.
    do got = ::pread(file_.fd(), buffer.data(), n, static_cast<off_t>(start_ + pos_));
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno_error(fmt::format("reading {}", file_.path().string()));
    pos_ += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

Result<size_t> ImageFileStream::write(std::span<const uint8_t> bytes) {
    if (pos_ >= len_) return Error("failed to write whole buffer");
    TRY(check_absolute(start_, pos_));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), len_ - pos_));
    ssize_t put;
    do put = ::pwrite(file_.fd(), bytes.data(), n, static_cast<off_t>(start_ + pos_));
    while (put < 0 && errno == EINTR);
    if (put < 0) return errno_error(fmt::format("writing {}", file_.path().string()));
    pos_ += static_cast<uint64_t>(put);
    return static_cast<size_t>(put);
}

Result<uint64_t> ImageFileStream::seek(int64_t position) {
    if (position < 0) return Error("seek before start");
    pos_ = static_cast<uint64_t>(position);
    return pos_;
}

}  // namespace korvale::sdcard
