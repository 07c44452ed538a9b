// The JSON request form on the fake machine: the request reader and its refusals, the
// typed argument checks, the reading of reply texts into error codes, and the typed
// views a result carries.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "debugger/sld.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/hdp/structured/arguments.hpp"
#include "debug_service/hdp/structured/classify.hpp"
#include "debug_service/hdp/structured/request.hpp"
#include "debug_service/hdp/structured/result_data.hpp"
#include "debug_service/hdp/structured/status.hpp"
#include "debug_service/hdp/structured/views.hpp"
#include "debug_service/script_commands.hpp"
#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp::structured {
namespace {

using testing::HdpRig;

// Sends one line through handle_structured_request and returns the parsed reply. It sets
// rig.ctx.script on each call, so a test that wants a script host must pass it every time; leaving
// it out puts the pointer back to null. The checks are EXPECTs, so the caller gets a value even
// when they fail.
json request(HdpRig& rig, std::string_view line, ScriptCommands* scripts = nullptr) {
    rig.ctx.script = scripts;
    const std::string reply = handle_structured_request(rig.ctx, line);
    // The false turns exceptions off: malformed text gives a discarded value, and the next check
    // can print the raw reply instead of the test ending in a throw.
    json parsed = json::parse(reply, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << reply;
    // Written compactly, keys in ascending order: writing it again gives the same text.
    EXPECT_EQ(json_to_string(parsed), reply);
    return parsed;
}

// Joins code and message into "code: message", so one comparison covers both.
std::string error_of(const json& reply) {
    // The reply is const, and nlohmann's const operator[] must not be used on a missing key; this
    // test keeps the line below valid for a successful reply.
    if (!reply.contains("error")) return "no error";
    return reply["error"]["code"].get<std::string>() + ": " + reply["error"]["message"].get<std::string>();
}

// Builds the request as a JSON object, so quotes or control characters in the command are escaped
// by dump(). The id is fixed at 1 because the callers look only at the data.
json data_of(HdpRig& rig, std::string_view command, ScriptCommands* scripts = nullptr) {
    const json reply = request(rig, json{{"id", 1}, {"command", command}}.dump(), scripts);
    EXPECT_TRUE(reply.contains("result")) << command << ": " << reply.dump();
    // A refused command gives the string "no result", which then shows up in the caller's
    // comparison instead of an access to a missing member.
    return reply.contains("result") ? reply["result"]["data"] : json("no result");
}

// Lets the tables below write whole command lines while the functions under test take words, split
// by the HDP tokenizer.
std::vector<std::string> words_of(std::string_view line) { return tokenize_hdp_line(line); }

// The rows follow the stages of a request. While the JSON text itself is being refused the reply's
// id is null, even if a valid id was already read, as in the row with the unknown field `seq`.
// Once the request has been read, later refusals carry its id back.
TEST(StructuredRequest, RefusalsInTheOrderOfTheChecks) {
    // One character over the limit, so this is the shortest command refused for its length.
    const std::string long_command(kMaxStructuredCommand + 1, 'a');
    const std::string long_name(129, 'a');
    // The expected id is JSON text, so the same field can hold null and 18446744073709551615, the
    // largest value a u64 can take.
    struct Case { std::string line; const char* id; std::string error; };
    const Case cases[] = {
        {R"({"command":"status"})", "null", "invalid_request: missing field `id` at line 1 column 20"},
        {R"({"id":-1,"command":"status"})", "null", "invalid_request: invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"({"id":1.5,"command":"status"})", "null", "invalid_request: invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
        {R"({"id":1,"command":"status","controller":null})", "null", "invalid_request: invalid type: null, expected a string at line 1 column 44"},
        {R"({"id":1,"command":"status","seq":2})", "null",
         "invalid_request: unknown field `seq`, expected one of `id`, `command`, `controller` at line 1 column 32"},
        {R"({"id":1,"id":2,"command":"status"})", "null", "invalid_request: duplicate field `id` at line 1 column 12"},
        {R"({"id":1,"command":"status"} x)", "null", "invalid_request: trailing characters at line 1 column 29"},
        {R"([1,"status"])", "null", "invalid_request: invalid type: sequence, expected struct Request at line 1 column 1"},
        {R"({"id":2,"command":"  "})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":""})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":"mem\t8000"})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":"reg\n"})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":"reg\u0085"})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":"\u0004hdp_disconnected"})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":"  {\"id\":3}"})", "2", "invalid_command: one HDP command expected"},
        {R"({"id":2,"command":")" + long_command + "\"}", "2", "invalid_command: one HDP command expected"},
        {R"({"id":3,"command":"status","controller":""})", "3", "invalid_command: one HDP command expected"},
        {R"({"id":3,"command":"status","controller":")" + long_name + "\"}", "3", "invalid_command: one HDP command expected"},
        {R"({"id":3,"command":"status","controller":"mcp/a b"})", "3", "invalid_command: one HDP command expected"},
        {R"({"id":3,"command":"status","controller":"mcp.a"})", "3", "invalid_command: one HDP command expected"},
        {R"({"id":4,"command":"status","controller":"desktop"})", "4", "invalid_controller: desktop and dzrp are reserved controller names"},
        {R"({"id":4,"command":"status","controller":"dzrp"})", "4", "invalid_controller: desktop and dzrp are reserved controller names"},
        {R"({"id":5,"command":"s 300"})", "5", "invalid_arguments: count exceeds 256"},
        {R"({"id":5,"command":"copper"})", "5", "unsupported: copper not supported by 48k"},
        {R"({"id":6,"command":"QUIT"})", "6", "invalid_command: close the transport to disconnect"},
        {R"({"id":6,"command":"q"})", "6", "invalid_command: close the transport to disconnect"},
        {R"({"id":7,"command":"frobnicate"})", "7", "command_failed: unknown command 'frobnicate' (try 'help')"},
        {R"({"id":18446744073709551615,"command":"q"})", "18446744073709551615",
         "invalid_command: close the transport to disconnect"},
    };
    // A raw control character inside the JSON text is the reader's to refuse.
    {
        HdpRig rig;
        EXPECT_EQ(error_of(request(rig, "{\"id\":1,\"command\":\"reg\x01\"}")).substr(0, 16), "invalid_request:");
    }
    for (const auto& c : cases) {
        // A new rig for each row, so the empty call list checked at the end speaks for this row
        // alone.
        HdpRig rig;
        const json reply = request(rig, c.line);
        EXPECT_EQ(error_of(reply), c.error) << c.line;
        EXPECT_EQ(reply["id"].dump(), c.id) << c.line;
        // A refused request never reaches the machine.
        EXPECT_TRUE(rig.machine.calls.empty()) << c.line;
    }
}

TEST(StructuredRequest, ResultCarriesTextStatusAndData) {
    HdpRig rig;
    // Blanks around the tokens and `command` ahead of `id` are deliberate: neither spacing nor
    // member order matters to the reader.
    const json reply = request(rig, R"( { "command" : "status", "id" : 7 } )");
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(reply["id"], 7);
    const json& result = reply["result"];
    // The text reply of status is itself JSON, so the data must equal that text parsed.
    EXPECT_EQ(result["data"], json::parse(result["text"].get<std::string>()));
    EXPECT_EQ(result["status"]["machine"], "48k");
    // Members in ascending order: "data", "status", "text"; "id" before "result".
    const std::string text = json_to_string(reply);
    EXPECT_TRUE(text.starts_with(R"({"id":7,"result":{"data":{)")) << text;
    // find gives npos, the largest size, for a missing piece, so a reply without "status" fails
    // here as well.
    EXPECT_LT(text.find(R"(,"status":)"), text.find(R"(,"text":)"));

    // A controller of the client's own choosing; "Desktop" is not the reserved name.
    EXPECT_TRUE(request(rig, R"({"id":8,"command":"reg","controller":"Desktop"})").contains("result"));
}

// All requests share one rig because control, once acquired, has to stay with mcp/a from one
// request to the next.
TEST(StructuredRequest, ControlIsTheGatesAndDisconnectCannotBeSent) {
    HdpRig rig;
    EXPECT_EQ(request(rig, R"({"id":1,"command":"control acquire","controller":"mcp/a"})")["result"]["data"],
              json::parse(R"({"controller":"mcp/a","owner":"mcp/a"})"));
    // This request names no controller, so it does not count as mcp/a and its register write is
    // refused while mcp/a holds control.
    const json refused = request(rig, R"({"id":2,"command":"reg pc=8000"})");
    EXPECT_EQ(refused["error"]["code"], "controller_conflict") << refused.dump();
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("control error:"));
    // PC still has its starting value 0, so the refusal came before the write and not after it.
    EXPECT_EQ(rig.machine.access.regs[debugger::reg::PC], 0);
    // An "mcp/" client without control is refused by the gate as well.
    EXPECT_EQ(request(rig, R"({"id":3,"command":"pause","controller":"mcp/b"})")["error"]["code"],
              "controller_conflict");
    // The same write succeeds when the owner sends it, which shows that the earlier refusal was
    // about control and not about the command.
    EXPECT_EQ(request(rig, R"({"id":4,"command":"reg pc=8000","controller":"mcp/a"})")["result"]["text"],
              "pc = 8000");
}

TEST(StructuredRequest, FailuresTheTextHidesComeFromTheHandlersOutcome) {
    HdpRig rig;
    // Neither text begins with a failure prefix; the handlers said they failed.
    for (const char* command : {"wp add mem 8000 x", "wp add reg a lt 5"}) {
        const json reply = request(rig, json{{"id", 1}, {"command", command}}.dump());
        EXPECT_EQ(reply["error"]["code"], "command_failed") << command << ": " << reply.dump();
    }
    // Neither failed add may leave a description behind in the session.
    EXPECT_TRUE(rig.session.descriptions.empty());
}

TEST(StructuredRequest, MainRoadOnARealMachine) {
    REQUIRE_REAL_48K(rig);
    // The request helper takes the fake rig, so the real machine needs its own. This parse does
    // throw on malformed JSON, which ends the test at that point.
    auto ask = [&](std::string_view command) {
        const std::string reply = handle_structured_request(*rig.ctx, json{{"id", 9}, {"command", command}}.dump());
        return json::parse(reply);
    };
    // Asked before anything else, so it describes the machine as the rig hands it over.
    const json status = ask("status");
    ASSERT_TRUE(status.contains("result")) << status.dump();
    EXPECT_EQ(status["result"]["data"], json::parse(status["result"]["text"].get<std::string>()));
    EXPECT_EQ(status["result"]["data"]["banks"][0], nullptr);

    // These are ASSERTs because the reads and steps below mean nothing if the machine was not
    // paused or the bytes were not written.
    ASSERT_TRUE(ask("pause").contains("result"));
    ASSERT_TRUE(ask("mem write 8000 DE AD").contains("result"));
    // The command gives bytes in hexadecimal and the data gives JSON numbers: DE is 222 and AD is
    // 173.
    EXPECT_EQ(ask("mem 8000 2")["result"]["data"]["bytes"], json::parse("[222,173]"));
    const json step = ask("s 3");
    ASSERT_TRUE(step.contains("result")) << step.dump();
    EXPECT_EQ(step["result"]["status"]["stop"]["reason"], "step");
    // The program counter in the status equals the machine's own after the steps, so the status is
    // taken once the command has run and not before it.
    EXPECT_EQ(step["result"]["status"]["registers"]["pc"], rig.machine->pc());
    // 257 is one more than the 256 steps a single command may ask for.
    EXPECT_EQ(ask("s 257")["error"]["code"], "invalid_arguments");
}

// Each row gives a command, its reply text and the expected code, with nullptr for success. The
// command matters too: `script eval` returns a value, so a reply that merely looks like a failure
// counts as success there, while a usage line or "eval error:" is still a failure. `script EVAL`
// does not get this exception, as the second word is compared in its exact case.
TEST(ReplyClassification, FirstLineDecides) {
    struct Case { const char* command; const char* reply; const char* code; };
    // Some rows fix which rule wins. "not supported" outranks "usage:", but a reply starting with
    // "wp del:" is command_failed even with "not supported" in it. "no earlier state in history"
    // must match whole, so one trailing blank makes it a success. In front of " error:" lower-case
    // words are accepted, as in "stepback load error:", while a hyphen, a capital or a digit there
    // stops the match.
    const Case cases[] = {
        {"control acquire", "control error: acquire control before issuing mutations", "controller_conflict"},
        {"reg", "pc = 8000\nerror: only on the second line", nullptr},
        {"sb", "no earlier state in history", "command_failed"},
        {"sb", "no earlier state in history ", nullptr},
        {"fin", "call stack empty (enable debugging before the call to step out of it)", "command_failed"},
        {"sym x", "sym: unknown symbol: x", "command_failed"},
        {"map del 6000", "map del: nothing is declared starting at 6000", "command_failed"},
        {"wp del 1", "wp del: not supported here", "command_failed"},
        {"pctrace", "pctrace is only available on the Next, not ZX Spectrum 48K", "unsupported"},
        {"x", "usage: x, not supported", "unsupported"},
        {"runframes", "usage: runframes <count in decimal, 0..100000>", "command_failed"},
        {"x", "unknown command 'x' (try 'help')", "command_failed"},
        {"get a", "no such field: a", "command_failed"},
        {"bp add pc x", "bp add pc: not an address or a known symbol: x", "command_failed"},
        {"bp add pc x:1", "bp add pc: bad page:off", "command_failed"},
        {"sld a", "sld error: cannot read a", "command_failed"},
        {"sb", "stepback load error: broken", "command_failed"},
        {"x", "step-back load error: broken", nullptr},
        {"x", "Load error: broken", nullptr},
        {"x", "load2 error: broken", nullptr},
        {"x", " error: nothing before", "command_failed"},
        {"x", "index 9 out of range", "command_failed"},
        {"x", "bad page 3", "command_failed"},
        {"x", "error: failed\r\nmore", "command_failed"},
        {"x", "", nullptr},
        {"script eval 1", "usage: script eval <expr>", "command_failed"},
        {"SCRIPT eval x", "eval error: unknown variable", "command_failed"},
        {"script eval 1", "not supported", nullptr},
        {"script eval 1", "error: looks like failure, is a value", nullptr},
        {"script EVAL 1", "not supported", "unsupported"},
        {"script list", "error: no script", "command_failed"},
    };
    for (const auto& c : cases) {
        const auto code = error_code_for_reply(words_of(c.command), c.reply);
        // Both sides turn "no code" into the word "success", so a mismatch prints readable text
        // instead of comparing with a null pointer.
        EXPECT_EQ(code.value_or("success"), c.code ? c.code : "success") << c.command << " / " << c.reply;
    }
}

TEST(ReplyClassification, CountsAddressesAndPhysicalAddresses) {
    struct Count { std::optional<std::string_view> word; const char* result; };
    // An absent word gives the default, 8 here, and not an error. The limit is inclusive: 100000
    // passes and 100001 is refused. Plain digits are decimal and $ marks hexadecimal, so $10 is
    // 16.
    const Count counts[] = {
        {"100000", "100000"}, {"100001", "count exceeds 100000"}, {"$10", "16"}, {"ten", "invalid count"}, {std::nullopt, "8"},
    };
    for (const auto& c : counts) {
        const auto r = validate_count(c.word, 8, 100000);
        // Puts the number or the error message into one string, so a single column can hold either
        // outcome.
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.word.value_or("(absent)");
    }

    testing::FakeMachine m;
    // Two names are chosen to look like hexadecimal numbers. "beef" must give 0xBEEF = 48879 and
    // not the symbol's 0x1234, so a number wins over a name. "10000" reads as 0x10000, which is
    // past 16 bits, and must be refused without falling back to the symbol of that name.
    m.exports.by_name = {{"beef", 0x1234}, {"10000", 0x4321}, {"start", 0x6000}};
    struct Address { std::optional<std::string_view> word; const char* result; };
    // Unlike counts, bare digits are hexadecimal here: 8000 is 32768, and # marks decimal. Blanks
    // around a symbol are dropped, so " start " finds 0x6000 = 24576.
    const Address addresses[] = {
        {"8000", "32768"}, {"#32768", "32768"}, {"10000", "invalid 16-bit address or symbol"},
        {"beef", "48879"}, {" start ", "24576"}, {"nowhere", "invalid 16-bit address or symbol"},
        {std::nullopt, "invalid 16-bit address or symbol"},
    };
    for (const auto& c : addresses) {
        const auto r = address_or_symbol(m, c.word);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.result) << c.word.value_or("(absent)");
    }

    debugger::SymbolInfo s;
    s.kind = debugger::SymbolKind::make_address(0xC123, 5);
    EXPECT_EQ(symbol_physical_address(s, 8192), 41251u);  // 5 * 8192 + 0x0123
    // A page size of zero gives no answer, as there is no offset within such a page.
    EXPECT_EQ(symbol_physical_address(s, 0), std::nullopt);
    // 5 * 0x80000000 is 0x280000000, which must be reported as no address and not cut down to its
    // low 32 bits.
    EXPECT_EQ(symbol_physical_address(s, 0x80000000), std::nullopt);  // past 32 bits
    // Without a page number the place in RAM is unknown, and a constant is no address at all, so
    // both give nothing.
    s.kind = debugger::SymbolKind::make_address(0xC123, std::nullopt);
    EXPECT_EQ(symbol_physical_address(s, 8192), std::nullopt);
    s.kind = debugger::SymbolKind::make_constant(5);
    EXPECT_EQ(symbol_physical_address(s, 8192), std::nullopt);
}

// Calls the argument check directly and does not run the commands, so the capture rows write no
// image and the memory rows change nothing.
TEST(StructuredArguments, EachVerbsWords) {
    // The model is part of each row because the same words can be refused for different reasons:
    // `nr` is unsupported on the 48K but lacks its register number on the Next.
    enum Model { K48, Next1M, K128 };
    struct Case { Model model; const char* command; const char* refusal; };
    // A nullptr refusal means the check passes. Many rows stand in pairs on both sides of a limit.
    // `mem FFF0 16` covers FFF0 to FFFF exactly, while 17 bytes would need address 10000. Memory
    // bytes and register values are read as hexadecimal, so 100 is 256 and too wide for `i`, while
    // counts and mouse motion are decimal. On the 128K the layer list "ula," is refused as
    // unsupported before its empty last name is looked at.
    const Case cases[] = {
        {K48, "step 0", nullptr},
        {K48, "step 256", nullptr},
        {K48, "step 257", "count exceeds 256"},
        {K48, "step x", "invalid count"},
        {K48, "sb 300", "count exceeds 256"},
        {K48, "d", "invalid 16-bit address or symbol"},
        {K48, "d 10000", "invalid 16-bit address or symbol"},
        {K48, "d beef 300", "count exceeds 256"},  // beef reads as the number
        {K48, "runto nowhere", "invalid 16-bit address or symbol"},
        {K48, "mem FFF0 16", nullptr},
        {K48, "mem FFF0 17", "memory range crosses the CPU address boundary"},
        {K48, "mem 8000 4097", "count exceeds 4096"},
        {K48, "mem WRITE 8000", "1..4096 memory bytes required"},
        {K48, "mem write 8000 0x$1F +2", nullptr},
        {K48, "mem write 8000 100", "invalid memory byte"},
        {K48, "mem write FFFF 1 2", "memory range crosses the CPU address boundary"},
        {K48, "mem", "invalid 16-bit address or symbol"},
        {K48, "reg i=100", "register value exceeds its width"},
        {K48, "reg R=#256", "register value exceeds its width"},
        {K48, "reg hl=FFFF", nullptr},
        {K48, "reg pc=zz", "invalid register value"},
        {K48, "reg hl", nullptr},
        {K48, "reg", nullptr},
        {K48, "nr", "nr not supported by 48k"},
        {Next1M, "nr", "nextreg required"},
        {Next1M, "nr 100", "nextreg exceeds 8 bits"},
        {Next1M, "bp add pc 05:1118", nullptr},
        {Next1M, "bp add pc 80:0000", "physical breakpoint is outside machine RAM"},  // 128 pages in 1 MB
        {Next1M, "bp add pc E0:0000", "physical breakpoint is outside machine RAM"},
        {Next1M, "bp add pc 05:2000", "physical breakpoint is outside machine RAM"},
        {Next1M, "bp add pc zz:0000", "invalid physical page"},
        {Next1M, "bp add pc 05:zz", "invalid physical offset"},
        {K48, "bp add pc 05:1118", "physical breakpoint not supported by this machine"},
        {K48, "bp add pc", "breakpoint target required"},
        {K48, "bp add pc nowhere", "invalid 16-bit address or symbol"},
        {K48, "bp del", "unknown breakpoint identifier"},
        {K48, "bp del 99", "unknown breakpoint identifier"},
        {K48, "bp del 65536", "count exceeds 65535"},
        {K48, "bp list", nullptr},
        {K48, "wp del 1", "unknown breakpoint identifier"},
        {K48, "wp add mem", "invalid 16-bit address or symbol"},
        {K48, "wp add reg", "register required"},
        {K48, "wp add reg q == 1", "unknown register"},
        {K48, "wp add reg im == 3", "watchpoint value exceeds register width"},
        {K48, "wp add reg iff1 == 2", "watchpoint value exceeds register width"},
        {K48, "wp add reg a == 100", "watchpoint value exceeds register width"},
        {K48, "wp add reg sp == FFFF", nullptr},
        {K48, "wp add reg sp <", "watchpoint value required"},
        {K48, "wp add reg sp < zz", "invalid watchpoint value"},
        {K48, "wp clear", nullptr},
        {K48, "map add 6000 25", "map range required"},
        {K48, "map add 6000-nowhere 25", "invalid 16-bit address or symbol"},
        {K48, "map add 6000-9FFF", "map page required"},
        {K48, "map add 6000-9FFF zz", "invalid map page"},
        {K48, "map add 6000-9FFF 100", "map page exceeds 8 bits"},
        {K48, "map del", nullptr},
        {K48, "key", "key required"},
        {K48, "key nokey", "unknown key"},
        {K48, "key enter 0", "key duration must be positive"},
        {K48, "key enter 100001", "count exceeds 100000"},
        {K48, "key caps+a 100000", nullptr},
        {K48, "mouse 1 1", "mouse not supported by 48k"},
        {Next1M, "mouse 5", "mouse motion exceeds signed 16 bits"},
        {Next1M, "mouse 1 32768", "mouse motion exceeds signed 16 bits"},
        {Next1M, "mouse -32768 +5", nullptr},
        {Next1M, "mouse 1 1 8", "count exceeds 7"},
        {Next1M, "mouse 1 1 0 200", "mouse wheel exceeds signed 8 bits"},
        {Next1M, "mouse 1 1 0 -128", nullptr},
        {Next1M, "sprslots 10 5", "sprite slot end precedes start"},
        {Next1M, "sprslots 64", "count exceeds 63"},
        {Next1M, "sprslots", nullptr},
        {K128, "sprslots", "sprslots not supported by 128k"},
        {K128, "SPRITES", "sprites not supported by 128k"},
        {Next1M, "bankshot 127", nullptr},
        {Next1M, "bankshot 128", "capture page is outside machine RAM"},
        {Next1M, "screenshot /tmp/a.png ula,", "unknown capture layer"},
        {Next1M, "shot /tmp/a.png ula,layer2,sprites", nullptr},
        {K128, "screenshot /tmp/a.png ula,", "layer capture not supported by this machine"},
        {K128, "screenshot /tmp/a.png", nullptr},
        {K48, "help", nullptr},
    };
    for (const auto& c : cases) {
        HdpRig rig;
        // 1u << 20 is 1 MB, which holds 128 pages of 8192 bytes. The rows with bankshot 127 and
        // 128 and with page 80 depend on this size.
        if (c.model == Next1M) rig.machine.become_next(1u << 20);
        // Only the model is replaced here; the rest of the fake machine stays as the rig built it.
        if (c.model == K128) rig.machine.model = machines::MachineKind::Spectrum128K;
        const auto refusal = check_structured_arguments(words_of(c.command), rig.machine, rig.session);
        EXPECT_EQ(refusal.value_or("passes"), c.refusal ? c.refusal : "passes") << c.command;
    }
}

TEST(StructuredArguments, SharedParsersAndAKnownIdentifier) {
    HdpRig rig;
    // The rows below need identifier 1 to exist; an ASSERT stops the test if it does not.
    ASSERT_EQ(rig.line("bp add pc 8000").text, "bp #1 added");
    EXPECT_EQ(check_structured_arguments(words_of("bp del 1"), rig.machine, rig.session), std::nullopt);
    // Identifier 1 belongs to a breakpoint, yet `wp del 1` passes the check, because breakpoints
    // and watchpoints share one set of numbers.
    EXPECT_EQ(check_structured_arguments(words_of("wp del 1"), rig.machine, rig.session), std::nullopt);
    // The media parsers give their own texts; one with "not supported" is "unsupported".
    EXPECT_EQ(error_of(request(rig, R"({"id":1,"command":"pmem 5"})")),
              "unsupported: physical memory not supported by this machine");
    EXPECT_EQ(error_of(request(rig, R"({"id":1,"command":"sd mount 0 card.img writable"})")),
              "unsupported: SD mounting not supported by this machine");
    HdpRig next;
    next.machine.become_next();
    // The Next does support SD mounting, so the request gets as far as the pause check. That
    // message has no "not supported" in it and so is reported as invalid_arguments.
    EXPECT_EQ(error_of(request(next, R"({"id":1,"command":"sd mount 0 card.img writable"})")),
              "invalid_arguments: pause execution before changing SD media");
    EXPECT_TRUE(next.machine.calls.empty());
}

// A script host with a loaded script, for the list view.
struct LoadedScript final : ScriptCommands {
    bool loaded() const override { return true; }
    // on_frame stands before on_breakpoint on purpose: the list view must keep the host's order,
    // and a sorted list would fail the comparison.
    std::vector<std::string> handler_names() const override { return {"on_frame", "on_breakpoint"}; }
};

TEST(StructuredData, ViewsByVerb) {
    HdpRig rig;
    // Each byte holds its distance from 8000, so a read starting at the wrong place shows in the
    // values. The 32 bytes cover the longest read below, $20.
    for (uint16_t i = 0; i < 32; ++i) rig.machine.access.memory[0x8000 + i] = uint8_t(i);
    struct Case { const char* command; const char* data; };
    // All rows share one rig, so their order matters: `mem 8000 4` expects the original bytes and
    // must come before the row that writes DE AD over the first two. An expected "null" marks a
    // successful command whose reply is text only.
    const Case cases[] = {
        {"mem 8000 4", R"({"address":32768,"bytes":[0,1,2,3],"view":"cpu"})"},
        {"mem write 8000 DE AD", "null"},
        {"frame", R"({"frame":0})"},
        {"isr", R"({"in_isr":false,"pc":0})"},
        {"key enter", R"({"frames":8,"key":"enter"})"},
        {"key a 3", R"({"frames":3,"key":"a"})"},
        {"ft", R"({"budget_ms":20.0,"stats":null})"},
        {"machine", R"({"board":null,"complete":false,"current":"48k","machine_switch":null,"requested":null})"},
        {"bt", R"({"frames":[]})"},
        {"map list", R"({"windows":[]})"},
        {"state", "null"},
        {"help", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_of(rig, c.command).dump(), c.data) << c.command;
    EXPECT_EQ(data_of(rig, "mem 8000 20")["bytes"].size(), 20u);  // the count is decimal
    EXPECT_EQ(data_of(rig, "mem 8000 $20")["bytes"].size(), 32u);
    // With no count given, mem reads 16 bytes and d lists 8 instructions.
    EXPECT_EQ(data_of(rig, "mem 8000")["bytes"].size(), 16u);
    EXPECT_EQ(data_of(rig, "d 8000")["instructions"].size(), 8u);
    // Both must be built alike, so that a client can read registers from either reply in the same
    // way.
    EXPECT_EQ(data_of(rig, "reg"), data_of(rig, "status")["registers"]);

    // Views whose command never runs here: through the view builder itself.
    const json status = structured_status_json(rig.machine, rig.session);
    // Feeds the builder a command and a made-up reply without running anything. The default reply,
    // "a reply", is deliberately not valid JSON.
    auto view = [&](const char* command, ScriptCommands* scripts = nullptr, std::string_view reply = "a reply") {
        const auto words = words_of(command);
        // Set on each call, so the first `script list` sees no host and must report an empty,
        // unloaded script instead of failing.
        rig.ctx.script = scripts;
        return structured_result_data(rig.ctx, words, reply, status).dump();
    };
    // An address that cannot be resolved leaves the data null; the builder raises no error of its
    // own.
    EXPECT_EQ(view("d nosuchname"), "null");
    // For `get` the data is the reply text parsed as JSON, and the blanks around the 5 do no harm.
    EXPECT_EQ(view("get frame", nullptr, " 5\n"), "5");
    EXPECT_EQ(view("get nothing"), "null");  // a reply that is not JSON
    EXPECT_EQ(view("script list"), R"({"handlers":[],"loaded":false})");
    LoadedScript loaded;
    EXPECT_EQ(view("script list", &loaded), R"({"handlers":["on_frame","on_breakpoint"],"loaded":true})");
    // For `script eval` the reply is wrapped as a string and not parsed, so text that is no JSON
    // still reaches the client.
    EXPECT_EQ(view("script eval 1+1"), R"({"value":"a reply"})");
    EXPECT_EQ(view("script load x.rhai"), "null");
}

TEST(StructuredData, NextViews) {
    HdpRig rig;
    rig.machine.become_next(1u << 20);
    rig.machine.devices.board = 2;
    // The two values differ so that a mix-up shows: the `nr 7` row expects 3 as the readback and
    // 0x13 = 19 as the raw value.
    rig.machine.access.nextregs[0x07] = 3, rig.machine.access.nextregs_raw[0x07] = 0x13;
    rig.pending_switch = machines::MachineKind::Spectrum128K;
    // The switch is noted in two places, the rig's pending model and the session's request record.
    // The machine row expects 128k twice to match: once in its own "requested" and once inside
    // "machine_switch", where the state is pending.
    ASSERT_TRUE(rig.session.machine_switch.request("128k"));
    struct Case { const char* command; const char* data; };
    // In the mouse row only the motion is given, and the buttons and wheel left out appear as 0.
    const Case cases[] = {
        {"machine", R"({"board":"ks2","complete":false,"current":"next","machine_switch":{"error":null,"id":1,)"
                    R"("requested":"128k","state":"pending"},"requested":"128k"})"},
        {"mouse 5 -3", R"({"buttons":0,"dx":5,"dy":-3,"wheel":0})"},
        {"nr 7", R"({"raw":19,"readback":3,"register":7})"},
        {"serial", R"({"delay_cycles":0,"drop":0,"stall_cycles":0})"},
        {"copper", "null"},  // the developer view fails: text only
    };
    for (const auto& c : cases) EXPECT_EQ(data_of(rig, c.command).dump(), c.data) << c.command;
}

TEST(StructuredData, SymbolsFromTheSourceMapThenThePlainTable) {
    HdpRig rig;
    debugger::Symbols sld;
    auto& main = sld.symbols["main"];
    // The page makes a physical address possible: 0xC010 lies 0x10 into its 8192-byte page, so
    // page 10 gives 10 * 8192 + 16 = 81936.
    main.name = "main", main.kind = debugger::SymbolKind::make_address(0xC010, 10);
    // The position has a start and an end column, 3 and 9, but the symbol view gives only the
    // start.
    main.flags = {"code"}, main.pos = {"game.asm", 12, std::pair{3u, 9u}};
    auto& lives = sld.symbols["LIVES"];
    lives.name = "LIVES", lives.kind = debugger::SymbolKind::make_constant(-3);
    rig.machine.access.sld_tables = &sld;
    // This name exists only in the plain table, which knows an address and nothing more: the view
    // has a null source, page and physical address, and no traits or page size.
    rig.machine.exports.by_name = {{"export", 0x5B00}};
    struct Case { const char* command; const char* data; };
    const Case cases[] = {
        {"sym main", R"({"name":"main","page_size":8192,"source":{"column":3,"file":"game.asm","line":12},)"
                     R"("traits":["code"],"value":{"address":49168,"kind":"location","page":10,"physical_address":81936}})"},
        {"sym LIVES", R"({"name":"LIVES","page_size":8192,"source":{"column":null,"file":"","line":0},)"
                      R"("traits":[],"value":{"kind":"constant","value":-3}})"},
        {"sym export", R"({"name":"export","source":null,)"
                       R"("value":{"address":23296,"kind":"location","page":null,"physical_address":null}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_of(rig, c.command).dump(), c.data) << c.command;
}

TEST(StructuredViews, BreakpointsWindowsAndFrameTimes) {
    HdpRig rig;
    EXPECT_EQ(data_of(rig, "bp list").dump(), R"({"breakpoints":[]})");
    ASSERT_EQ(rig.line("bp add pc 8000").text, "bp #1 added");
    ASSERT_TRUE(rig.line("wp add mem 9000 w").text.starts_with("wp #2"));
    // `wp list` gives breakpoints and watchpoints together, in the order of their shared numbers.
    // A watchpoint has no single program address, so its pc is null.
    EXPECT_EQ(data_of(rig, "wp list").dump(),
              R"({"breakpoints":[{"id":1,"label":"pc 8000","pc":32768,"watchpoint":false},)"
              R"({"id":2,"label":"mem w 9000","pc":null,"watchpoint":true}]})");

    // On the Next the window's page follows the MMU now, not at its declaration.
    HdpRig next;
    next.machine.become_next(2u << 20);
    // The page is written in hexadecimal: 25 is 37 in the JSON.
    ASSERT_EQ(next.line("map add 6000-7FFF 25").text, "6000-7FFF is page 25");
    // On the Next, register 0x53 selects the page shown at 6000-7FFF. After this change the view
    // must report mapped_page 0x30 = 48 next to the declared page 37.
    next.machine.access.nextregs[0x53] = 0x30;
    EXPECT_EQ(data_of(next, "map list").dump(), R"({"windows":[{"end":32767,"mapped_page":48,"page":37,"start":24576}]})");
    ASSERT_EQ(rig.line("map add 6000-7FFF 25").text, "6000-7FFF is page 25");
    // The 48K has no such paging, so there is no mapped page to compare with the declared one and
    // the field is null.
    EXPECT_EQ(memory_windows_json(rig.session.windows, rig.machine).dump(),
              R"([{"end":32767,"mapped_page":null,"page":37,"start":24576}])");

    // A frame of exactly 20 ms equals the budget, and over_budget stays 0: only longer frames
    // count. With a single sample the mean, the maximum and the 99th percentile are all 20.
    rig.session.frame_times.record(std::chrono::milliseconds(20));
    EXPECT_EQ(data_of(rig, "ft").dump(),
              R"({"budget_ms":20.0,"stats":{"frames":1,"max_ms":20.0,"mean_ms":20.0,"over_budget":0,"p99_ms":20.0,"seen":1}})");
    // An absent text and an empty one must stay distinct: null against "".
    EXPECT_EQ(optional_text_json(std::nullopt).dump(), "null");
    EXPECT_EQ(optional_text_json("").dump(), R"("")");
}

TEST(StructuredViews, BacktraceDeepestFirstAndListingsWithSource) {
    HdpRig rig;
    rig.machine.become_next();
    // The view reverses the stored order: 0x8003 = 32771 is expected first and 0xC005 = 49157
    // second.
    rig.machine.traces.stack = {0xC005, 0x8003};  // innermost first: the inner call returns to C005
    debugger::Symbols sld;
    // No page is given, so this position holds for C005 whatever is mapped there, and the
    // backtrace can name main.asm.
    sld.add_source({std::nullopt, 0xC005}, {"main.asm", 4, std::nullopt});
    // Two pages hold 8003: without its page the address has no one position.
    sld.add_source({uint16_t(4), 0x8003}, {"paged.asm", 7, std::pair{2u, 5u}});
    sld.add_source({uint16_t(5), 0x8003}, {"other.asm", 9, std::nullopt});
    rig.machine.access.sld_tables = &sld;
    // The disassembly uses this mapping and so picks paged.asm for 8003. The backtrace expects a
    // null source for the same address, although page 4 is mapped while it is built.
    rig.machine.access.nextregs[0x54] = 4;  // 8000-9FFF shows page 4
    EXPECT_EQ(data_of(rig, "bt").dump(),
              R"({"frames":[{"interrupt":false,"return_address":32771,"source":null},)"
              R"({"interrupt":false,"return_address":49157,"source":{"column":null,"file":"main.asm","line":4}}]})");
    // The entry is two bytes long, which is why the second listed line must begin at 0x8005.
    rig.machine.listing[0x8003] = {0x8003, "3E 05", "LD A,5"};
    const json lines = data_of(rig, "d 8003 2")["instructions"];
    // Here the column is the whole pair [2,5], unlike the symbol view, which reduces it to the
    // start.
    EXPECT_EQ(lines[0].dump(), R"({"address":32771,"bytes":"3E 05","mnemonic":"LD A,5","page":4,)"
                               R"("source":{"column":[2,5],"file":"paged.asm","line":7}})");
    EXPECT_EQ(lines[1]["address"], 0x8005);
}

}  // namespace
}  // namespace korvale::debug_service::hdp::structured
