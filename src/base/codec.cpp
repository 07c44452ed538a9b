/*
 * Reads a record's binary form back into values; of the encoding side, only the text check is
 * here. The decoder's reads share one position and one kept error, and each returns that error
 * once it is set, by its own test or through the varint beneath it. Signed integers, counts and
 * variant indexes start from varint(); byte vectors and text then take their bytes from where the
 * count ended. Failures go through fail(), which notes the position at that moment, so a method
 * moves the position to where the error belongs before calling it.
 */
#include "base/codec.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace korvale::codec {

std::string_view decode_error_text(DecodeErrorKind kind) {
    switch (kind) {
        case DecodeErrorKind::UnexpectedEnd: return "Hit the end of buffer, expected more data";
        case DecodeErrorKind::BadVarint: return "Found a variable-length integer that did not end within its type's length";
        case DecodeErrorKind::BadBool: return "Found a bool that wasn't 0 or 1";
        case DecodeErrorKind::BadUtf8: return "Tried to parse invalid utf-8";
        case DecodeErrorKind::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
        case DecodeErrorKind::Custom: return "Failed to deserialize the saved data";
    }
    return "Failed to deserialize the saved data";
}

// A failed check does not stop the writing: the count and bytes are still appended, so the output
// is usable only if status() is ok.
void Encoder::text(std::string_view s) {
    if (!text::is_valid_utf8(s)) fail("text contains invalid UTF-8 characters");
    bytes(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Returns the kept error, which may be an earlier one than the caller's; kind and offset stay
// those of the first failure too.
Error Decoder::fail(DecodeErrorKind kind, std::string message) {
    if (!error_) {
        error_ = Error(message.empty() ? std::string(decode_error_text(kind)) : std::move(message));
        error_kind_ = kind;
        error_offset_ = pos_;
    }
    return *error_;
}

// The limits follow from the type's width: u16 passes 3 and 0x03, since two bytes give 14 bits and
// the third may add only two. Bytes AC 02 give 0x2C + (2 << 7) = 300. Needless zero groups are
// accepted: 80 00 reads as 0.
Result<uint64_t> Decoder::varint(unsigned max_len, uint8_t last_max) {
    if (error_) return *error_;
    uint64_t value = 0;
    for (unsigned i = 0; i < max_len; ++i) {
        if (pos_ >= data_.size()) return fail(DecodeErrorKind::UnexpectedEnd);
        const uint8_t b = data_[pos_];
        if (i + 1 == max_len) {
            // The last byte may only hold the type's top bits, which also rules
            // out a continuation bit there.
            if (b > last_max) return fail(DecodeErrorKind::BadVarint);
            ++pos_;
            return value | (uint64_t{b} << (7 * i));
        }
        ++pos_;
        value |= uint64_t{b & 0x7Fu} << (7 * i);
        if (!(b & 0x80)) return value;
    }
    return value;  // not reached: max_len >= 1
}

Result<bool> Decoder::zero_or_one(DecodeErrorKind bad) {
    if (error_) return *error_;
    if (pos_ >= data_.size()) return fail(DecodeErrorKind::UnexpectedEnd);
    const uint8_t b = data_[pos_];
    // The offset stays at the refused byte, so the error names it.
    if (b > 1) return fail(bad);
    ++pos_;
    return b == 1;
}

// Undoes the zigzag mapping: the low bit selects an all-ones mask that flips the rest. So 4 gives
// 2, and 3 gives 1 ^ 0xFFFF = 0xFFFE, which is -2.
Result<int16_t> Decoder::i16() {
    const uint16_t n = TRY(u16());
    return static_cast<int16_t>(static_cast<uint16_t>((n >> 1) ^ (0u - (n & 1u))));
}

Result<int32_t> Decoder::i32() {
    const uint32_t n = TRY(u32());
    return static_cast<int32_t>((n >> 1) ^ (0u - (n & 1u)));
}

Result<int64_t> Decoder::i64() {
    const uint64_t n = TRY(u64());
    return static_cast<int64_t>((n >> 1) ^ (uint64_t{0} - (n & 1u)));
}

Result<float> Decoder::f32() {
    if (error_) return *error_;
    if (remaining() < 4) return fail(DecodeErrorKind::UnexpectedEnd);
    uint32_t v = 0;
    // Shifting byte by byte gives the same value whatever the host's byte order.
    for (int i = 0; i < 4; ++i) v |= uint32_t{data_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return std::bit_cast<float>(v);
}

Result<double> Decoder::f64() {
    if (error_) return *error_;
    if (remaining() < 8) return fail(DecodeErrorKind::UnexpectedEnd);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{data_[pos_ + i]} << (8 * i);
    pos_ += 8;
    return std::bit_cast<double>(v);
}

Result<uint32_t> Decoder::enum_index(size_t count) {
    const size_t at = pos_;
    const uint32_t i = TRY(u32());
    if (i >= count) {
        // Back to the index's first byte, so that the error's offset names it and not the byte
        // after.
        pos_ = at;
        return custom();
    }
    return i;
}

Status Decoder::raw(std::span<uint8_t> out) {
    if (error_) return *error_;
    if (remaining() < out.size()) return fail(DecodeErrorKind::UnexpectedEnd);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
    pos_ += out.size();
    return ok();
}

Result<std::span<const uint8_t>> Decoder::bytes_view() {
    const uint64_t n = TRY(length());
    // A count beyond the input fails where the input ends, without reserving for it.
    if (n > remaining()) {
        pos_ = data_.size();
        return fail(DecodeErrorKind::UnexpectedEnd);
    }
    // The cast loses nothing, as n is by now no larger than what remains.
    auto s = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += s.size();
    return s;
}

Result<std::vector<uint8_t>> Decoder::bytes() {
    const std::span<const uint8_t> s = TRY(bytes_view());
    return std::vector<uint8_t>(s.begin(), s.end());
}

Result<std::vector<uint8_t>> Decoder::block(size_t expected) {
    // Checked before anything is copied: a block of the wrong length is refused as it stands.
    std::vector<uint8_t> out;
    TRY(block_into(out, expected));
    return out;
}

Result<std::string> Decoder::text() {
    const uint64_t n = TRY(length());
    if (n > remaining()) {
        pos_ = data_.size();
        return fail(DecodeErrorKind::UnexpectedEnd);
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<size_t>(n));
    // The position is still at the first byte of the text, past its count, and that is the offset
    // reported.
    if (!text::is_valid_utf8(s)) return fail(DecodeErrorKind::BadUtf8);
    pos_ += s.size();
    return s;
}

}  // namespace korvale::codec
