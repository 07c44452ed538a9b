// Bounded reading of little-endian binary data: every read checks what is left
// and fails with "unexpected end" instead of running past the buffer. Beside it,
// the plain loads at an offset for headers whose size is checked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace korvale {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t offset() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    size_t size() const { return data_.size(); }
    bool at_end() const { return pos_ >= data_.size(); }

    Result<uint8_t> u8() {
        if (remaining() < 1) return end_error();
        return data_[pos_++];
    }
    Result<uint16_t> u16_le() {
        if (remaining() < 2) return end_error();
        uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    Result<uint32_t> u24_le() {
        if (remaining() < 3) return end_error();
        uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (uint32_t(data_[pos_ + 2]) << 16);
        pos_ += 3;
        return v;
    }
    Result<uint32_t> u32_le() {
        if (remaining() < 4) return end_error();
        uint32_t v = data_[pos_] | (data_[pos_ + 1] << 8) | (uint32_t(data_[pos_ + 2]) << 16) |
                     (uint32_t(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    // The next n bytes, or an error when fewer are left (the position is then unchanged).
    Result<std::span<const uint8_t>> take(size_t n) {
        if (remaining() < n) return end_error();
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    Status skip(size_t n) {
        if (remaining() < n) return end_error();
        pos_ += n;
        return ok();
    }
    Status seek(size_t at) {
        if (at > data_.size()) return end_error();
        pos_ = at;
        return ok();
    }
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

private:
    static Error end_error() { return Error("unexpected end"); }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Little-endian loads at an offset whose bytes the caller has already checked are
// there (a header read after its size test).
inline uint16_t le16(std::span<const uint8_t> data, size_t at) {
    return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}
inline uint32_t le32(std::span<const uint8_t> data, size_t at) {
    return le16(data, at) | (uint32_t(le16(data, at + 2)) << 16);
}

}  // namespace korvale
