#include "frontend/run_options.hpp"

#include "base/log.hpp"
#include "debugger/sld_load.hpp"
#include "frontend/esp_endpoint.hpp"
#include "machines/debug_target.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::run";

// What the Next's ESP UART is wired to, attached exactly once. The emulated module may
// reach neither loopback nor this emulator's own ports.
void attach_esp(machines::Machine& machine, const Args& args) {
    if (!machine.uart_port()) return;  // no bridge listens, no module starts, for nothing to use them
    const uint16_t hdp_port = args.hdp_port ? args.hdp_port : 11001;
    machine.attach_uart_bridge(create_esp_endpoint(
        args.esp, args.esp_port, EspWorkerOptions{.policy = default_esp_policy(hdp_port, args.esp_port)}));
}

}  // namespace

Status apply_run_options(machines::Machine& machine, const Args& args, uint32_t sample_rate) {
    if (args.tape_mode) machine.set_tape_mode(*args.tape_mode);
    if (args.max_speed) machine.set_max_speed(*args.max_speed);
    // These three only ever switch a feature off; clear flags leave the built setting.
    if (args.no_mem_wait) machine.set_mem_wait(false);
    if (args.no_im2_daisy) machine.set_im2_daisy(false);
    if (args.no_rtc) machine.set_rtc_enabled(false);
    machine.set_video_output(args.video_output);
    attach_esp(machine, args);
    // A per-source capture that cannot start is reported after the rest is applied: the
    // mixer and the traces do not depend on it.
    const Status wav_sources = machine.start_wav_sources(args.wav_sources, sample_rate);
    machine.set_mix_levels(args.audio.beeper, args.audio.ay, args.audio.dac, args.audio.master);
    machine.set_mouse_enabled(args.mouse_enabled);
    machine.set_next_joystick_modes(args.next_joy_left, args.next_joy_right);
    machine.set_kempston_enabled(args.classic_kempston_enabled);
    machine.set_joystick_interface(args.classic_interface);

    if (args.pc_trace) {
        const bool traced = TRY(machine.open_pc_trace(*args.pc_trace));
        if (traced) {
            machine.set_pc_trace_range(args.pc_trace_from, args.pc_trace_to);
            logging::info(kTarget, "pc-trace: {}", args.pc_trace->string());
        } else {
            logging::warn(kTarget, "--pc-trace is only available on the Next; {} will not be written",
                          args.pc_trace->string());
        }
    }
    if (args.esxdos_trace) {
        if (machine.enable_esxdos_trace()) logging::info(kTarget, "esxdos-trace: on");
        else logging::warn(kTarget, "--esxdos-trace is only available on the Next; nothing will be traced");
    }
    // SLD files and plain exports alike. A file that fails is the result: the windowed
    // start and a switch log it and run on, a capture ends with it.
    if (!args.sld.empty()) {
        machines::MachineDebugTarget target(machine);
        TRY(debugger::sld_load(target, args.sld, args.load));
    }
    return wav_sources;
}

}  // namespace korvale::frontend
