/*
 * Checks how the JSON text of a test file becomes typed test cases, and which message each faulty
 * document gets. Small builders nest text: a command goes into a test record, the record into a
 * document, and the document into load_test_file(). Accepted files are compared field by field
 * with their normal form; refused ones go through message(), which drops the reader's position
 * before the texts are compared. Memory spans are also given straight to validate_memory_span(),
 * without any JSON. The last tests fix which fault is reported when a file holds several.
 */
#include "frontend/test_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace korvale::frontend {
namespace {

using Bytes = std::vector<uint8_t>;

// A valid start state shared by the generated records, so that a row's fault can lie in the one
// part it replaces. The stack pointer 65280 is 0xFF00.
constexpr std::string_view kState = R"({"sp": 65280, "slots": [14, 15, 10, 11, 4, 5, 0, 1], "interrupts": false})";

// One test record; `extra` is spliced in after the required fields.
std::string test_json(std::string_view name = "t", std::string_view commands = "[]", std::string_view body = "AA==",
                      std::string_view extra = "") {
    // The doubled braces are fmt escapes. Since extra follows the cycle limit directly, it must
    // begin with its own comma. It can also repeat an earlier key, which is how the duplicate
    // `line` is made. The default body decodes to one zero byte.
    return fmt::format(R"({{"name": "{}", "file": "a.s", "line": 3, "body": "{}", "state": {}, "commands": {}, )"
                       R"("cycle_limit": 100{}}})",
                       name, body, kState, commands, extra);
}

std::string doc(std::string_view tests, std::string_view ready = "") {
    // An empty ready leaves the key out altogether, which is a different document from one that
    // says null; both forms are tested. The hash has mixed case on purpose, to show what loading
    // does to it.
    return fmt::format(R"({{"image": {{"file": "img.bin", "blake3": "ABCdef"}}{}, "tests": [{}]}})",
                       ready.empty() ? "" : fmt::format(R"(, "ready": {})", ready), tests);
}

// The error without the reader's position, which the tables do not spell out.
std::string message(const Result<TestFile>& r) {
    // A document that is accepted by mistake gives a text that matches no expected message, so the
    // table row fails instead of reading an error that is not there.
    if (r) return "loaded";
    std::string s = r.error().to_string();
    if (const size_t at = s.rfind(" at line "); at != std::string::npos && s.find(" column ", at) != std::string::npos)
        s.erase(at);
    return s;
}

std::string one_command(std::string_view command) { return doc(test_json("t", fmt::format("[{}]", command))); }

// The first test is written as an object and the second as an array in field order, which may stop
// before the annotations. Unknown keys in a test record or an annotation, here `later` and `more`,
// are skipped, while the document, image and command objects refuse them.
TEST(TestFile, LoadsAWholeFileIntoItsNormalForm) {
    const std::string text = doc(
        test_json("first",
                  R"([{"init_reg": {"register": "hl", "value": 65535}}, {"assert_reg": {"register": "zz", "value": 1}},
                      {"init_mem": {"address": 32768, "value": 255}}, {"assert_mem": {"phys": 16384, "bytes": "AAECAw=="}},
                      {"init_mem": {"address": 1, "fill": 7, "length": 0}},
                      {"assert_checksum": {"address": 9, "bytes": "MTIzNDU2Nzg5", "fill": 3}},
                      {"assert_checksum": {"address": 9, "value": 5, "length": 2}},
                      {"assert_cycles": {"value": 18446744073709551615}}, {"init_cycle_limit": {"value": 0}}])",
                  "AAECAw==",
                  R"(, "address": null, "later": {"x": [1]}, "annotations": [{"file": "a.s", "line": 4, "offset": 1, "text": "@x", "more": 1}])") +
            ", " +
            R"(["second", "b.s", 7, 32768, "", [0, [0,0,0,0,0,0,0,0], true], [], 5])",
        R"({"address": 32768, "cycle_limit": 1000000})");
    auto r = load_test_file(text, "dir/sub");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->ready, (Ready{32768, 1000000}));
    // A relative image path is taken from the folder passed to the loader, not from the working
    // folder.
    EXPECT_EQ(r->image, std::filesystem::path("dir/sub/img.bin"));
    // The hash is put into lower case on loading, so later comparisons need not care how it was
    // written.
    EXPECT_EQ(r->blake3, "abcdef");
    ASSERT_EQ(r->tests.size(), 2u);
    const TestCase& t = r->tests[0];
    EXPECT_EQ(t.name, "first");
    EXPECT_EQ(t.line, 3u);
    // An explicit null is a legal address and means that the test has none.
    EXPECT_EQ(t.address, std::nullopt);
    EXPECT_EQ(t.body, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(t.state, (RawState{65280, {14, 15, 10, 11, 4, 5, 0, 1}, false}));
    EXPECT_EQ(t.cycle_limit, 100u);
    ASSERT_EQ(t.annotations.size(), 1u);
    EXPECT_EQ(t.annotations[0], (RawAnnotation{"a.s", 4, 1, "@x"}));
    using C = TestCommand;
    using L = SpanLocation;
    // The register `zz` loads without complaint because the loader does not check register names.
    // The bytes given to the first checksum are the text 123456789, whose CRC-32C is 0xE3069283:
    // they are turned into a length of 9 and a value, and the stray `fill` is ignored. UINT64_MAX
    // must arrive exactly, which a double could not hold.
    const std::vector<TestCommand> commands = {
        {C::InitReg{"hl", 65535}},
        {C::AssertReg{"zz", 1}},
        {C::InitMem{{MemSpan::Byte{32768, 255}}}},
        {C::AssertMem{{MemSpan::Bytes{{L::Phys{16384}}, {0, 1, 2, 3}}}}},
        {C::InitMem{{MemSpan::Fill{{L::Address{1}}, 7, 0}}}},
        {C::AssertChecksum{{L::Address{9}}, 9, 0xE3069283}},
        {C::AssertChecksum{{L::Address{9}}, 2, 5}},
        {C::AssertCycles{UINT64_MAX}},
        {C::InitCycleLimit{0}},
    };
    EXPECT_EQ(t.commands, commands);
    const TestCase& s = r->tests[1];
    EXPECT_EQ(s.address, 32768);
    EXPECT_TRUE(s.body.empty());
    EXPECT_TRUE(s.state.interrupts);
    EXPECT_TRUE(s.annotations.empty());
}

TEST(TestFile, ReadyPointAndImagePath) {
    const std::string t = test_json();
    // A missing ready point and a null one both load as no ready point.
    EXPECT_FALSE(load_test_file(doc(t), "")->ready);
    EXPECT_FALSE(load_test_file(doc(t, "null"), "")->ready);
    EXPECT_EQ(load_test_file(doc(t, "[32768, 1000000]"), "")->ready, (Ready{32768, 1000000}));
    // Read as a plain value first: a repeated key keeps its last value.
    EXPECT_EQ(load_test_file(doc(t, R"({"address": 1, "cycle_limit": 2, "address": 3})"), "")->ready, (Ready{3, 2}));

    EXPECT_EQ(load_test_file(doc(t), "")->image, std::filesystem::path("img.bin"));
    // An absolute path ignores the folder. The hash is not checked for being hexadecimal at this
    // stage, so any string loads.
    const std::string absolute = R"({"image": {"file": "/abs/img.hex", "blake3": "nothex"}, "tests": []})";
    auto r = load_test_file(absolute, "dir");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->image, std::filesystem::path("/abs/img.hex"));
    EXPECT_EQ(r->blake3, "nothex");
}

TEST(TestFile, RefusesFaultyRecordsWithTheReadersMessages) {
    // Left open on purpose: each row adds the value of `ready` and the closing brace. The image
    // and the empty test list before it are valid, so the fault can only be in `ready`.
    const std::string ready_only = R"({"image": {"file": "f", "blake3": "b"}, "tests": [], "ready": )";
    // Number faults depend on how the JSON number was read. 18446744073709551616 is one past the
    // largest u64 and arrives as floating point, so its type is refused; -1 and 65536 arrive as
    // integers, so their value is. Array records have 9 fields with the last optional: 7 are too
    // few and 10 too many.
    const struct {
        std::string text;
        std::string_view message;
    } cases[] = {
        {"{}", "missing field `image`"},
        {R"({"image": {"file": "f", "blake3": "b"}})", "missing field `tests`"},
        {R"({"image": {"blake3": "b"}, "tests": []})", "missing field `file`"},
        {doc(R"({"file": "a.s"})"), "missing field `name`"},
        {doc(R"({"name": "n", "file": "a.s", "line": 1, "body": "", "commands": [], "cycle_limit": 1})"),
         "missing field `state`"},
        {doc(R"({"name": "n", "file": "a.s", "line": 1, "body": "", "state": {"sp": 0, "slots": [0,0,0,0,0,0,0,0]},
                 "commands": [], "cycle_limit": 1})"),
         "missing field `interrupts`"},
        {R"({"image": {"file": "f", "blake3": "b"}, "tests": [], "tests": []})", "duplicate field `tests`"},
        {doc(test_json("t", "[]", "", R"(, "line": 4)")), "duplicate field `line`"},
        {R"({"image": {"file": "f", "blake3": "b"}, "tests": [], "extra": 1})",
         "unknown field `extra`, expected one of `image`, `ready`, `tests`"},
        {R"({"image": {"file": "f", "blake3": "b", "size": 1}, "tests": []})",
         "unknown field `size`, expected `file` or `blake3`"},
        {one_command(R"({"init_reg": {"register": "a", "value": 1, "x": 0}})"),
         "unknown field `x`, expected `register` or `value`"},
        {one_command(R"({"assert_cycles": {"value": 1, "x": 0}})"), "unknown field `x`, expected `value`"},
        {one_command(R"({"init_mem": {"address": 1, "bytes": "", "size": 0}})"),
         "unknown field `size`, expected one of `address`, `phys`, `length`, `fill`, `bytes`, `value`"},
        {doc(test_json("t", "[]", "AA==", R"(, "address": -1)")), "invalid value: integer `-1`, expected u16"},
        {doc(test_json("t", "[]", "AA==", R"(, "annotations": null)")), "invalid type: null, expected a sequence"},
        {one_command(R"({"assert_cycles": {"value": 1.5}})"), "invalid type: floating point `1.5`, expected u64"},
        {one_command(R"({"assert_cycles": {"value": 18446744073709551616}})"),
         "invalid type: floating point `18446744073709551616`, expected u64"},
        {one_command(R"({"assert_cycles": {"value": -1}})"), "invalid value: integer `-1`, expected u64"},
        {one_command(R"({"init_reg": {"register": "hl", "value": 65536}})"),
         "invalid value: integer `65536`, expected u16"},
        {one_command(R"({"init_reg": {"register": 1, "value": 1}})"),
         "invalid type: integer `1`, expected a string"},
        {doc(R"({"name": "n", "file": "a.s", "line": 1, "body": "", "commands": [], "cycle_limit": 1,
                 "state": {"sp": 0, "slots": [0,0,0,0,0,0,0], "interrupts": true}})"),
         "invalid length 7, expected an array of length 8"},
        {doc(R"({"name": "n", "file": "a.s", "line": 1, "body": "", "commands": [], "cycle_limit": 1,
                 "state": {"sp": 0, "slots": [0,0,0,0,0,0,0,0,0], "interrupts": true}})"),
         "invalid length 9, expected an array of length 8"},
        {doc(R"({"name": "n", "file": "a.s", "line": 1, "body": "", "commands": [], "cycle_limit": 1,
                 "state": {"sp": 0, "slots": [0,0,0,0,0,0,0,256], "interrupts": true}})"),
         "invalid value: integer `256`, expected u8"},
        {doc(R"(["n", "a.s", 1, null, "", [0, [0,0,0,0,0,0,0,0], false], []])"),
         "invalid length 7, expected struct RawTest with 9 elements"},
        {doc(R"(["n", "a.s", 1, null, "", [0, [0,0,0,0,0,0,0,0], false], [], 1, [], 2])"),
         "invalid length 10, expected fewer elements in array"},
        {one_command(R"("init_reg")"), "invalid type: unit variant, expected newtype variant"},
        {one_command(R"({"poke": {}})"),
         "unknown variant `poke`, expected one of `init_reg`, `assert_reg`, `init_mem`, `assert_mem`, "
         "`assert_checksum`, `assert_cycles`, `init_cycle_limit`"},
        {R"({"image": {"file": "f", "blake3": "b"}, "tests": []} x)", "trailing characters"},
        {R"({"image": {"file": "f", "blake3": "b"}, "tests": [)", "EOF while parsing a list"},
        {ready_only + R"({"address": 1}})", "`ready`: missing field `cycle_limit`"},
        {ready_only + R"({"address": 1, "cycle_limit": 2, "pc": 3}})",
         "`ready`: unknown field `pc`, expected `address` or `cycle_limit`"},
        {ready_only + R"("soon"})", "`ready`: invalid type: string \"soon\", expected struct Ready"},
        {ready_only + R"([1, 2, 3]})", "`ready`: invalid length 3, expected fewer elements in array"},
        {ready_only + R"([1]})", "`ready`: invalid length 1, expected struct Ready with 2 elements"},
        {ready_only + R"({"address": 65536, "cycle_limit": 1}})", "`ready`: invalid value: integer `65536`, expected u16"},
    };
    // The document itself is printed on a mismatch, because the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(message(load_test_file(c.text, "")), c.message) << c.text;
    // Read from text, errors carry a position; converted from a value, `ready` has none.
    EXPECT_EQ(load_test_file("{}", "").error().to_string(), "missing field `image` at line 1 column 2");
}

TEST(TestFile, MemorySpansTakeOneNormalForm) {
    using L = SpanLocation;
    // Each row holds either the expected normal form or the expected error text, and the type held
    // by the variant decides which.
    const struct {
        RawSpan span;
        std::variant<MemSpan, std::string_view> result;
    } cases[] = {
        {{.address = 5, .value = 255}, MemSpan{MemSpan::Byte{5, 255}}},
        {{.address = 5, .value = 256}, "byte value 256 is out of range"},
        {{.phys = 5, .value = 1}, "a memory span cannot carry a `value`"},
        {{.address = 5, .length = 1, .value = 1}, "a memory span cannot carry a `value`"},
        {{.address = 5, .fill = 1, .value = 1}, "a memory span cannot carry a `value`"},
        {{.address = 5, .phys = 1, .length = 2, .fill = 1}, "a span names both `address` and `phys`"},
        {{.fill = 1, .bytes = ""}, "a span names neither `address` nor `phys`"},
        {{.address = 5, .fill = 1}, "a `fill` span has no `length`"},
        {{.address = 5, .fill = 1, .bytes = "AA=="}, "a span names both `fill` and `bytes`"},
        {{.address = 5}, "a span names neither `fill` nor `bytes`"},
        {{.phys = 0x1000, .bytes = "AAECAw=="}, MemSpan{MemSpan::Bytes{{L::Phys{0x1000}}, {0, 1, 2, 3}}}},
        {{.address = 5, .length = 2, .bytes = "AAECAw=="}, MemSpan{MemSpan::Bytes{{L::Address{5}}, {0, 1}}}},
        {{.address = 5, .length = 10, .bytes = "AAECAw=="}, MemSpan{MemSpan::Bytes{{L::Address{5}}, {0, 1, 2, 3}}}},
        {{.address = 5, .bytes = ""}, MemSpan{MemSpan::Bytes{{L::Address{5}}, {}}}},
        {{.address = 5, .bytes = "AAECAw"}, "`bytes` is not base64: Invalid padding"},
        {{.address = 5, .bytes = "AAEC Aw=="}, "`bytes` is not base64: Invalid symbol 32, offset 4."},
        {{.address = 5, .bytes = "AAEC\nAw=="}, "`bytes` is not base64: Invalid symbol 10, offset 4."},
        {{.address = 5, .bytes = "AAECAx=="},
         "`bytes` is not base64: Invalid last symbol 120, offset 5, decoded value 49."},
        // Physical spans end with the machine's memory rather than wrapping.
        {{.phys = 0x1BFFFC, .bytes = "AAECAw=="}, MemSpan{MemSpan::Bytes{{L::Phys{0x1BFFFC}}, {0, 1, 2, 3}}}},
        {{.phys = 0x1BFFFD, .bytes = "AAECAw=="},
         "a span of 4 bytes at `phys` 0x1BFFFD reaches past physical memory, which ends at 0x1BFFFF"},
        {{.phys = 0x1C0000, .length = 0, .fill = 0},
         "a span of 0 bytes at `phys` 0x1C0000 reaches past physical memory, which ends at 0x1BFFFF"},
        {{.phys = 0x100000, .length = 0xFFFFFFFF, .fill = 0},
         "a span of 4294967295 bytes at `phys` 0x100000 reaches past physical memory, which ends at 0x1BFFFF"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto r = validate_memory_span(cases[i].span);
        // A held MemSpan means that the row must be accepted; otherwise the variant holds the
        // message.
        if (const auto* want = std::get_if<MemSpan>(&cases[i].result)) {
            ASSERT_TRUE(r) << i << ": " << r.error().to_string();
            EXPECT_EQ(*r, *want) << i;
        } else {
            // Has to stop the test on an unexpected success, since the next line reads the error.
            ASSERT_FALSE(r) << i;
            EXPECT_EQ(r.error().to_string(), std::get<std::string_view>(cases[i].result)) << i;
        }
    }
}

TEST(TestFile, ChecksumSpansAndTheOrderOfFaults) {
    // A checksum span follows stricter rules than a memory span: a length greater than the bytes
    // given is an error here, where a memory span would shorten it. 1835004 is 0x1BFFFC, so 5
    // bytes from there end one past the memory.
    const struct {
        std::string command;
        std::string_view message;
    } cases[] = {
        {R"({"assert_checksum": {"address": 1, "value": 5}})", "test `t`: assert_checksum: `assert_checksum` has no `length`"},
        {R"({"assert_checksum": {"address": 1, "value": 5, "bytes": "AA=="}})",
         "test `t`: assert_checksum: `assert_checksum` needs one of `value` or `bytes`"},
        {R"({"assert_checksum": {"address": 1}})",
         "test `t`: assert_checksum: `assert_checksum` needs one of `value` or `bytes`"},
        {R"({"assert_checksum": {"value": 1, "length": 1}})",
         "test `t`: assert_checksum: a span names neither `address` nor `phys`"},
        // The CRC is taken over the bytes given, so more memory than that could never match.
        {R"({"assert_checksum": {"address": 1, "bytes": "AAECAw==", "length": 5}})",
         "test `t`: assert_checksum: `assert_checksum` has `length` 5 but its `bytes` hold only 4"},
        {R"({"assert_checksum": {"phys": 1835004, "value": 1, "length": 5}})",
         "test `t`: assert_checksum: a span of 5 bytes at `phys` 0x1BFFFC reaches past physical memory, which ends "
         "at 0x1BFFFF"},
        {R"({"assert_mem": {"address": 1, "bytes": "AAECAw"}})",
         "test `t`: assert_mem: `bytes` is not base64: Invalid padding"},
        {R"({"init_mem": {"address": 1}})", "test `t`: init_mem: a span names neither `fill` nor `bytes`"},
    };
    // Messages found after parsing name the test and the command, and `t` is the default name
    // given by test_json().
    for (const auto& c : cases) EXPECT_EQ(message(load_test_file(one_command(c.command), "")), c.message) << c.command;

    // A shorter length keeps the CRC of the bytes it covers.
    auto r = load_test_file(one_command(R"({"assert_checksum": {"address": 1, "bytes": "MTIzNDU2Nzg5", "length": 9}})"), "");
    ASSERT_TRUE(r) << r.error().to_string();
    // Length 9 covers all nine bytes of 123456789, so the value equals the one computed when no
    // length is given.
    EXPECT_EQ(r->tests[0].commands[0], (TestCommand{TestCommand::AssertChecksum{{SpanLocation::Address{1}}, 9, 0xE3069283}}));

    // Commands before the body, an earlier test before a later one, tests before `ready`.
    const std::string bad_command = R"([{"init_mem": {"address": 1}}])";
    // Both the command and the body are faulty here, and the command's fault is the one reported.
    // The case after it repairs the command, and the body's fault then shows.
    EXPECT_EQ(message(load_test_file(doc(test_json("a", bad_command, "A")), "")),
              "test `a`: init_mem: a span names neither `fill` nor `bytes`");
    EXPECT_EQ(message(load_test_file(doc(test_json("a", "[]", "A")), "")),
              "test `a`: `body` is not base64: Invalid input length: 1");
    // Three faults in one file: a command in test 2, the body of test 5, and a ready point that is
    // a string. Loading ends at the first in the order of checking, so test 2 is named and the
    // other two stay unmentioned.
    const std::string five = test_json("1") + "," + test_json("2", bad_command) + "," + test_json("3") + "," +
                             test_json("4") + "," + test_json("5", "[]", "!!!!");
    EXPECT_EQ(message(load_test_file(doc(five, R"("late")"), "")),
              "test `2`: init_mem: a span names neither `fill` nor `bytes`");
}

}  // namespace
}  // namespace korvale::frontend
