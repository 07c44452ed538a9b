/*
 * Turns an Intel HEX text into a list of data records, in file order. Each line is trimmed,
 * decoded to bytes and checked for length and checksum before its type is looked at. The first bad
 * line ends the parse with an error that gives its number, and the records read so far are
 * dropped.
 */
#include "frontend/intel_hex.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/text.hpp"

namespace korvale::frontend {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Result<std::vector<HexRecord>> parse_intel_hex(std::span<const uint8_t> bytes) {
    // The whole file is checked, also past the end record, so that a binary file
    // with a plausible first line is not taken for an image.
    if (!text::is_valid_utf8(bytes)) return Error("not a text file");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<HexRecord> records;
    size_t pos = 0;
    // Blank lines are skipped but still counted, so the numbers match those of an editor.
    for (size_t number = 1; pos < text.size(); ++number) {
        const size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim(line);
        if (line.empty()) continue;
        if (line.front() != ':') return Error(fmt::format("line {}: no `:`", number));
        const std::string_view digits = line.substr(1);
        std::vector<uint8_t> fields;
        fields.reserve(digits.size() / 2);
        for (size_t i = 0; i + 1 < digits.size(); i += 2) {
            const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
            if (hi < 0 || lo < 0) return Error(fmt::format("line {}: not hexadecimal", number));
            fields.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // The 5 are the count, two address bytes, the type and the checksum; 11 is the colon with
        // their 10 digits. The size test must come before fields[0], which a bare colon would not
        // have.
        if (digits.size() % 2 != 0 || line.size() < 11 || fields.size() != size_t(fields[0]) + 5)
            return Error(fmt::format("line {}: record length does not match its count", number));
        uint8_t sum = 0;
        for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
        // The checksum byte brings the sum to 0 modulo 256: in :00000001FF, 0x01 + 0xFF wraps to
        // 0.
        if (sum != 0) return Error(fmt::format("line {}: checksum mismatch", number));
        switch (fields[3]) {
            case 0:
                records.push_back(HexRecord{static_cast<uint16_t>(fields[1] << 8 | fields[2]),
                                            std::vector<uint8_t>(fields.begin() + 4, fields.end() - 1)});
                break;
            case 1: return records;
            default:
                return Error(fmt::format("line {}: record type {:02X} is not data or end of file", number, fields[3]));
        }
    }
    // An end record is not required, and an empty file gives an empty list.
    return records;
}

}  // namespace korvale::frontend
