// The HDP interpreter on a real 48K booted past its start-up screen, as the headless
// server holds it; none when the test data has no 48K ROM.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "debugger/session.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/control.hpp"
#include "machines/spectrum48k.hpp"
#include "test_support/testdata.hpp"

namespace korvale::debug_service::testing {

inline std::unique_ptr<machines::Spectrum48K> booted_48k() {
    auto data = test_support::testdata_dir();
    if (!data || !std::filesystem::exists(*data / "roms" / "48.rom")) return nullptr;
    auto m = machines::Spectrum48K::from_rom_file(*data / "roms" / "48.rom");
    if (!m) return nullptr;
    // Past the memory test and the start-up screen: interrupts are on from here.
    for (int i = 0; i < 150; ++i) (*m)->run_frame_hooked();
    return std::move(*m);
}

struct RealRig {
    std::unique_ptr<machines::Spectrum48K> machine;
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending_switch;
    std::optional<CommandContext> ctx;

    hdp::HdpReply line(std::string_view text) { return hdp::serve(*ctx, "hdp", text); }
};

}  // namespace korvale::debug_service::testing

#define REQUIRE_REAL_48K(rig)                                                                            \
    ::korvale::debug_service::testing::RealRig rig;                                                           \
    rig.machine = ::korvale::debug_service::testing::booted_48k();                                            \
    if (!rig.machine) GTEST_SKIP() << "no roms/48.rom in the test data (set KORVALE_TESTDATA)";          \
    rig.ctx.emplace(*rig.machine, rig.session, rig.pending_switch)
