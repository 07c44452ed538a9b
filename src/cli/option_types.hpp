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

#include "frontend/config.hpp"
#include "frontend/machine_kind.hpp"

namespace korvale::cli {

using frontend::MachineKind;
using frontend::VideoOutput;

enum class TapeMode : uint8_t { Fast = 0, Real = 1 };
enum class DebugProtocol : uint8_t { Both = 0, Dzrp = 1, Hdp = 2, None = 3 };
enum class EspEndpointKind : uint8_t { Null = 0, Loopback = 1, Bridge = 2, Esp = 3 };
enum class NexRoute : uint8_t { Auto = 0, Inject = 1, Nexload = 2 };
// The classic models' joystick interface, as input.classic_interface names it.
enum class ClassicInterface : uint8_t { None = 0, Sinclair1 = 1, Sinclair2 = 2, Cursor = 3 };

// The Next board. code() numbers it as the rest of the program does: KS1 with
// 1 MB 0, KS1 with 2 MB 1, KS2 2, KS3 3.
struct Board {
    enum class Model : uint8_t { Ks1, Ks2, Ks3 };
    Model model = Model::Ks3;
    bool two_mb = false;  // meaningful on KS1 only
    uint8_t code() const {
        return model == Model::Ks1 ? (two_mb ? 1 : 0) : model == Model::Ks2 ? 2 : 3;
    }
    friend bool operator==(const Board&, const Board&) = default;
};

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

// An IPv4 or IPv6 address.
struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
    std::string to_string() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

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
