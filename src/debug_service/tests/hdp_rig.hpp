// The HDP interpreter on the fake machine: a session, a pending switch and the context
// built over them, as the emulation thread holds them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "debugger/session.hpp"
#include "debug_service/context.hpp"
#include "debug_service/hdp/control.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "machines/spectrum48k.hpp"

namespace korvale::debug_service::testing {

struct HdpRig {
    FakeMachine machine;
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending_switch;
    CommandContext ctx{machine, session, pending_switch};

    hdp::HdpReply line(std::string_view text, std::string_view controller = "hdp") {
        return hdp::serve(ctx, controller, text);
    }
};

// The same over a real model.
struct HdpMachineRig {
    std::unique_ptr<machines::Machine> machine;
    debugger::DebugSession session;
    std::optional<machines::MachineKind> pending_switch;
    CommandContext ctx;

    explicit HdpMachineRig(std::unique_ptr<machines::Machine> m)
        : machine(std::move(m)), ctx(*machine, session, pending_switch) {}

    hdp::HdpReply line(std::string_view text, std::string_view controller = "hdp") {
        return hdp::serve(ctx, controller, text);
    }
};

// A real 48K on that ROM, or null (and a failure) when it cannot be built.
inline std::unique_ptr<HdpMachineRig> hdp_rig_48k(const std::filesystem::path& rom) {
    auto m = machines::Spectrum48K::from_rom_file(rom);
    if (!m) {
        ADD_FAILURE() << m.error().to_string();
        return nullptr;
    }
    return std::make_unique<HdpMachineRig>(std::move(*m));
}

}  // namespace korvale::debug_service::testing
