// What only some machines have, one interface per group, lent through the matching
// accessor of Machine (null when absent). Callers go through Machine's operations, which
// forward here or give the fixed answer; only models and machine.cpp include this.
// The operations that answer in JSON are reached through the free functions at the end,
// so that machine.hpp stays free of the JSON library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "machines/machine.hpp"
#include "machines/machine_types.hpp"
#include "machines/paged_memory.hpp"
#include "machines/serial_fault.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::machines {

// The Next's own hardware: its switches, its boot and timing facts, its mixer and the
// per-source capture, TXI programs.
class NextDevices {
public:
    virtual ~NextDevices() = default;
    // T-states of the last CPU step including extra wait cycles.
    virtual uint32_t last_step_t_states() const = 0;
    virtual std::optional<uint8_t> visible_top_offset() const = 0;
    // With a folder, (re)opens one WAV file per sound source in it at the output rate
    // (`rate` when none was set yet); without one, closes them. Failures are returned.
    virtual Status start_wav_sources(const std::optional<std::filesystem::path>& folder, uint32_t rate) = 0;
    virtual void set_mix_levels(float beeper, float ay, float dac, float master) = 0;
    virtual Status load_txi(const std::filesystem::path& path) = 0;
    virtual void set_max_speed(uint8_t speed) = 0;
    virtual void set_mem_wait(bool on) = 0;
    virtual void set_im2_daisy(bool on) = 0;
    virtual void set_rtc_enabled(bool on) = 0;
    virtual void set_video_output(VideoOutput output) = 0;
    virtual VideoOutput video_output() const = 0;
    // The scanline effect the machine's own video settings ask for, 0 (off) to 3; none
    // while nothing has set them since the hard reset, when the user's setting stands.
    virtual std::optional<uint8_t> scanline_level() const = 0;
    // Makes `level` (0 to 3) the machine's own setting, as if it had been set there.
    virtual void set_scanline_level(uint8_t level) = 0;
    // How the last dot command ended, (kind, code): kind 255 nothing to report, 0 the
    // change of directory failed, 1 the command returned, 2 a BASIC error stopped it.
    virtual std::pair<uint8_t, uint8_t> probe_nextreg_at_pc() = 0;
    virtual uint8_t next_machine_type() const = 0;
    virtual std::optional<uint8_t> flash_boot_request() const = 0;
};

// The Next's input beyond the keyboard rows and the first joystick.
class NextInput {
public:
    virtual ~NextInput() = default;
    // The extended keys' own half-rows, row r in bits 8r to 8r+7, active low.
    virtual void set_extended_key_rows(uint64_t rows) = 0;
    virtual void set_joystick2(uint64_t flags) = 0;
    virtual void mouse_input(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons) = 0;
    virtual void set_mouse_enabled(bool on) = 0;
    virtual void set_next_joystick_modes(uint8_t left, uint8_t right) = 0;
    // The extra keys held, one bit a key (machines/extended_keys.hpp).
    virtual void set_extended_key_bits(uint16_t bits) = 0;
};

// A UART with something on the other end (the Next's ESP).
class UartPort {
public:
    virtual ~UartPort() = default;
    virtual void attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint) = 0;
    virtual std::optional<SerialStatus> serial_status() const = 0;
    virtual void inject_serial_fault(const SerialFault& fault) = 0;
    virtual SerialFaultCounters serial_fault_counters() const = 0;
};

// The developer's views of video layers, sprites, the copper and the DMA, and the whole
// machine state as JSON.
class DeveloperViews {
public:
    virtual ~DeveloperViews() = default;
    virtual std::vector<uint8_t> sprite_attributes(uint8_t first, uint8_t count) const = 0;
    virtual std::vector<uint8_t> sprite_patterns(uint8_t first, uint8_t count) const = 0;
    virtual std::vector<uint8_t> sprite_palette() const = 0;
    virtual uint64_t sprite_clip_and_control() const = 0;
    virtual std::string layer_status() const = 0;
    virtual std::optional<nlohmann::ordered_json> dev_view_json(std::string_view view) const = 0;
    virtual std::string sprite_list_text() const = 0;
    virtual std::optional<FrameImage> sprite_sheet_image() const = 0;
    virtual std::string sprite_patterns_view(uint8_t first, uint8_t last) const = 0;
    virtual std::string dma_log_text() const = 0;
    virtual std::string copper_text() const = 0;
    virtual Result<void> set_layer_enabled(std::string_view layer, bool on) = 0;
    // Sets the named layer, or toggles it without a state; answers the five layers'
    // states after the change, "ula={} lores={} tilemap={} layer2={} sprites={}", or
    // the unknown-layer text.
    virtual std::string set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on) = 0;
    // The memory-overlay line, "overlays: bootrom=...".
    virtual std::string overlays_text() const = 0;
    // The frame with that 8 KiB page of physical RAM shown as the screen; the normal
    // rendering is restored before it returns. The caller has checked the page.
    virtual FrameImage bank_frame_image(uint8_t page) const = 0;
    virtual nlohmann::ordered_json debug_state_json() const = 0;
};

// SD card slots with esxDOS on them.
class SdCardHost {
public:
    virtual ~SdCardHost() = default;
    virtual Status attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) = 0;
    virtual Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) = 0;
    virtual nlohmann::ordered_json media_status_json() const = 0;
    virtual void eject_sd(uint8_t slot) = 0;
    virtual Result<std::string> place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions& options) = 0;
    // Starts the dot command line (without its dot) in that directory of the card.
    virtual Status run_dot_command(std::string_view directory, std::string_view command_line) = 0;
    virtual Status reformat_sd(uint8_t slot) = 0;
    virtual std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> sd_card_info() const = 0;
    virtual Status check_sd_image(uint8_t slot, std::filesystem::path path) = 0;
    // A read-only card over an image already in memory.
    virtual Status insert_sd_bytes(uint8_t slot, std::vector<uint8_t> bytes) = 0;
};

// Diagnostic traces and watches beyond the breakpoint set: port watches, the esxDOS and
// PC traces, the call stack, the interrupt handler state and the paged-PC records.
class DebugTraces {
public:
    virtual ~DebugTraces() = default;
    virtual void set_io_watch(HookMask mask, uint64_t mem_watch, IoWatch ports) = 0;
    virtual std::vector<ScriptEvent> take_io_events() = 0;
    virtual std::vector<std::string> drain_esxdos_trace() = 0;
    virtual bool enable_esxdos_trace() = 0;
    // Creates the trace file; a file at the path is replaced once the trace is finished.
    virtual Result<bool> open_pc_trace(const std::filesystem::path& path) = 0;
    virtual void set_pc_trace_range(uint32_t first_frame, uint32_t last_frame) = 0;
    virtual bool enable_pc_trace() = 0;
    virtual std::vector<uint16_t> call_stack() const = 0;
    virtual bool in_isr() const = 0;
    virtual std::vector<std::pair<uint8_t, uint16_t>> watch_entries() const = 0;
};

// Media slots beside the tape: on the +2A/+3 slot 0 is the tape and slot 1 drive A.
class DiskDrive {
public:
    virtual ~DiskDrive() = default;
    virtual std::vector<DriveStatus> disk_status() const = 0;
    virtual bool flip_disk() = 0;
    virtual void set_disk_write_protect(bool on) = 0;
    virtual Status insert_media(uint8_t slot, const std::filesystem::path& path) = 0;
    virtual void eject_media(uint8_t slot) = 0;
    virtual Status write_back_disk() = 0;
    virtual std::optional<Error> disk_write_back_failure() const = 0;
};

// The machine state as JSON: the developer views' state, else JSON null.
nlohmann::ordered_json debug_state_json(const Machine& machine);
// A developer view by name. Without the views, "overlays" gives the classic overlay
// record (the model's id, eight empty banks, no Next) and any other name none.
std::optional<nlohmann::ordered_json> dev_view_json(const Machine& machine, std::string_view view);
// The SD slots' status; without SD slots {"supported": false, "slots": [null, null]}.
nlohmann::ordered_json media_status_json(const Machine& machine);

// The debugger's reach into the Next's UART and developer views, beside the JSON ones.
// None without a UART.
std::optional<SerialFaultCounters> serial_fault_counters(const Machine& machine);
// Without the views: "layer toggles are only available on the Next".
std::string set_layer_state(Machine& machine, std::optional<std::string_view> layer, std::optional<bool> on);
// Empty without the views.
std::string overlays_text(const Machine& machine);
// Without the views, the frame as shown.
FrameImage bank_frame_image(const Machine& machine, uint8_t page);

}  // namespace korvale::machines
