// The JSON fragments and reply helpers of the command layer, as golden strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/json_fragments.hpp"
#include "debug_service/tests/fake_machine.hpp"

namespace korvale::debug_service::hdp {
namespace {

// The page count is the RAM size divided by 8192: 2 MB gives 256 and 1 MB gives 128. The CPU page
// count is lower only on the larger board, 224 against 256. Both a Next and some RAM are needed;
// either one alone yields no object.
TEST(HdpJson, PhysicalMemoryOnlyOnANextWithRam) {
    struct Case { machines::MachineKind kind; size_t bytes; const char* json; };
    const Case cases[] = {
        {machines::MachineKind::SpectrumNext, 2u << 20, R"({"cpu_page_count":224,"page_count":256,"page_size":8192})"},
        {machines::MachineKind::SpectrumNext, 1u << 20, R"({"cpu_page_count":128,"page_count":128,"page_size":8192})"},
        {machines::MachineKind::SpectrumNext, 0, "none"},
        {machines::MachineKind::Spectrum48K, 1u << 20, "none"},
    };
    for (const auto& c : cases) {
        testing::FakeMachine m;
        m.model = c.kind;
        m.access.physical.resize(c.bytes);
        const auto j = physical_memory_json(m);
        // The word none stands for an absent result, which keeps it apart from an object that is
        // present but written as null.
        EXPECT_EQ(j ? json_to_string(*j) : "none", c.json) << c.bytes;
    }
}

TEST(HdpJson, Fragments) {
    const uint8_t bytes[] = {0, 255};
    EXPECT_EQ(json_to_string(json_byte_array({})), "[]");
    EXPECT_EQ(json_to_string(json_byte_array(bytes)), "[0,255]");
    EXPECT_EQ(json_to_string(json_opt_pair(std::nullopt)), "null");
    // The largest 32-bit value must come out as a positive number; passing through a signed type
    // would turn it into -1.
    EXPECT_EQ(json_to_string(json_opt_pair(std::pair{7u, 0xFFFFFFFFu})), "[7,4294967295]");
    EXPECT_EQ(json_to_string(json_slots_array({0, 1, 10, 11, 4, 5, 0, 1})), "[0,1,10,11,4,5,0,1]");
    // A slot without a page is written as null, so the array keeps its eight places and the later
    // slots keep their index. 255 is an ordinary number here.
    EXPECT_EQ(json_to_string(json_slots_array({0, 1, std::nullopt, 11, 4, 5, 0, 255})), "[0,1,null,11,4,5,0,255]");

    // One switch object is taken through its life in order: never asked, pending, cancelled, then
    // a second request that completes.
    debugger::MachineSwitch sw;
    EXPECT_EQ(json_to_string(machine_switch_json(sw)), "null");
    ASSERT_TRUE(sw.request("plus3"));
    EXPECT_EQ(json_to_string(machine_switch_json(sw)), R"({"error":null,"id":1,"requested":"plus3","state":"pending"})");
    // Cancelling keeps the id and the requested name and stores the given text as the error.
    sw.cancel("machine switch cancelled by reset");
    EXPECT_EQ(json_to_string(machine_switch_json(sw)),
              R"({"error":"machine switch cancelled by reset","id":1,"requested":"plus3","state":"cancelled"})");
    // A new request is accepted once the old one is cancelled. It takes id 2, and the error of the
    // first must not show up in it.
    ASSERT_TRUE(sw.request("48k"));
    sw.complete();
    EXPECT_EQ(json_to_string(machine_switch_json(sw)), R"({"error":null,"id":2,"requested":"48k","state":"complete"})");
}

TEST(HdpJson, FrameRunsAndObjectsFieldByField) {
    EXPECT_EQ(json_to_string(frame_run_json(std::nullopt)), "null");
    // executed comes from done and end_frame from last_frame: starting at 100 with 3 frames done
    // gives 103. The limit of 10 is reported as requested.
    debugger::BoundedRun run{.limit = 10, .done = 3, .start_frame = 100, .last_frame = 103, .active = true, .reason = std::nullopt};
    EXPECT_EQ(json_to_string(frame_run_json(run)),
              R"({"active":true,"end_frame":103,"executed":3,"reason":null,"requested":10,"start_frame":100})");
    // Ending the run changes only active and reason; the counts stay readable afterwards.
    run.active = false;
    run.reason = "frame_limit";
    EXPECT_EQ(json_to_string(frame_run_json(run)),
              R"({"active":false,"end_frame":103,"executed":3,"reason":"frame_limit","requested":10,"start_frame":100})");

    // Keys go in as b, a, b and come out sorted, with a single b.
    json o = json::object();
    json_put_u32(o, "b", 1);
    json_put_u32(o, "a", 2);
    json_put_u32(o, "b", 3);  // the second value wins
    json_put_opt_string(o, "c", std::nullopt);
    o["d"] = json_string_value("say \"hi\"\n");
    EXPECT_EQ(json_to_string(o), R"({"a":2,"b":3,"c":null,"d":"say \"hi\"\n"})");
    // Bytes that are not UTF-8 never make writing fail.
    EXPECT_EQ(json_to_string(json_string_value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(HdpJson, TextHelpers) {
    using Pair = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(split_once_char("05:0F62", ':'), (Pair{"05", "0F62"}));
    // Only the first separator splits, so the rest may contain it again.
    EXPECT_EQ(split_once_char("a=b=c", '='), (Pair{"a", "b=c"}));
    EXPECT_EQ(split_once_char("8000", ':'), std::nullopt);
    using Pieces = std::vector<std::string_view>;
    // Empty pieces are kept, between commas and at the end. Even an empty text gives one empty
    // piece, so a caller never gets an empty list from these inputs.
    EXPECT_EQ(split_commas("ula,,sprites"), (Pieces{"ula", "", "sprites"}));
    EXPECT_EQ(split_commas("ula,"), (Pieces{"ula", ""}));
    EXPECT_EQ(split_commas("ula"), (Pieces{"ula"}));
    EXPECT_EQ(split_commas(""), (Pieces{""}));
    const uint8_t bytes[] = {0, 0x0A, 255};
    EXPECT_EQ(hex_byte_strings(bytes), (std::vector<std::string>{"00", "0A", "FF"}));
    const uint16_t ids[] = {1, 65535};
    EXPECT_EQ(hash_id_strings(ids), (std::vector<std::string>{"#1", "#65535"}));

    using Kind = SerialFault::Kind;
    // Which field is written depends on the kind: the number for Drop, StallMs and DelayMs, the
    // flag for Break, and neither for FramingError and Clear.
    struct Case { SerialFault fault; const char* text; };
    const Case cases[] = {
        {{Kind::Drop, 3}, "Drop(3)"},        {{Kind::StallMs, 2}, "StallMs(2)"},  {{Kind::DelayMs, 40}, "DelayMs(40)"},
        {{Kind::FramingError}, "FramingError"}, {{Kind::Break, 0, true}, "Break(true)"},
        {{Kind::Break, 0, false}, "Break(false)"}, {{Kind::Clear}, "Clear"},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_fault_text(c.fault), c.text);
}

}  // namespace
}  // namespace korvale::debug_service::hdp
