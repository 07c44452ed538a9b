// get <path> over a hand-made state dump.
#include <gtest/gtest.h>

#include <string>

#include "debug_service/hdp/get.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using nlohmann::ordered_json;
using testing::HdpRig;

TEST(HdpGet, PathsOverAHandMadeState) {
    // Keys out of order, as a dump may hold them: replies sort them.
    const ordered_json state = ordered_json::parse(R"({
        "bus": {"memory": {"mmu": {"slots": [255, 255, 10, 11, 4, 5, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 42]}},
                "name": "ks2", "z": true, "a": null},
        "cpu": {"pc": 32768, "regs": {"sp": 1, "af": 2}}
    })");
    struct Case { const char* path; const char* reply; };
    const Case cases[] = {
        {"bus.memory.mmu.slots[3]", "11"},
        {"bus.memory.mmu.slots.[3]", "11"},  // [3] alone: an empty field name
        {"bus.memory.mmu.slots[$10]", "42"},
        {"bus.memory.mmu.slots[0x2]", "10"},
        {"bus.memory.mmu.slots[2", "[255,255,10,11,4,5,0,1,9,9,9,9,9,9,9,9,42]"},  // not closed: no index
        {"bus.memory.mmu.slots[x]", "[255,255,10,11,4,5,0,1,9,9,9,9,9,9,9,9,42]"},
        {"bus..memory.mmu.", R"({"slots":[255,255,10,11,4,5,0,1,9,9,9,9,9,9,9,9,42]})"},
        {"bus.name", R"("ks2")"},
        {"cpu", R"({"pc":32768,"regs":{"af":2,"sp":1}})"},
        {"cpu.regs.sp", "1"},
        {"", R"({"bus":{"a":null,"memory":{"mmu":{"slots":[255,255,10,11,4,5,0,1,9,9,9,9,9,9,9,9,42]}},"name":"ks2","z":true},"cpu":{"pc":32768,"regs":{"af":2,"sp":1}}})"},
        {"nosuch", "no such field: nosuch"},
        {"bus.nosuch.x", "no such field: nosuch"},
        {"BUS", "no such field: BUS"},
        {"bus.name.x", "no such field: x"},
        {"bus.memory.mmu.slots[99]", "index 99 out of range"},
        {"bus.memory.mmu.slots[17]", "index 17 out of range"},
        {"bus[0]", "index 0 out of range"},
    };
    for (const auto& c : cases) {
        auto r = read_state_path(state, c.path);
        // Success and failure share one column: the JSON text if the path resolves, else the
        // error's message. A missing field is named alone, so bus.nosuch.x reports nosuch and not
        // the whole path.
        EXPECT_EQ(r ? *r : r.error().message(), c.reply) << c.path;
    }
    // A trailing dot adds an empty field name, which is skipped and does not count as a missing
    // field.
    EXPECT_EQ(*read_state_path(state, "bus."), *read_state_path(state, "bus"));
}

TEST(HdpGet, ClassicModelsHaveNoStateToAsk) {
    HdpRig rig;
    // The path is well formed and the verb matches in upper case, so the refusal can only come
    // from the machine having no state to offer.
    EXPECT_EQ(rig.line("GET bus.memory"), HdpReply::unsupported("state interrogation not supported by this machine"));
    // A missing path is noticed before the machine is asked, so this gives the usage text even on
    // a model that cannot answer.
    EXPECT_EQ(rig.line("get"), HdpReply::usage("usage: get <path>  (e.g. get bus.memory.mmu.slots)"));
}

}  // namespace
}  // namespace korvale::debug_service::hdp
