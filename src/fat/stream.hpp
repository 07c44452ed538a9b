// The byte stream a FAT volume lives on: read, write and seek to a position counted
// from the volume's first byte. Card partitions, image files and memory all offer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::fat {

class Stream {
public:
    virtual ~Stream() = default;
    // Fills part of the buffer; 0 at the end.
    virtual Result<size_t> read(std::span<uint8_t> buffer) = 0;
    // Takes part of the buffer.
    virtual Result<size_t> write(std::span<const uint8_t> bytes) = 0;
    // Sets the position; a negative one fails with "seek before start".
    virtual Result<uint64_t> seek(int64_t position) = 0;
};

// Repeats reads until the buffer is full ("failed to fill whole buffer" at the end).
Status read_exact(Stream& stream, std::span<uint8_t> buffer);
// Repeats writes until every byte is taken ("failed to write whole buffer" when none is).
Status write_all(Stream& stream, std::span<const uint8_t> bytes);
// Seeks to an unsigned position, then reads or writes all of the buffer.
Status read_at(Stream& stream, uint64_t position, std::span<uint8_t> buffer);
Status write_at(Stream& stream, uint64_t position, std::span<const uint8_t> bytes);

// A stream over bytes held in memory, of a fixed length.
class MemoryStream final : public Stream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Result<size_t> read(std::span<uint8_t> buffer) override;
    Result<size_t> write(std::span<const uint8_t> bytes) override;
    Result<uint64_t> seek(int64_t position) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
};

}  // namespace korvale::fat
