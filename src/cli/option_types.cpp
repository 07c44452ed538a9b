/*
 * Turns the text of one option value into a typed value or a ValueError, and holds the name tables
 * of the enumerated options. An accessor hands its table out as a span, and match_enum reduces a
 * text to a row index that callers such as resolve_command_line cast to the enum. parse_enum wraps
 * that lookup with an error for the command-line parser. The address, path and number parsers
 * check for valid UTF-8 first, because most of their messages quote the input.
 */
#include "cli/option_types.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstring>

#include "base/text.hpp"

namespace korvale::cli {

namespace {

// Rows must stay in the order of the enum's values, since the row index is all that leaves the
// lookup: "+3" matches the alias in row 4 and yields 4. A reordered row would still compile and
// select another machine.
constexpr EnumValue kMachines[] = {
    {"16k", "16", ""},      {"48k", "", ""},      {"128k", "128", ""},
    {"plus2a", "+2a", ""},  {"plus3", "+3", ""},  {"next", "", ""},
};

constexpr EnumValue kTapeModes[] = {
    {"fast", "", "Trap the ROM `LD-BYTES` routine and hand the block over directly"},
    {"real", "", "Stream the EAR signal at tape speed, as the hardware does"},
};

constexpr EnumValue kDebugProtocols[] = {{"both", "", ""}, {"dzrp", "", ""}, {"hdp", "", ""}, {"none", "", ""}};

// The configured esp.endpoint is matched against this table too, so renaming a row also changes
// which configuration files are understood.
constexpr EnumValue kEsp[] = {{"null", "", ""}, {"loopback", "", ""}, {"bridge", "", ""}, {"esp", "", ""}};

constexpr EnumValue kVideoOutputs[] = {
    {"vga", "", "The VGA connector, VGA or 15 kHz RGB as nextreg `$05` bit 0 selects"},
    {"hdmi", "", "The HDMI connector, which only nextreg `$11` profiles 0 and 1 drive"},
};

constexpr EnumValue kNexRoutes[] = {
    {"auto", "", "`.nexload` from the card where the header asks for a file handle or extra files"},
    {"inject", "", "Write the program into RAM from the host"},
    {"nexload", "", "Place the program on the card and load it with `.nexload`"},
};

constexpr EnumValue kBoards[] = {{"ks1", "", ""}, {"ks2", "", ""}, {"ks3", "", ""}};

ValueError reason(std::string text) { return {ValueError::Kind::Reason, std::move(text)}; }
ValueError invalid_utf8() { return {ValueError::Kind::InvalidUtf8, {}}; }

}  // namespace

std::span<const EnumValue> machine_values() { return kMachines; }
std::span<const EnumValue> tape_mode_values() { return kTapeModes; }
std::span<const EnumValue> debug_protocol_values() { return kDebugProtocols; }
std::span<const EnumValue> esp_values() { return kEsp; }
std::span<const EnumValue> video_output_values() { return kVideoOutputs; }
std::span<const EnumValue> nex_route_values() { return kNexRoutes; }
std::span<const EnumValue> board_values() { return kBoards; }

std::optional<uint8_t> match_enum(std::span<const EnumValue> values, std::string_view text) {
    for (size_t i = 0; i < values.size(); ++i) {
        // An empty alias is skipped; otherwise an empty machine text would match the first row
        // without one and select 48k.
        if (text == values[i].name || (!values[i].alias.empty() && text == values[i].alias))
            return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

ValueResult<uint8_t> parse_enum(std::span<const EnumValue> values, std::string_view text) {
    // Text that is not UTF-8 cannot equal a name; the parser shows it with
    // replacement characters beside the possible values.
    if (auto v = match_enum(values, text)) return *v;
    return std::unexpected(ValueError{ValueError::Kind::PossibleValues, {}});
}

ValueResult<IpAddress> parse_ip_address(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_utf8());
    // The length cap below costs no valid address, as the longest IPv6 text has 45 characters.
    const ValueError bad = reason("invalid IP address syntax");
    // inet_pton needs a terminated string; an embedded NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos || text.size() >= 64) return std::unexpected(bad);
    const std::string s(text);
    IpAddress a;
    if (s.find(':') == std::string::npos) {
        // glibc's inet_pton takes exactly four decimal fields and refuses leading zeros.
        if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) return std::unexpected(bad);
        return a;
    }
    a.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::unexpected(bad);
    return a;
}

ValueResult<std::filesystem::path> parse_existing_path(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_utf8());
    const std::string s(text);
    struct stat st;
    // The NUL test comes first because stat would stop at the NUL and check a shorter path than
    // the one given.
    if (s.find('\0') != std::string::npos || ::stat(s.c_str(), &st) != 0)
        return std::unexpected(reason(s + " does not exist"));
    return std::filesystem::path(s);
}

ValueResult<uint16_t> parse_cli_address(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_utf8());
    // The prefix is stripped before any sign is read: "$8000" becomes "8000" in base 16, giving
    // 32768. A lone "$" stays as it is and is parsed as decimal.
    std::string_view digits = text;
    unsigned base = 10;
    if (text.size() >= 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
        digits = text.substr(2);
        base = 16;
    } else if (text.size() >= 2 && text.starts_with("$")) {
        digits = text.substr(1);
        base = 16;
    }
    // parse_number takes one optional "+", refuses "-" for an unsigned type and
    // any digit outside the base; leading zeros never overflow.
    auto v = text::parse_number<uint64_t>(digits, base);
    // Parsing in 64 bits lets 70000 arrive whole and be refused; narrowed first, it would wrap to
    // 4464.
    if (!v || *v > 65535) return std::unexpected(reason(fmt::format("{} is not an address from 0 to 65535", text)));
    return static_cast<uint16_t>(*v);
}

ValueResult<uint64_t> parse_bounded(std::string_view text, uint64_t lo, uint64_t hi) {
    if (!text::is_valid_utf8(text)) return std::unexpected(invalid_utf8());
    auto v = text::parse_number<int64_t>(text, 10);
    if (!v) return std::unexpected(reason(std::string(text::number_error_text(v.error()))));
    // The sign is tested before the casts, since -1 cast to unsigned is the largest 64-bit value
    // and would pass a large enough upper bound. Parsing as signed also lets the message show the
    // negative number.
    if (*v < 0 || static_cast<uint64_t>(*v) < lo || static_cast<uint64_t>(*v) > hi)
        return std::unexpected(reason(fmt::format("{} is not in {}..={}", *v, lo, hi)));
    return static_cast<uint64_t>(*v);
}

// IPv6 needs the brackets because "::1:11001" would itself read as an address, hiding where the
// port starts.
std::string listener_label(std::string_view protocol, const IpAddress& address, uint16_t port) {
    if (address.v6) return fmt::format("{} [{}]:{}", protocol, address.to_string(), port);
    return fmt::format("{} {}:{}", protocol, address.to_string(), port);
}

}  // namespace korvale::cli
