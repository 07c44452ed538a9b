// The Next's developer views and serial faults through the gate: the machine's texts
// passed through, the layer state words, the PC trace, and the fault counters; on a
// 48K the replies of a model without them.
#include <gtest/gtest.h>

#include <filesystem>

#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::debug_service::hdp {
namespace {

using machines::MachineKind;
using testing::HdpRig;

// Sets the model during construction, before a test can send its first line, so that all commands
// see a Next.
struct NextRig : HdpRig {
    NextRig() { machine.model = MachineKind::SpectrumNext; }
};

// A view with nothing to show is a success with empty text, while a command that would change or
// record something on the Next is refused as unsupported.
TEST(HdpNextViews, ClassicModelsAnswerEmptyViewsAndRefuseTheNextOnes) {
    HdpRig rig;
    for (const char* line : {"ov", "overlays", "spr", "sprites", "cop", "copper", "dma", "sprslots 0"})
        EXPECT_EQ(rig.line(line), HdpReply::ok("")) << line;
    EXPECT_EQ(rig.line("layer"), HdpReply::unsupported("layer toggles are only available on the Next"));
    EXPECT_EQ(rig.line("ly sprites off"), HdpReply::unsupported("layer toggles are only available on the Next"));
    test_support::TempFolder dir;
    const std::string trace = (dir.path() / "t.txt").string();
    EXPECT_EQ(rig.line("pctrace " + trace),
              HdpReply::unsupported("pctrace is only available on the Next, not ZX Spectrum 48K"));
    // The refusal has to come before the output file is opened.
    EXPECT_FALSE(std::filesystem::exists(trace));
    // The missing file name is reported even on a 48K, so the argument check comes before the
    // model check.
    EXPECT_EQ(rig.line("pctrace"), HdpReply::usage("usage: pctrace <file>"));
}

TEST(HdpNextViews, NextViewsPassTheMachineTextAndSlotWords) {
    NextRig rig;
    EXPECT_EQ(rig.line("ov").text, "overlays: bootrom=off");
    EXPECT_EQ(rig.line("cop").text, "copper: mode=0");
    // Slot numbers are decimal, which is why $3 is refused. Values above 255 are clamped, not cut
    // to a byte: 900 gives 255, where its low byte would give 132.
    const std::pair<const char*, HdpReply> slots[] = {
        {"sprslots 3", HdpReply::ok("slots 3..3")},
        {"sprslots 3 x", HdpReply::ok("slots 3..3")},  // an unreadable end is the start
        {"sprslots 3 +9", HdpReply::ok("slots 3..9")},
        {"sprslots 900", HdpReply::ok("slots 255..255")},
        {"sprslots $3", HdpReply::usage("usage: sprslots <start> [end]")},
        {"sprslots", HdpReply::usage("usage: sprslots <start> [end]")},
    };
    for (const auto& [line, reply] : slots) EXPECT_EQ(rig.line(line), reply) << line;
}

// All rows share one rig and a toggle depends on the state before it, so their order matters.
// After "show" the layer is on; OFF is not a known state word and toggles it off, Off toggles it
// back on, and the bare name turns it off again.
TEST(HdpNextViews, OnlyExactLowerCaseStateWordsSetALayer) {
    NextRig rig;
    // A reference, so it follows the changes made by each line. Sprites are index 4, the last of
    // the five layers in the reply.
    const auto& layers = rig.machine.next_views.layers;
    const std::pair<const char*, bool> cases[] = {
        {"layer sprites off", false}, {"layer sprites on", true},  {"ly sprites 0", false}, {"ly sprites 1", true},
        {"layer sprites hide", false}, {"layer sprites show", true},
        {"layer sprites OFF", false},  // no state: toggles, from on to off
        {"layer sprites Off", true},   // and back
        {"layer sprites", false},
    };
    for (const auto& [line, sprites] : cases) {
        const HdpReply reply = rig.line(line);
        EXPECT_EQ(reply.outcome, HdpOutcome::Ok) << line;
        EXPECT_EQ(layers[4], sprites) << line;
        EXPECT_TRUE(reply.text.ends_with(sprites ? "sprites=on" : "sprites=off")) << line;
    }
    // Without a layer name the command only reports. Sprites are off from the last row, and the
    // other four were not touched by it.
    EXPECT_EQ(rig.line("layer").text, "ula=on lores=on tilemap=on layer2=on sprites=off");
    EXPECT_EQ(rig.line("layer fish on"), HdpReply::usage("unknown layer 'fish' (ula|lores|tilemap|layer2|sprites)"));
}

// Drops add up: two lines of 3 give drop=6. Stalls are typed in milliseconds and reported in
// cycles at 28000 per millisecond, so 2 ms shows as 56000.
TEST(HdpSerial, FaultsArmAndTheCountersReport) {
    NextRig rig;
    const auto& faults = rig.machine.next_views.faults;
    EXPECT_EQ(rig.line("serial"), HdpReply::ok("serial: nothing armed"));
    EXPECT_EQ(rig.line("serial drop 3"), HdpReply::ok("serial Drop(3) armed"));
    EXPECT_EQ(rig.line("serial drop 3"), HdpReply::ok("serial Drop(3) armed"));
    EXPECT_EQ(rig.line("serial"), HdpReply::ok("serial drop=6 stall=0 delay=0 (stall/delay in Fsys cycles)"));
    EXPECT_EQ(rig.line("serial stall 2"), HdpReply::ok("serial StallMs(2) armed"));
    EXPECT_EQ(rig.line("serial"), HdpReply::ok("serial drop=6 stall=56000 delay=0 (stall/delay in Fsys cycles)"));
    // Clears the counters, which is what lets the framing error below be tested with nothing else
    // pending.
    EXPECT_EQ(rig.line("serial clear"), HdpReply::ok("serial Clear armed"));
    EXPECT_EQ(rig.line("serial framing-error"), HdpReply::ok("serial FramingError armed"));
    EXPECT_EQ(rig.line("serial"), HdpReply::ok("serial: nothing armed"));  // a pending framing error is not shown

    // A drop count that is absent or unreadable falls back to 1. Numbers may be hex, so $10 is 16.
    const std::pair<const char*, HdpReply> arming[] = {
        {"serial drop", HdpReply::ok("serial Drop(1) armed")},
        {"serial drop xyz", HdpReply::ok("serial Drop(1) armed")},
        {"serial delay $10", HdpReply::ok("serial DelayMs(16) armed")},
        {"serial break on", HdpReply::ok("serial Break(true) armed")},
        {"serial break off", HdpReply::ok("serial Break(false) armed")},
    };
    for (const auto& [line, reply] : arming) EXPECT_EQ(rig.line(line), reply) << line;

    // Taken after all the valid lines, so that the comparison at the end shows the refused ones
    // added no fault. Unlike drop, delay and stall have no default and need a readable number.
    const size_t armed = faults.size();
    const std::pair<const char*, HdpReply> refused[] = {
        {"serial delay", HdpReply::usage("usage: serial delay <ms>")},
        {"serial stall x", HdpReply::usage("usage: serial stall <ms>")},
        {"serial break maybe", HdpReply::usage("usage: serial break on|off")},
        {"serial break ON", HdpReply::usage("usage: serial break on|off")},
        {"serial DROP 1",
         HdpReply::usage("usage: serial [drop [n] | stall <ms> | delay <ms> | framing-error | break on|off | clear]")},
    };
    for (const auto& [line, reply] : refused) EXPECT_EQ(rig.line(line), reply) << line;
    EXPECT_EQ(faults.size(), armed);
}

// The macro supplies rig, here with a real 48K in place of the fake. The serial command is refused
// in all its forms, even clear, while the views answer as they do on the fake 48K.
TEST(HdpSerial, AModelWithoutAUartArmsNothing) {
    REQUIRE_REAL_48K(rig);
    EXPECT_EQ(rig.line("serial"), HdpReply::unsupported("serial: this machine has no UART"));
    EXPECT_EQ(rig.line("serial clear"), HdpReply::unsupported("serial: this machine has no UART"));
    EXPECT_EQ(rig.line("cop"), HdpReply::ok(""));
    EXPECT_EQ(rig.line("layer"), HdpReply::unsupported("layer toggles are only available on the Next"));
}

}  // namespace
}  // namespace korvale::debug_service::hdp
