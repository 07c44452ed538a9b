// The value types of the command line: the enumerations with their names, hidden
// aliases and help texts, and the parsers that turn one option value's text into a
// typed value or a reason the command-line parser reports. Every parser is a pure
// function of the text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frontend/args.hpp"
#include "frontend/config.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::cli {

using frontend::Board;
using frontend::ClassicInterface;
using frontend::EspEndpointKind;
using frontend::IpAddress;
using frontend::NexRoute;
using frontend::TapeMode;
using frontend::VideoOutput;
using machines::MachineKind;

enum class DebugProtocol : uint8_t { Both = 0, Dzrp = 1, Hdp = 2, None = 3 };

// One value of an enumerated option. The position in its table is the variant's number.
struct EnumValue {
    std::string_view name;   // shown in help and in errors
    std::string_view alias;  // accepted as input, never shown; empty for none
    std::string_view help;   // empty for none
};

std::span<const EnumValue> machine_values();
std::span<const EnumValue> tape_mode_values();
std::span<const EnumValue> debug_protocol_values();
std::span<const EnumValue> esp_values();
std::span<const EnumValue> video_output_values();
std::span<const EnumValue> nex_route_values();
std::span<const EnumValue> board_values();  // "ks1", "ks2", "ks3"

// The variant whose name or alias equals the text byte for byte.
std::optional<uint8_t> match_enum(std::span<const EnumValue> values, std::string_view text);

// Why a value was refused. A reason is shown after the option; an enumeration
// error shows the possible names instead; invalid UTF-8 is its own kind.
struct ValueError {
    enum class Kind { Reason, PossibleValues, InvalidUtf8 };
    Kind kind = Kind::Reason;
    std::string reason;
};

template <class T>
using ValueResult = std::expected<T, ValueError>;

// The IPv4 dotted form (four fields 0-255, no leading zeros) or the standard
// IPv6 text form; "invalid IP address syntax" otherwise.
ValueResult<IpAddress> parse_ip_address(std::string_view text);

// The path as typed, when something exists there (links followed).
ValueResult<std::filesystem::path> parse_existing_path(std::string_view text);

// 0x, 0X or $ hexadecimal, else decimal; an optional "+"; at most 65535.
ValueResult<uint16_t> parse_cli_address(std::string_view text);

// A decimal signed 64-bit number, then checked against the inclusive bounds.
ValueResult<uint64_t> parse_bounded(std::string_view text, uint64_t lo, uint64_t hi);

// An enumerated value, as its variant number.
ValueResult<uint8_t> parse_enum(std::span<const EnumValue> values, std::string_view text);

// "HDP 127.0.0.1:11001", "HDP [::1]:11001".
std::string listener_label(std::string_view protocol, const IpAddress& address, uint16_t port);

}  // namespace korvale::cli
