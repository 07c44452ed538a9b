// The one interface through which the rest of the system drives an emulated model. The
// emulation thread holds the running model as std::unique_ptr<Machine>. Operations a
// model lacks have one shared default each, defined in machine.cpp: an empty value, a
// no-op, or an error with a fixed text. Declared in slot order (0-127).
#pragma once

#include <array>
#include <chrono>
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
#include "debugger/breakpoints.hpp"
#include "debugger/debug_access.hpp"
#include "machines/machine_kind.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/fdc.hpp"
#include "spectrum/sample_ring.hpp"
#include "spectrum/video.hpp"

namespace korvale::debugger {
class Condition;
class Symbols;
class SymbolExport;
}  // namespace korvale::debugger

namespace korvale::machines {

// All processor registers as one record.
struct RegisterSnapshot {
    uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0, sp = 0, pc = 0;
    uint16_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    uint8_t i = 0, r = 0;
    uint8_t im = 0;  // 0-2
    bool iff1 = false, iff2 = false;

    template <class V>
    void visit(V& v) {
        v("af", af), v("bc", bc), v("de", de), v("hl", hl), v("ix", ix), v("iy", iy), v("sp", sp), v("pc", pc);
        v("af_alt", af_alt), v("bc_alt", bc_alt), v("de_alt", de_alt), v("hl_alt", hl_alt);
        v("i", i), v("r", r), v("im", im), v("iff1", iff1), v("iff2", iff2);
    }
    friend bool operator==(const RegisterSnapshot&, const RegisterSnapshot&) = default;
};

// A picture: rows top to bottom, each pixel red, green, blue.
struct FrameImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

enum class TapeMode : uint8_t { Trap = 0, Edge = 1 };
inline constexpr uint8_t kNoTapeMode = 2;  // the byte form of "no mode"

struct TapeProgress {
    std::string name;
    float fraction_played = 0;
    float seconds_left = 0;
};

// One listing line of Machine::disassemble.
struct DisassemblyEntry {
    uint16_t address = 0;
    std::string bytes;
    std::string text;
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(FrameSize, FrameSize) = default;
};

// Records only the Next fills; the classic models return them empty. Their fields come
// with the Next's own subsystems.
struct LayerToggles {
    bool ula = true, lores = true, tilemap = true, layer2 = true, sprites = true;
};
struct WavSourceOptions {
    uint32_t frame_limit = 0;
};
struct SerialStatus {
    uint64_t tx_bytes = 0, rx_bytes = 0;
};
struct IoEvent {
    uint16_t port = 0;
    uint8_t value = 0;
    bool write = false;
};
struct SdCardInfo {
    std::string path;
    uint64_t bytes = 0;
    bool read_only = false;
};
struct SdPlaceOptions {
    std::string target;
};
using spectrum::DriveStatus;
// What the Next's ESP UART talks to; owned by the machine it is attached to.
class EspEndpoint {
public:
    virtual ~EspEndpoint() = default;
};

class Machine {
public:
    virtual ~Machine() = default;

    // ---- identity (0-4)
    virtual std::string name() const = 0;
    virtual MachineKind kind() const = 0;
    virtual std::vector<std::string> snapshot_extensions() const = 0;
    virtual std::vector<std::string> tape_extensions() const;
    virtual std::vector<std::string> disk_extensions() const;

    // ---- running (5-8)
    virtual void run_frame_hooked() = 0;
    virtual uint32_t step() = 0;
    virtual uint32_t last_step_t_states() const;
    virtual void hard_reset() = 0;

    // ---- picture and timing (9-17)
    virtual std::span<const uint8_t> framebuffer() const = 0;
    virtual FrameSize frame_size() const = 0;
    virtual FrameSize visible_frame_size() const = 0;
    virtual void copy_presented_frame(std::vector<uint8_t>& buffer) const = 0;
    virtual std::optional<uint8_t> visible_top_offset() const;
    virtual std::chrono::nanoseconds frame_duration() const = 0;
    virtual uint32_t frame_t_states() const = 0;
    virtual uint32_t frame_count() const = 0;
    virtual std::vector<spectrum::BorderEvent> border_changes() const;

    // ---- audio (18-25)
    virtual spectrum::SampleConsumer set_audio_rate(uint32_t rate) = 0;
    virtual std::vector<std::string> audio_sources() const = 0;
    virtual Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                                 uint32_t frame_limit) = 0;
    virtual std::optional<spectrum::CaptureSummary> audio_capture_status() const = 0;
    virtual bool audio_capture_running() const = 0;
    virtual std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason) = 0;
    virtual void start_wav_sources(const std::filesystem::path& folder, const WavSourceOptions& options);
    virtual void set_mix_levels(float beeper, float ay, float dac, float master);

    // ---- input (26-35)
    virtual void set_key_rows(const std::array<uint8_t, 8>& rows) = 0;
    virtual void set_extended_keys(uint64_t keys);
    virtual void set_joystick(uint64_t flags) = 0;
    virtual void set_joystick2(uint64_t flags);
    virtual void mouse_input(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons);
    virtual void set_mouse_enabled(bool on);
    virtual void set_next_joystick_modes(uint8_t left, uint8_t right);
    virtual void set_kempston_enabled(bool on);
    virtual void set_joystick_interface(uint8_t interface);
    virtual void set_pad_buttons(uint16_t buttons);
    // (36)
    virtual void reset(uint8_t kind) = 0;

    // ---- programs, snapshots and savestates (37-41)
    virtual Status load_program_file(const std::filesystem::path& path) = 0;
    virtual Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) = 0;
    virtual Status load_txi(const std::filesystem::path& path);
    virtual Result<std::vector<uint8_t>> save_state(bool compress) = 0;
    virtual Status load_state(std::span<const uint8_t> bytes) = 0;

    // ---- debugger and configuration (42-62)
    virtual nlohmann::ordered_json debug_state_json() const;
    virtual bool eval_condition(const debugger::Condition& condition) const;
    virtual const debugger::DebugAccess* as_debug_access() const = 0;
    virtual void set_io_watch(uint8_t enable, uint64_t range, std::vector<uint16_t> ports);
    virtual void set_history_enabled(bool on) = 0;
    virtual void set_max_speed(uint8_t speed);
    virtual float cpu_mhz() const = 0;
    virtual void set_mem_wait(bool on);
    virtual void set_im2_daisy(bool on);
    virtual void set_rtc_enabled(bool on);
    virtual void set_video_output(uint8_t output);
    virtual uint8_t video_output() const;
    virtual void attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint);
    virtual std::vector<std::string> drain_esxdos_trace();
    virtual std::optional<SerialStatus> serial_status() const;
    virtual Result<bool> open_pc_trace(const std::filesystem::path& path);
    virtual void set_pc_trace_range(uint32_t first_frame, uint32_t last_frame);
    virtual bool enable_pc_trace();
    virtual std::vector<IoEvent> take_io_events();
    virtual std::vector<uint16_t> call_stack() const;
    virtual bool in_isr() const;

    // ---- tape (63-69)
    virtual Status insert_tape(const std::filesystem::path& path) = 0;
    virtual void set_tape_playing(bool on) = 0;
    virtual Status rewind_tape() = 0;
    virtual void set_tape_mode(TapeMode mode) = 0;
    virtual std::optional<TapeMode> tape_mode() const = 0;
    virtual std::optional<TapeProgress> tape_progress() const = 0;
    virtual std::optional<uint64_t> queued_tape_blocks() const = 0;

    // ---- disks, SD cards and Next media (70-87)
    virtual std::vector<DriveStatus> disk_status() const;
    virtual bool flip_disk();
    virtual Status save_snapshot();
    virtual void set_disk_write_protect(bool on);
    virtual Status insert_media(uint8_t slot, const std::filesystem::path& path);
    virtual void eject_media(uint8_t slot);
    virtual Status attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only);
    virtual Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only);
    virtual nlohmann::ordered_json media_status_json() const;
    virtual void eject_sd(uint8_t slot);
    virtual Result<std::string> place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions& options);
    virtual Result<std::string> run_dot_command(std::string_view command_line);
    virtual uint8_t probe_nextreg_at_pc();
    virtual uint8_t next_machine_type() const;
    virtual std::optional<uint8_t> flash_boot_request() const;
    virtual Status reformat_sd(uint8_t slot);
    virtual std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> sd_card_info() const;
    virtual Status check_sd_image(uint8_t slot, std::filesystem::path path);

    // ---- memory, ports and registers (88-107)
    virtual std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const = 0;
    virtual void write_memory(uint16_t address, std::span<const uint8_t> bytes) = 0;
    virtual bool set_mmu_slot(uint8_t slot, uint8_t page);
    virtual bool write_bank(uint8_t page, std::span<const uint8_t> bytes);
    virtual std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const;
    virtual std::vector<uint8_t> sprite_attributes(uint8_t first, uint8_t count) const;
    virtual std::vector<uint8_t> sprite_patterns(uint8_t first, uint8_t count) const;
    virtual std::vector<uint8_t> sprite_palette() const;
    virtual uint64_t sprite_clip_and_control() const;
    virtual uint8_t read_port(uint16_t port);
    virtual void write_port(uint16_t port, uint8_t value);
    virtual void set_interrupts_enabled(bool on);
    virtual bool halted() const;
    virtual void set_halted(bool on);
    virtual void set_iff(bool iff1, bool iff2);
    virtual bool is_ram_address(uint16_t address) const;
    virtual uint16_t pc() const = 0;
    virtual RegisterSnapshot registers() const = 0;
    virtual void set_register(uint8_t index, uint16_t value) = 0;
    virtual debugger::BreakpointHit take_break_hit() = 0;

    // ---- developer views (108-117)
    virtual std::string layer_status() const;
    virtual std::optional<nlohmann::ordered_json> dev_view_json(std::string_view view) const;
    virtual std::string sprite_list_text() const;
    virtual std::optional<FrameImage> sprite_sheet_image() const;
    virtual std::string sprite_patterns_view(uint8_t first, uint8_t last) const;
    virtual FrameImage frame_image_with_layers(const LayerToggles& layers) const = 0;
    virtual FrameImage frame_image() const = 0;
    virtual std::string dma_log_text() const;
    virtual std::string copper_text() const;
    virtual Result<void> set_layer_enabled(std::string_view layer, bool on);

    // ---- breakpoints and symbols (118-127)
    virtual Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) = 0;
    virtual void remove_breakpoint(uint16_t id) = 0;
    virtual void set_breakpoints_armed(bool on) = 0;
    virtual std::vector<std::pair<uint8_t, uint16_t>> watch_entries() const;
    virtual std::vector<DisassemblyEntry> disassemble(uint16_t address, size_t count) const = 0;
    virtual Status load_symbols(const std::filesystem::path& path) = 0;
    virtual Status load_sld(const std::vector<std::filesystem::path>& paths) = 0;
    virtual const debugger::Symbols* sld() const = 0;
    virtual const debugger::SymbolExport* symbols() const = 0;
    virtual std::optional<uint16_t> lookup_symbol(std::string_view name) const;
};

}  // namespace korvale::machines
