// The one interface through which the rest of the system drives an emulated model. The
// emulation thread holds the running model as std::unique_ptr<Machine>.
//
// What every model does is a virtual operation here. What only some models have is
// grouped behind a capability (machines/capabilities.hpp) that a model lends through its
// accessor, null when it has none, as as_debug_access() lends the debugger's view.
// Callers never ask for a capability themselves: the operations below forward to it and,
// when it is absent, give the one fixed answer (an empty value, a no-op, or an error with
// a fixed text), all of them in machine.cpp.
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

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "machines/machine_kind.hpp"
#include "machines/machine_types.hpp"

namespace korvale::debugger {
class Condition;
class DebugAccess;
class HitFilter;
class Symbols;
class SymbolExport;
// As debugger/breakpoints.hpp declares them: packed words, so no record crosses here.
using BreakpointSpec = uint64_t;
using BreakpointHit = uint64_t;
}  // namespace korvale::debugger

namespace korvale::spectrum {
struct BorderEvent;
struct CaptureSummary;
struct DriveStatus;
class SampleConsumer;
}  // namespace korvale::spectrum

namespace korvale::machines {

using spectrum::DriveStatus;

class NextDevices;
class NextInput;
class UartPort;
class PagedMemory;
class DeveloperViews;
class SdCardHost;
class DebugTraces;
class DiskDrive;
class PortIo;
struct SerialFault;

class Machine {
public:
    virtual ~Machine() = default;

    // ---- identity
    virtual std::string name() const = 0;
    virtual MachineKind kind() const = 0;
    virtual std::vector<std::string> snapshot_extensions() const = 0;
    virtual std::vector<std::string> tape_extensions() const;
    virtual std::vector<std::string> disk_extensions() const;

    // ---- running
    virtual void run_frame_hooked() = 0;
    virtual uint32_t step() = 0;
    virtual void hard_reset() = 0;
    virtual void reset(ResetKind kind) = 0;

    // ---- picture and timing
    virtual std::span<const uint8_t> framebuffer() const = 0;
    virtual FrameSize frame_size() const = 0;
    virtual FrameSize visible_frame_size() const = 0;
    virtual void copy_presented_frame(std::vector<uint8_t>& buffer) const = 0;
    virtual std::chrono::nanoseconds frame_duration() const = 0;
    virtual uint32_t frame_t_states() const = 0;
    virtual uint32_t frame_count() const = 0;
    virtual std::vector<spectrum::BorderEvent> border_changes() const;
    virtual FrameImage frame_image_with_layers(const LayerToggles& layers) const = 0;
    virtual FrameImage frame_image() const = 0;
    // How many times each picture row is shown to give the picture its aspect: the
    // Next's 640 x 256 is drawn with its rows doubled.
    virtual uint32_t display_row_repeat() const;

    // ---- audio
    virtual spectrum::SampleConsumer set_audio_rate(uint32_t rate) = 0;
    virtual std::vector<std::string> audio_sources() const = 0;
    virtual Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                                 uint32_t frame_limit) = 0;
    virtual std::optional<spectrum::CaptureSummary> audio_capture_status() const = 0;
    virtual bool audio_capture_running() const = 0;
    virtual std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason) = 0;

    // ---- input
    virtual void set_key_rows(const std::array<uint8_t, 8>& rows) = 0;
    virtual void set_joystick(uint64_t flags) = 0;
    virtual void set_kempston_enabled(bool on);
    virtual void set_joystick_interface(ClassicInterface interface);

    // ---- programs, snapshots and savestates
    virtual Status load_program_file(const std::filesystem::path& path) = 0;
    virtual Status load_program_bytes(std::string_view extension, std::span<const uint8_t> bytes) = 0;
    virtual Result<std::vector<uint8_t>> save_state(bool compress) = 0;
    virtual Status load_state(std::span<const uint8_t> bytes) = 0;

    // ---- debugger
    virtual const debugger::DebugAccess* as_debug_access() const = 0;
    virtual void set_history_enabled(bool on) = 0;
    virtual float cpu_mhz() const = 0;

    // ---- tape
    virtual Status insert_tape(const std::filesystem::path& path) = 0;
    virtual void set_tape_playing(bool on) = 0;
    virtual Status rewind_tape() = 0;
    virtual void set_tape_mode(TapeMode mode) = 0;
    virtual std::optional<TapeMode> tape_mode() const = 0;
    virtual std::optional<TapeProgress> tape_progress() const = 0;
    virtual std::optional<uint64_t> queued_tape_blocks() const = 0;
    // Whether the tape wants the machine run at its fastest: a loader is reading the
    // tape's edges in the fast tape mode. The frame loop then stops pacing.
    virtual bool tape_accelerated() const { return false; }

    // ---- memory and registers
    virtual std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const = 0;
    virtual void write_memory(uint16_t address, std::span<const uint8_t> bytes) = 0;
    virtual void set_interrupts_enabled(bool on) = 0;
    virtual bool halted() const = 0;
    virtual void set_halted(bool on) = 0;
    virtual void set_iff(bool iff1, bool iff2) = 0;
    virtual uint16_t pc() const = 0;
    virtual RegisterSnapshot registers() const = 0;
    virtual void set_register(uint8_t index, uint16_t value) = 0;
    virtual debugger::BreakpointHit take_break_hit() = 0;

    // ---- breakpoints and symbols
    virtual Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) = 0;
    virtual void remove_breakpoint(uint16_t id) = 0;
    virtual void set_breakpoints_armed(bool on) = 0;
    // Who judges, inside a hooked frame run, whether a hit stops it (none: every hit
    // does); not owned, and cleared by whoever set it before it goes. A model without
    // one returns every hit, which the frame loop then judges itself.
    virtual void set_hit_filter(debugger::HitFilter* filter);
    virtual std::vector<DisassemblyEntry> disassemble(uint16_t address, size_t count) const = 0;
    virtual Status load_symbols(const std::filesystem::path& path) = 0;
    virtual Status load_sld(const std::vector<std::filesystem::path>& paths) = 0;
    virtual const debugger::Symbols* sld() const = 0;
    virtual const debugger::SymbolExport* symbols() const = 0;

    // ---- capabilities: null when the model has none
    virtual NextDevices* next_devices();
    virtual NextInput* next_input();
    virtual UartPort* uart_port();
    virtual PagedMemory* paged_memory();
    virtual DeveloperViews* developer_views();
    // The state as JSON of a model without the developer views (the classic models):
    // its processor, ULA, paging and tape; null when the model gives none.
    virtual nlohmann::ordered_json model_state_json() const;
    virtual SdCardHost* sd_card_host();
    virtual DebugTraces* debug_traces();
    virtual DiskDrive* disk_drive();
    virtual PortIo* port_io();
    const NextDevices* next_devices() const;
    const NextInput* next_input() const;
    const UartPort* uart_port() const;
    const PagedMemory* paged_memory() const;
    const DeveloperViews* developer_views() const;
    const SdCardHost* sd_card_host() const;
    const DebugTraces* debug_traces() const;
    const DiskDrive* disk_drive() const;

    // ---- answered from the operations above, the same on every model
    // An evaluation failure counts as false.
    bool eval_condition(const debugger::Condition& condition) const;
    // The SLD tables' address symbol of that name, else the plain symbol store's.
    std::optional<uint16_t> lookup_symbol(std::string_view name) const;
    // No model saves snapshots; nothing calls it.
    Status save_snapshot();

    // ---- the Next's devices (NextDevices)
    uint32_t last_step_t_states() const;
    std::optional<uint8_t> visible_top_offset() const;
    Status start_wav_sources(const std::optional<std::filesystem::path>& folder, uint32_t rate);
    void set_mix_levels(float beeper, float ay, float dac, float master);
    Status load_txi(const std::filesystem::path& path);
    void set_max_speed(uint8_t speed);
    void set_mem_wait(bool on);
    void set_im2_daisy(bool on);
    void set_rtc_enabled(bool on);
    void set_video_output(VideoOutput output);
    VideoOutput video_output() const;
    // None on a model whose picture has no scanline setting of its own.
    std::optional<uint8_t> scanline_level() const;
    // Makes the level the machine's own on a model with a setting of its own; else nothing.
    void set_scanline_level(uint8_t level);
    std::pair<uint8_t, uint8_t> probe_nextreg_at_pc();
    uint8_t next_machine_type() const;
    std::optional<uint8_t> flash_boot_request() const;

    // ---- the Next's extra input (NextInput)
    void set_extended_key_rows(uint64_t rows);
    void set_joystick2(uint64_t flags);
    void mouse_input(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons);
    void set_mouse_enabled(bool on);
    void set_next_joystick_modes(uint8_t left, uint8_t right);
    void set_extended_key_bits(uint16_t bits);

    // ---- the Next's UART (UartPort); a machine without one drops the endpoint at once
    void attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint);
    std::optional<SerialStatus> serial_status() const;
    // Ignored without a UART.
    void inject_serial_fault(const SerialFault& fault);

    // ---- pages and ports for the debugger (PagedMemory)
    // The reason when the slot or the machine has no MMU.
    Status set_mmu_slot(uint8_t slot, uint8_t page);
    bool write_bank(uint8_t page, std::span<const uint8_t> bytes);
    // Bytes into a page from an offset; the reason, with nothing written, when the page
    // takes no writes or they do not fit.
    Status write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes);
    std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const;
    uint8_t read_port(uint16_t port);
    void write_port(uint16_t port, uint8_t value);
    bool is_ram_address(uint16_t address) const;
    // The 8 KiB page at the address, ROM included; none without paged memory.
    std::optional<uint8_t> page_at(uint16_t address) const;

    // ---- developer views (DeveloperViews; the JSON ones are in capabilities.hpp)
    std::vector<uint8_t> sprite_attributes(uint8_t first, uint8_t count) const;
    std::vector<uint8_t> sprite_patterns(uint8_t first, uint8_t count) const;
    std::vector<uint8_t> sprite_palette() const;
    uint64_t sprite_clip_and_control() const;
    std::string layer_status() const;
    std::string sprite_list_text() const;
    std::optional<FrameImage> sprite_sheet_image() const;
    std::string sprite_patterns_view(uint8_t first, uint8_t last) const;
    std::string dma_log_text() const;
    std::string copper_text() const;
    Result<void> set_layer_enabled(std::string_view layer, bool on);

    // ---- SD cards and esxDOS (SdCardHost; the JSON status is in capabilities.hpp)
    Status attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only);
    Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only);
    void eject_sd(uint8_t slot);
    Result<std::string> place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions& options);
    Status run_dot_command(std::string_view directory, std::string_view command_line);
    Status reformat_sd(uint8_t slot);
    std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> sd_card_info() const;
    Status check_sd_image(uint8_t slot, std::filesystem::path path);
    Status insert_sd_bytes(uint8_t slot, std::vector<uint8_t> bytes);

    // ---- traces and watches (DebugTraces)
    // A model without the traces may still record the script hooks' port and paging
    // events (the classic models do).
    virtual void set_io_watch(HookMask mask, uint64_t mem_watch, IoWatch ports);
    virtual std::vector<ScriptEvent> take_io_events();
    std::vector<std::string> drain_esxdos_trace();
    // Logs the esxDOS calls from now on; false on a model without esxDOS.
    bool enable_esxdos_trace();
    Result<bool> open_pc_trace(const std::filesystem::path& path);
    void set_pc_trace_range(uint32_t first_frame, uint32_t last_frame);
    bool enable_pc_trace();
    std::vector<uint16_t> call_stack() const;
    bool in_isr() const;
    std::vector<std::pair<uint8_t, uint16_t>> watch_entries() const;

    // ---- the disk drive (DiskDrive)
    std::vector<DriveStatus> disk_status() const;
    bool flip_disk();
    void set_disk_write_protect(bool on);
    Status insert_media(uint8_t slot, const std::filesystem::path& path);
    void eject_media(uint8_t slot);
    // Writes a disk the guest changed back to its file now, as a run ends; ok when
    // there is nothing to write or no drive.
    Status write_back_disk();
    // The first write-back of a changed disk that failed in this machine's life, naming
    // the file and where the changed image was kept: the guest's work did not reach its
    // file, and the run must not end as a success. None while all succeeded.
    std::optional<Error> disk_write_back_failure() const;
};

}  // namespace korvale::machines
