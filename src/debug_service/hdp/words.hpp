// The readers of number and address words, so that a written number means the same
// value in every HDP command and in the JSON request form. Addresses and values are
// hexadecimal ("8000", "$8000", "0x8000"; "#32768" is decimal), counts decimal ("$10"
// and "0x10" hexadecimal). Each gives no value on a bad word and leaves the reply to
// its caller; none narrows to 16 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::debugger {
class DebugTarget;
}

namespace korvale::debug_service::hdp {

// An address or a value. White space around the word is ignored.
std::optional<uint32_t> parse_hdp_number(std::string_view word);
// A count: decimal, or hexadecimal after "$", "0x" or "0X". White space is ignored.
std::optional<uint32_t> parse_hdp_count(std::string_view word);
// A signed decimal amount (pointer motion, the wheel). White space is ignored.
std::optional<int32_t> parse_signed_decimal(std::string_view word);
// A plain decimal size, taken exactly as it stands (no white space allowed).
std::optional<uint64_t> parse_decimal_size(std::string_view word);
// A number, else the value of a loaded symbol of that name: a number wins, so a label
// spelled like hexadecimal ("beef") still reads as the number.
std::optional<uint32_t> resolve_address_word(const debugger::DebugTarget& target, std::string_view word);

struct PageOffset {
    uint8_t page = 0;
    uint16_t offset = 0;  // within the 8 KiB page, 0-0x1FFF

    friend bool operator==(PageOffset, PageOffset) = default;
};
// "<page>:<offset>", both hexadecimal, each with optional leading "0x" and "$"; the
// offset is cut to 13 bits. No value for a word without ":" or with a bad side.
std::optional<PageOffset> parse_page_offset(std::string_view word);

// One hexadecimal byte, after any leading "0x" and then "$" prefixes.
std::optional<uint8_t> parse_byte_word(std::string_view word);
// The bytes of those words that read as one hexadecimal byte, in order; the others are
// skipped.
std::vector<uint8_t> parse_byte_words(std::span<const std::string> words);

// The line as typed after its first `count` words (as the HDP tokenizer splits them),
// from the next word's first character to the end, trailing white space dropped; empty
// when the line has no more words. Quotes, backslashes and spacing are kept.
std::string_view raw_rest_after_words(std::string_view line, size_t count);
// The same taken from the line when there is one; a caller that handed over words alone
// gets the words after the first `count` joined with single blanks.
std::string rest_as_typed(std::string_view line, std::span<const std::string> words, size_t count);

// The subcommand word of "mem write" and "pmem write", in any letter case.
bool is_write_word(std::string_view word);

}  // namespace korvale::debug_service::hdp
