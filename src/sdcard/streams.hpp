// The byte streams the FAT tools mount a card's volume on: one partition of a card in a
// slot (read through its overlay and store, written only into the overlay), or one
// partition of an image file opened on its own.
#pragma once

#include <array>
#include <cstdint>

#include "fat/stream.hpp"
#include "platform/file.hpp"
#include "sdcard/card.hpp"

namespace korvale::sdcard {

// A sector as the card holds it: the overlay's copy, else the store's; zeros where the
// store cannot read it.
std::array<uint8_t, kSectorBytes> card_sector(const SdCard& card, uint32_t sector);

class PartitionStream final : public fat::Stream {
public:
    // The partition's first byte and length on the card; the card must outlive the stream.
    PartitionStream(SdCard& card, uint64_t start, uint64_t len);

    Result<size_t> read(std::span<uint8_t> buffer) override;
    Result<size_t> write(std::span<const uint8_t> bytes) override;
    Result<uint64_t> seek(int64_t position) override;

private:
    // The count of a transfer at the position, cut at the partition's and the card's end.
    Result<size_t> span_at(size_t n);

    SdCard& card_;
    uint64_t card_end_;
    uint64_t card_pos_ = 0;
    uint64_t start_;
    uint64_t len_;
    uint64_t pos_ = 0;
};

class ImageFileStream final : public fat::Stream {
public:
    ImageFileStream(platform::File file, uint64_t start, uint64_t len)
        : file_(std::move(file)), start_(start), len_(len) {}

    Result<size_t> read(std::span<uint8_t> buffer) override;
    Result<size_t> write(std::span<const uint8_t> bytes) override;
    Result<uint64_t> seek(int64_t position) override;
    // The image file, still open (and locked, when it was) for whoever wrote through it.
    platform::File& file() { return file_; }

private:
    platform::File file_;
    uint64_t start_;
    uint64_t len_;
    uint64_t pos_ = 0;
};

}  // namespace korvale::sdcard
