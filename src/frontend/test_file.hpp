// Test description files: the JSON a linker writes beside a machine-code image,
// checked and put into one normal form for the test runner. Nothing here touches a
// machine or a file; what needs the image or the machine is checked by the runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace korvale::frontend {

struct Ready {
    uint16_t address = 0;
    uint64_t cycle_limit = 0;
    bool operator==(const Ready&) const = default;
};

struct RawState {
    uint16_t sp = 0;
    std::vector<uint8_t> slots;  // exactly eight
    bool interrupts = false;
    bool operator==(const RawState&) const = default;
};

struct RawAnnotation {
    std::string file;
    uint32_t line = 0;
    uint16_t offset = 0;
    std::string text;
    bool operator==(const RawAnnotation&) const = default;
};

struct RawSpan {
    std::optional<uint16_t> address{};
    std::optional<uint32_t> phys{};
    std::optional<uint32_t> length{};
    std::optional<uint8_t> fill{};
    std::optional<std::string> bytes{};
    std::optional<uint32_t> value{};
};

struct SpanLocation {
    struct Address {
        uint16_t address;
        bool operator==(const Address&) const = default;
    };
    struct Phys {
        uint32_t phys;
        bool operator==(const Phys&) const = default;
    };
    std::variant<Address, Phys> where;
    bool operator==(const SpanLocation&) const = default;
};

struct MemSpan {
    struct Bytes {
        SpanLocation at;
        std::vector<uint8_t> bytes;
        bool operator==(const Bytes&) const = default;
    };
    struct Fill {
        SpanLocation at;
        uint8_t byte;
        uint32_t length;
        bool operator==(const Fill&) const = default;
    };
    struct Byte {
        uint16_t address;
        uint8_t value;
        bool operator==(const Byte&) const = default;
    };
    std::variant<Bytes, Fill, Byte> span;
    bool operator==(const MemSpan&) const = default;
};

struct TestCommand {
    struct InitReg {
        std::string register_name;
        uint16_t value;
        bool operator==(const InitReg&) const = default;
    };
    struct AssertReg {
        std::string register_name;
        uint16_t value;
        bool operator==(const AssertReg&) const = default;
    };
    struct InitMem {
        MemSpan span;
        bool operator==(const InitMem&) const = default;
    };
    struct AssertMem {
        MemSpan span;
        bool operator==(const AssertMem&) const = default;
    };
    struct AssertChecksum {
        SpanLocation at;
        uint32_t length;
        uint32_t crc;
        bool operator==(const AssertChecksum&) const = default;
    };
    struct AssertCycles {
        uint64_t value;
        bool operator==(const AssertCycles&) const = default;
    };
    struct InitCycleLimit {
        uint64_t value;
        bool operator==(const InitCycleLimit&) const = default;
    };
    std::variant<InitReg, AssertReg, InitMem, AssertMem, AssertChecksum, AssertCycles, InitCycleLimit> command;
    bool operator==(const TestCommand&) const = default;
};

struct TestCase {
    std::string name;
    std::string file;
    uint32_t line = 0;
    std::optional<uint16_t> address;
    std::vector<uint8_t> body;
    RawState state;
    std::vector<TestCommand> commands;
    uint64_t cycle_limit = 0;
    std::vector<RawAnnotation> annotations;
};

struct TestFile {
    std::optional<Ready> ready;
    std::filesystem::path image;
    std::string blake3;
    std::vector<TestCase> tests;
};

// Physical spans must lie in the test machine's memory: beyond it writes would
// wrap or be dropped without a word.
inline constexpr uint32_t kPhysSpanEnd = 0x1C0000;

// The text of a test file and its folder ("" for a bare file name): the file as
// the runner gets it, or the first fault.
Result<TestFile> load_test_file(std::string_view text, const std::filesystem::path& folder);

// The span of an `init_mem` or `assert_mem`, in its normal form.
Result<MemSpan> validate_memory_span(const RawSpan& span);

// "`{field}` is not base64: {fault}".
Result<std::vector<uint8_t>> decode_base64_field(std::string_view field, std::string_view text);

}  // namespace korvale::frontend
