// A machine for the debugger front end's tests: 64 KiB of plain memory and the register
// file of the debugger's FakeAccess, a breakpoint list, canned disassembly rows and call
// stack, SLD files read for real, a savestate that is just the number of instructions
// stepped, an audio capture flag, and a log of every call that changes something, so
// that a test can tell that a refused command left the machine alone.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "debugger/breakpoints.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "debugger/tests/fake_access.hpp"
#include "machines/capabilities.hpp"
#include "machines/machine.hpp"
#include "spectrum/audio_capture.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::debug_service::testing {

// The traces capability, for its call stack and the script events a frame queued; the
// other traces are empty.
struct FakeTraces final : machines::DebugTraces {
    std::vector<uint16_t> stack;  // innermost first
    bool isr = false;
    // Recorded by set_io_watch, so a test can see which watches the code under test last asked
    // for; nothing in the fake consults it when events are queued.
    machines::HookMask hook_mask = 0;  // as the last hand-over left it
    std::vector<machines::ScriptEvent> queued;

    // The address mask and the watch callback are dropped. Events reach the caller through
    // take_io_events instead, from whatever the test or run_frame_hooked put in the queue.
    void set_io_watch(machines::HookMask mask, uint64_t, machines::IoWatch) override { hook_mask = mask; }
    // The exchange empties the queue as it hands the events over, so an event is delivered once
    // and a second call without a new run returns an empty list.
    std::vector<machines::ScriptEvent> take_io_events() override { return std::exchange(queued, {}); }
    std::vector<std::string> drain_esxdos_trace() override { return {}; }
    bool enable_esxdos_trace() override { return false; }
    Result<bool> open_pc_trace(const std::filesystem::path&) override { return false; }
    void set_pc_trace_range(uint32_t, uint32_t) override {}
    bool enable_pc_trace() override { return false; }
    std::vector<uint16_t> call_stack() const override { return stack; }
    bool in_isr() const override { return isr; }
    std::vector<std::pair<uint8_t, uint16_t>> watch_entries() const override { return {}; }
};

// Whole 8 KiB pages of the fake's physical memory, for a fake Next.
struct FakePaged final : machines::PagedMemory {
    // Borrowed from the machine that lends this object: become_next points both at the machine's
    // own members. They are null until then, and paged_memory() withholds the object for as long
    // as that holds.
    std::vector<uint8_t>* physical = nullptr;
    std::vector<std::string>* calls = nullptr;

    Status set_mmu_slot(uint8_t, uint8_t) override { return Error("the fake maps no slots"); }
    // The call is logged before it is checked, so a refused write shows up in the log too.
    bool write_bank(uint8_t page, std::span<const uint8_t> bytes) override {
        calls->push_back(fmt::format("write_bank {}", page));
        const size_t at = size_t(page) * 8192;
        // Both tests come before the copy, so a refusal leaves memory untouched. Page 255 starts
        // at 2,088,960 and ends at 2,097,152, exactly the default 2 MiB; with 1 MiB of RAM the
        // last page accepted is 127.
        if (bytes.size() != 8192 || at + 8192 > physical->size()) return false;
        std::copy(bytes.begin(), bytes.end(), physical->begin() + at);
        return true;
    }
    Status write_bank_at(uint8_t, uint16_t, std::span<const uint8_t>) override {
        return Error("the fake writes whole pages only");
    }
    // Reading changes nothing, so it is not logged. A page beyond the RAM gives nullopt instead of
    // a short or zero-filled page.
    std::optional<std::vector<uint8_t>> read_bank(uint8_t page) const override {
        const size_t at = size_t(page) * 8192;
        if (at + 8192 > physical->size()) return std::nullopt;
        return std::vector<uint8_t>(physical->begin() + at, physical->begin() + at + 8192);
    }
    uint8_t read_port(uint16_t) override { return 0xFF; }
    void write_port(uint16_t, uint8_t) override {}
    bool is_ram_address(uint16_t) const override { return false; }
    std::optional<uint8_t> page_at(uint16_t) const override { return std::nullopt; }
};

// The Next's devices, for the board model only.
struct FakeNextDevices final : machines::NextDevices {
    uint8_t board = 1;  // KS1 with 2 MB

    uint32_t last_step_t_states() const override { return 4; }
    std::optional<uint8_t> scanline_level() const override { return std::nullopt; }
    void set_scanline_level(uint8_t) override {}
    std::optional<uint8_t> visible_top_offset() const override { return std::nullopt; }
    Status start_wav_sources(const std::optional<std::filesystem::path>&, uint32_t) override { return ok(); }
    void set_mix_levels(float, float, float, float) override {}
    Status load_txi(const std::filesystem::path&) override { return Error("no TXI in the fake"); }
    void set_max_speed(uint8_t) override {}
    void set_mem_wait(bool) override {}
    void set_im2_daisy(bool) override {}
    void set_rtc_enabled(bool) override {}
    void set_video_output(machines::VideoOutput) override {}
    machines::VideoOutput video_output() const override { return machines::VideoOutput::Vga; }
    std::pair<uint8_t, uint8_t> probe{255, 0};  // what the dot-command poll reports: nothing by default
    std::pair<uint8_t, uint8_t> probe_nextreg_at_pc() override { return probe; }
    uint8_t next_machine_type() const override { return board; }
    std::optional<uint8_t> flash_boot_request() const override { return std::nullopt; }
};

// The Next's developer views, UART and SD slots, lent while the fake is a Next: the
// layers toggle, the faults count as the Next's UART counts them, the pictures have
// the Next's sizes and remember the page asked for.
struct FakeNextViews final : machines::DeveloperViews, machines::UartPort, machines::SdCardHost {
    // The order is shared: set_layer_state turns a position here into an index into layers, and
    // layer_status prints indices 0 to 4 under these same names. Reordering one means changing all
    // three.
    static constexpr std::array<std::string_view, 5> kLayers = {"ula", "lores", "tilemap", "layer2", "sprites"};
    std::array<bool, 5> layers{true, true, true, true, true};
    machines::SerialFaultCounters serial;
    std::vector<machines::SerialFault> faults;
    // Mutable because bank_frame_image is const yet has to leave the requested page behind for the
    // test to inspect.
    mutable std::optional<uint8_t> shown_page;
    std::array<std::string, 2> sd_paths;
    std::array<bool, 2> sd_read_only{};
    // Set by the test itself: mount_sd and eject_sd leave it alone. Placing a file and running a
    // dot command depend on this value, not on whether sd_paths holds an image.
    std::optional<machines::SdCardInfo> card0;  // what sd_card_info answers for slot 0
    std::vector<std::string> placed;             // host paths, in order
    std::vector<std::string> dot_commands;
    std::vector<std::string> dot_directories;  // the card folder each ran in

    // ---- DeveloperViews
    std::vector<uint8_t> sprite_attributes(uint8_t, uint8_t count) const override { return std::vector<uint8_t>(count * 5u); }
    // The size follows the count, 256 zero bytes a pattern, so a request for 4 patterns returns
    // 1024 bytes.
    std::vector<uint8_t> sprite_patterns(uint8_t, uint8_t count) const override { return std::vector<uint8_t>(count * 256u); }
    std::vector<uint8_t> sprite_palette() const override { return std::vector<uint8_t>(512); }
    uint64_t sprite_clip_and_control() const override { return 0; }
    std::string layer_status() const override {
        return fmt::format("ula={} lores={} tilemap={} layer2={} sprites={}", on_off(0), on_off(1), on_off(2),
                           on_off(3), on_off(4));
    }
    std::optional<nlohmann::ordered_json> dev_view_json(std::string_view) const override { return std::nullopt; }
    std::string sprite_list_text() const override { return "sprites: none visible"; }
    std::optional<machines::FrameImage> sprite_sheet_image() const override { return image(272, 272); }
    std::string sprite_patterns_view(uint8_t first, uint8_t last) const override {
        return fmt::format("slots {}..{}", first, last);
    }
    std::string dma_log_text() const override { return "dma: idle"; }
    std::string copper_text() const override { return "copper: mode=0"; }
    // Success is told from failure by the text that set_layer_state returns: its error starts with
    // "unknown", while a status line starts with "ula=". Rewording that error would turn a refusal
    // into success here.
    Result<void> set_layer_enabled(std::string_view layer, bool on) override {
        const std::string text = set_layer_state(layer, on);
        if (text.starts_with("unknown")) return Error(text);
        return ok();
    }
    // Without a layer this just reports. With a layer and a value it sets the layer, and with a
    // layer and no value it flips it: "lores" alone, from the initial state, gives "ula=on
    // lores=off" and the rest on.
    std::string set_layer_state(std::optional<std::string_view> layer, std::optional<bool> on) override {
        if (layer) {
            const auto it = std::find(kLayers.begin(), kLayers.end(), *layer);
            if (it == kLayers.end()) return fmt::format("unknown layer '{}' (ula|lores|tilemap|layer2|sprites)", *layer);
            // A reference into the array, so the assignment below changes the layer itself and the
            // status line returned at the end already shows the new state.
            bool& state = layers[size_t(it - kLayers.begin())];
            state = on.value_or(!state);
        }
        return layer_status();
    }
    std::string overlays_text() const override { return "overlays: bootrom=off"; }
    // The picture is the same for any page; shown_page is what tells a test which one was
    // requested.
    machines::FrameImage bank_frame_image(uint8_t page) const override {
        shown_page = page;
        return image(640, 256);
    }
    // nullptr becomes a JSON null here, not an empty object.
    nlohmann::ordered_json debug_state_json() const override { return nullptr; }

    // ---- UartPort
    void attach_uart_bridge(std::unique_ptr<machines::EspEndpoint>) override {}
    std::optional<machines::SerialStatus> serial_status() const override { return machines::SerialStatus{}; }
    machines::SerialFaultCounters serial_fault_counters() const override { return serial; }
    // The fault is kept in the list whatever its kind, including Clear, so the list is the full
    // history while the counters hold the current state.
    void inject_serial_fault(const machines::SerialFault& fault) override {
        using Kind = machines::SerialFault::Kind;
        faults.push_back(fault);
        // Milliseconds become cycles at 28,000 each, so 10 ms gives 280,000. The product is taken
        // in 64 bits and capped: 153,391 ms still fits in 32 bits, while 153,392 ms would exceed
        // them and gives UINT32_MAX instead of wrapping to a small number.
        const auto cycles = [](uint32_t ms) { return uint32_t(std::min<uint64_t>(uint64_t(ms) * 28000, UINT32_MAX)); };
        // Drops add up, so amounts of 3 and then 4 leave 7, and the sum stops at UINT32_MAX. A
        // stall or a delay replaces its earlier value instead.
        if (fault.kind == Kind::Drop) serial.drop_bytes = uint32_t(std::min<uint64_t>(uint64_t(serial.drop_bytes) + fault.amount, UINT32_MAX));
        if (fault.kind == Kind::StallMs) serial.stall_cycles = cycles(fault.amount);
        if (fault.kind == Kind::DelayMs) serial.delay_cycles = cycles(fault.amount);
        // Zeroes the drop, stall and delay counters together; the faults already noted stay in the
        // list.
        if (fault.kind == Kind::Clear) serial = {};
    }

    // ---- SdCardHost
    Status attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) override {
        // Attaching and mounting are the same thing here, with the same check and the same stored
        // fields.
        return mount_sd(slot, path, read_only);
    }
    Status mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) override {
        // Checked before anything is stored, so a failed mount leaves the slot's earlier path and
        // read-only flag as they were.
        if (!std::filesystem::exists(path)) return Error(fmt::format("cannot open SD image {}", path.string()));
        // The mask keeps the index within the two slots: slot 2 lands on slot 0 and slot 3 on slot
        // 1.
        sd_paths[slot & 1] = path.string();
        sd_read_only[slot & 1] = read_only;
        return ok();
    }
    nlohmann::ordered_json media_status_json() const override {
        nlohmann::ordered_json j;
        j["supported"] = true;
        // Two plain strings in braces make a JSON array, in slot order; an empty slot appears as
        // an empty string.
        j["slots"] = {sd_paths[0], sd_paths[1]};
        return j;
    }
    // Clears the path alone. The read-only flag keeps its last value until the next mount
    // overwrites it.
    void eject_sd(uint8_t slot) override { sd_paths[slot & 1].clear(); }
    // Placing copies nothing: it answers the card path and notes the host path.
    Result<std::string> place_on_sd(const std::filesystem::path& path, const machines::SdPlaceOptions&) override {
        if (!card0) return Error("SD slot 0 is empty");
        // The note holds the whole host path but the answer keeps just the file name:
        // "games/demo.tap" is answered as "/tmp/demo.tap". A refusal above notes nothing.
        placed.push_back(path.string());
        return "/tmp/" + path.filename().string();
    }
    Status run_dot_command(std::string_view directory, std::string_view line) override {
        if (!card0) return Error("no esxDOS");
        // The line and its directory are pushed together, so the same index in both lists
        // describes one command. A command refused for lack of a card is in neither.
        dot_commands.emplace_back(line);
        dot_directories.emplace_back(directory);
        return ok();
    }
    Status reformat_sd(uint8_t) override { return Error("no card"); }
    std::pair<std::optional<machines::SdCardInfo>, std::optional<machines::SdCardInfo>> sd_card_info() const override {
        return {card0, std::nullopt};
    }
    Status check_sd_image(uint8_t, std::filesystem::path) override { return ok(); }
    Status insert_sd_bytes(uint8_t, std::vector<uint8_t>) override { return ok(); }

private:
    std::string_view on_off(size_t i) const { return layers[i] ? "on" : "off"; }
    // Three bytes a pixel, all 0x40: the 272 by 272 sprite sheet is 221,952 bytes and the 640 by
    // 256 bank picture 491,520. Widening the width first keeps the multiplication in size_t.
    static machines::FrameImage image(uint32_t w, uint32_t h) {
        return {w, h, std::vector<uint8_t>(size_t(w) * h * 3, 0x40)};
    }
};

// A test sets the public fields to script the machine, hands it to the code under test as a
// Machine, then reads the fields and the call log. Changing calls generally log before they
// validate, so a log entry shows that the call arrived, not that it succeeded. Several members
// point at others within the same object, so it has to stay where it was built.
class FakeMachine final : public machines::Machine {
public:
    debugger::testing::FakeAccess access;
    debugger::SymbolExport exports;
    machines::MachineKind model = machines::MachineKind::Spectrum48K;
    std::map<uint16_t, debugger::BreakpointSpec> breakpoints;
    // Ids start at 1 and the counter is not wound back on removal, so a removed id is not handed
    // out again until the 16-bit counter wraps.
    uint16_t next_breakpoint_id = 1;
    // Recorded for the test to read; run_frame_hooked stops where early_returns says, whatever
    // this holds.
    bool armed = true;
    debugger::BreakpointHit pending_hit = debugger::NO_HIT;
    // Rows by address; an address without one disassembles as a one-byte NOP.
    std::map<uint16_t, machines::DisassemblyEntry> listing;
    FakeTraces traces;
    // Where each frame hands back early, as the Next's hooked frame does: the events it
    // queued, or the stop it met. The frame ends at the run after the last of them.
    struct EarlyReturn {
        std::vector<machines::ScriptEvent> events;
        debugger::BreakpointHit hit = debugger::NO_HIT;
    };
    // The script is not consumed: once a frame completes, the index returns to 0 and the next
    // frame replays the same stops. A test that wants a different frame has to replace the list.
    std::vector<EarlyReturn> early_returns;
    size_t early_return = 0;  // the next one within the frame
    uint32_t steps = 0;           // what a savestate holds
    uint32_t frames = 0;
    bool fail_save = false;
    std::optional<uint16_t> program_pc;  // set: a program loads and starts there
    std::optional<spectrum::CaptureSummary> capture;
    std::optional<debugger::Symbols> source_map;  // the SLD files loaded, read for real
    std::vector<std::string> calls;
    // Lent only by a Next.
    FakePaged paged;
    FakeNextDevices devices;
    bool next = false;

    // The debugger's view and load_symbols must see the same table, so access is given a pointer
    // to this machine's own exports.
    FakeMachine() { access.exports = &exports; }

    // A Next with physical RAM of that many bytes, its MMU slots mapping pages 0xFF (ROM)
    // and 0xFF, then 10, 11, 4, 5, 0, 1.
    void become_next(size_t ram_bytes = 2u << 20) {
        // Two switches make a Next: the model, which is_next() reads to lend the views, UART and
        // SD slots, and the next flag, which lends the paged memory and devices. Setting the model
        // alone gives half of them.
        model = machines::MachineKind::SpectrumNext;
        access.classic = false;
        access.physical.assign(ram_bytes, 0);
        const uint8_t pages[8] = {0xFF, 0xFF, 10, 11, 4, 5, 0, 1};
        // Registers 0x50 to 0x57 take one page for each slot, so slot 2, at 0x2000, gets 10 in
        // register 0x52. The plain and the raw copies are filled alike so that both views of the
        // registers agree.
        for (int k = 0; k < 8; ++k) access.nextregs[0x50 + k] = access.nextregs_raw[0x50 + k] = pages[k];
        // It points at the vector, not at its data, so the pointer stays good when the RAM is
        // resized.
        paged.physical = &access.physical;
        paged.calls = &calls;
        next = true;
    }

    // A capture the frame loop would be counting.
    void start_capture(std::string path) {
        // A fresh summary replaces the previous one, so no counts or stop reason carry over.
        // Anything else a caller wants in it has to be set afterwards.
        capture = spectrum::CaptureSummary{};
        capture->path = std::move(path);
        capture->active = true;
    }

    // ---- identity
    std::string name() const override { return std::string(machines::machine_name(model)); }
    machines::MachineKind kind() const override { return model; }
    std::vector<std::string> snapshot_extensions() const override { return {"sna", "z80"}; }

    // ---- running
    void run_frame_hooked() override {
        log("run_frame_hooked");
        // With two entries in early_returns, the first and second calls return early and leave
        // frames unchanged; the third finds the list used up, rewinds the index and counts one
        // frame. With an empty list each call completes a frame.
        if (early_return < early_returns.size()) {
            const EarlyReturn& r = early_returns[early_return++];
            // Appended, not assigned, so events the caller has not yet taken are kept ahead of the
            // new ones.
            traces.queued.insert(traces.queued.end(), r.events.begin(), r.events.end());
            // Overwrites a hit that was not taken, and an entry with events alone sets it back to
            // NO_HIT.
            pending_hit = r.hit;
            return;
        }
        early_return = 0;
        ++frames;
    }
    uint32_t step() override {
        log("step");
        ++steps;
        // PC moves by one whatever the listing says about the instruction's length; the cast wraps
        // 0xFFFF to 0x0000.
        access.set_reg(debugger::reg::PC, uint16_t(access.regs[debugger::reg::PC] + 1));
        return 4;
    }
    void hard_reset() override {
        log("hard_reset");
        // Just the registers are cleared. Memory, breakpoints and the step and frame counts
        // survive.
        access.regs = {};
    }
    // A plain reset is logged with its kind as a number and changes no state, unlike hard_reset.
    void reset(machines::ResetKind k) override { log(fmt::format("reset {}", int(k))); }

    // ---- picture and timing
    std::span<const uint8_t> framebuffer() const override { return {}; }
    machines::FrameSize frame_size() const override { return {352, 296}; }
    machines::FrameSize visible_frame_size() const override { return {352, 296}; }
    // Empties the caller's buffer, so an earlier picture left in it cannot pass for a new one.
    void copy_presented_frame(std::vector<uint8_t>& buffer) const override { buffer.clear(); }
    std::chrono::nanoseconds frame_duration() const override { return std::chrono::milliseconds(20); }
    // At the 3.5 MHz that cpu_mhz reports this is 19.968 ms, which frame_duration rounds to 20 ms.
    // A fake Next keeps the same figures.
    uint32_t frame_t_states() const override { return 69'888; }
    uint32_t frame_count() const override { return frames; }
    machines::FrameImage frame_image_with_layers(const machines::LayerToggles&) const override { return {}; }
    machines::FrameImage frame_image() const override { return {}; }

    // ---- audio
    spectrum::SampleConsumer set_audio_rate(uint32_t) override { return {}; }
    std::vector<std::string> audio_sources() const override { return {"mixed", "beeper"}; }
    Result<spectrum::CaptureSummary> start_audio_capture(const std::filesystem::path& path, uint8_t source,
                                                         uint32_t frame_limit) override {
        log(fmt::format("start_audio_capture {} {} {}", path.string(), source, frame_limit));
        start_capture(path.string());
        // This has to follow start_capture, which replaces the whole summary. No file is created;
        // the path is just remembered.
        capture->requested_frames = frame_limit;
        return *capture;
    }
    std::optional<spectrum::CaptureSummary> audio_capture_status() const override { return capture; }
    // A stopped capture keeps its summary, so having one is not enough: the active flag tells a
    // running capture from a finished one.
    bool audio_capture_running() const override { return capture && capture->active; }
    std::optional<spectrum::CaptureSummary> stop_audio_capture(std::string_view reason) override {
        log(fmt::format("stop_audio_capture {}", reason));
        // The request is logged even when nothing runs. After a first stop, a second returns
        // nullopt while audio_capture_status still gives the finished summary with its first
        // reason.
        if (!audio_capture_running()) return std::nullopt;
        capture->active = false;
        capture->reason = std::string(reason);
        return capture;
    }

    // ---- input
    std::array<uint8_t, 8> key_rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // as last set
    // The rows are active low, as on a Spectrum keyboard, so 0xFF in a row means no key held
    // there.
    void set_key_rows(const std::array<uint8_t, 8>& rows) override {
        log("set_key_rows");
        key_rows = rows;
    }
    void set_joystick(uint64_t) override { log("set_joystick"); }

    // ---- programs, snapshots and savestates
    Status load_program_file(const std::filesystem::path& path) override {
        log(fmt::format("load_program_file {}", path.string()));
        // The file is never opened: program_pc alone decides whether the load succeeds, and on
        // success PC is the one thing that changes.
        if (!program_pc) return Error(fmt::format("cannot load {}", path.string()));
        access.set_reg(debugger::reg::PC, *program_pc);
        return ok();
    }
    Status load_program_bytes(std::string_view extension, std::span<const uint8_t>) override {
        log(fmt::format("load_program_bytes {}", extension));
        return Error("no loader");
    }
    // The state is the raw bytes of steps in host byte order, four in all. The attempt is logged
    // before fail_save is looked at, so a refused save is still visible.
    Result<std::vector<uint8_t>> save_state(bool) override {
        log("save_state");
        if (fail_save) return Error("savestate refused");
        std::vector<uint8_t> bytes(sizeof steps);
        std::memcpy(bytes.data(), &steps, sizeof steps);
        return bytes;
    }
    Status load_state(std::span<const uint8_t> bytes) override {
        log("load_state");
        // The size is the whole validity check, and it also keeps the copy below within the
        // buffer. A refused state leaves steps alone.
        if (bytes.size() != sizeof steps) return Error("not a savestate of this machine");
        // Restores the count and nothing else: save after three steps, step twice more and load,
        // and steps is 3 again while PC stays five past its start.
        std::memcpy(&steps, bytes.data(), sizeof steps);
        return ok();
    }

    // ---- debugger
    const debugger::DebugAccess* as_debug_access() const override { return &access; }
    void set_history_enabled(bool on) override { log(fmt::format("set_history_enabled {}", on)); }
    float cpu_mhz() const override { return 3.5f; }

    // ---- tape
    Status insert_tape(const std::filesystem::path&) override { return Error("no tape deck"); }
    void set_tape_playing(bool) override {}
    Status rewind_tape() override { return ok(); }
    void set_tape_mode(machines::TapeMode) override {}
    std::optional<machines::TapeMode> tape_mode() const override { return std::nullopt; }
    std::optional<machines::TapeProgress> tape_progress() const override { return std::nullopt; }
    // A count of zero, not nullopt as for the tape mode and progress.
    std::optional<uint64_t> queued_tape_blocks() const override { return 0; }

    // ---- memory and registers
    std::vector<uint8_t> read_memory(uint16_t address, uint16_t length) const override {
        std::vector<uint8_t> out(length);
        // The cast wraps the address at 64 KiB: four bytes from 0xFFFE come from 0xFFFE, 0xFFFF,
        // 0x0000 and 0x0001.
        for (uint16_t i = 0; i < length; ++i) out[i] = access.memory[uint16_t(address + i)];
        return out;
    }
    void write_memory(uint16_t address, std::span<const uint8_t> bytes) override {
        log(fmt::format("write_memory {:04X} {}", address, bytes.size()));
        // Wraps at the top of memory as read_memory does. It fills the plain 64 KiB, not the
        // physical pages that write_bank fills on a fake Next.
        for (size_t i = 0; i < bytes.size(); ++i) access.memory[uint16_t(address + i)] = bytes[i];
    }
    // Goes through set_iff, so the log shows "set_iff true true" and has no entry of its own for
    // this call.
    void set_interrupts_enabled(bool on) override { set_iff(on, on); }
    bool halted() const override { return access.halted(); }
    void set_halted(bool on) override {
        log(fmt::format("set_halted {}", on));
        access.set_reg(debugger::reg::HALT, on);
    }
    void set_iff(bool iff1, bool iff2) override {
        log(fmt::format("set_iff {} {}", iff1, iff2));
        access.set_reg(debugger::reg::IFF1, iff1);
        access.set_reg(debugger::reg::IFF2, iff2);
    }
    uint16_t pc() const override { return access.regs[debugger::reg::PC]; }
    machines::RegisterSnapshot registers() const override {
        namespace reg = debugger::reg;
        const auto& r = access.regs;
        machines::RegisterSnapshot s;
        s.af = r[reg::AF], s.bc = r[reg::BC], s.de = r[reg::DE], s.hl = r[reg::HL];
        s.ix = r[reg::IX], s.iy = r[reg::IY], s.sp = r[reg::SP], s.pc = r[reg::PC];
        s.af_alt = r[reg::AF2], s.bc_alt = r[reg::BC2], s.de_alt = r[reg::DE2], s.hl_alt = r[reg::HL2];
        // These registers share the register file's wider slots, so they are cut down to the
        // snapshot's 8 bits.
        s.i = uint8_t(r[reg::I]), s.r = uint8_t(r[reg::R]), s.im = uint8_t(r[reg::IM]);
        s.iff1 = r[reg::IFF1] != 0, s.iff2 = r[reg::IFF2] != 0;
        return s;
    }
    // Machine::set_register's numbering: PC SP AF BC DE HL IX IY AF' BC' DE' HL' I R IM.
    void set_register(uint8_t index, uint16_t value) override {
        namespace reg = debugger::reg;
        static constexpr debugger::RegisterId ids[15] = {reg::PC,  reg::SP,  reg::AF,  reg::BC,  reg::DE,
                                                         reg::HL,  reg::IX,  reg::IY,  reg::AF2, reg::BC2,
                                                         reg::DE2, reg::HL2, reg::I,   reg::R,   reg::IM};
        // Logged before the range check, so an index of 15 or more leaves an entry but changes no
        // register. Index 5 with 0x4000 logs "set_register 5 4000" and sets HL.
        log(fmt::format("set_register {} {:04X}", index, value));
        if (index < 15) access.set_reg(ids[index], value);
    }
    debugger::BreakpointHit take_break_hit() override {
        const auto hit = pending_hit;
        // Cleared on taking, so one stop is reported once and a later poll gets NO_HIT.
        pending_hit = debugger::NO_HIT;
        return hit;
    }

    // ---- breakpoints and symbols
    Result<uint16_t> add_breakpoint(debugger::BreakpointSpec spec) override {
        log(fmt::format("add_breakpoint {:X}", spec));
        const uint16_t id = next_breakpoint_id++;
        breakpoints[id] = spec;
        return id;
    }
    void remove_breakpoint(uint16_t id) override {
        // An unknown id is logged and otherwise ignored, since erasing a missing key does nothing.
        log(fmt::format("remove_breakpoint {}", id));
        breakpoints.erase(id);
    }
    void set_breakpoints_armed(bool on) override {
        log(fmt::format("set_breakpoints_armed {}", on));
        armed = on;
    }
    std::vector<machines::DisassemblyEntry> disassemble(uint16_t address, size_t count) const override {
        std::vector<machines::DisassemblyEntry> rows;
        for (size_t n = 0; n < count; ++n) {
            auto it = listing.find(address);
            machines::DisassemblyEntry row = it != listing.end() ? it->second : machines::DisassemblyEntry{address, "00", "NOP"};
            // The row takes the address it was looked up by, so a listing entry whose own address
            // was left unset or differs still prints correctly.
            row.address = address;
            // The length comes from the hex text, two digits a byte with a space between: "00" is
            // (2+1)/3 = 1 byte, "3E 05" is 2 and "21 00 40" is 3. A row with empty text would not
            // advance and would repeat until the count runs out. The cast wraps past 0xFFFF.
            address = uint16_t(address + (row.bytes.size() + 1) / 3);
            rows.push_back(std::move(row));
        }
        return rows;
    }
    Status load_symbols(const std::filesystem::path& path) override {
        log(fmt::format("load_symbols {}", path.string()));
        return debugger::load_symbol_file(exports, path);
    }
    Status load_sld(const std::vector<std::filesystem::path>& paths) override {
        log("load_sld");
        auto tables = debugger::load_sld_files(paths);
        // Returning before the assignment keeps the previously loaded tables in use when a file
        // fails to load.
        if (!tables) return tables.error();
        source_map = std::move(*tables);
        // The pointer leads into source_map, which therefore has to stay filled for as long as
        // access or a caller of sld() uses it.
        access.sld_tables = &*source_map;
        return ok();
    }
    const debugger::Symbols* sld() const override { return access.sld_tables; }
    // An empty table is reported as null, so callers see no symbols at all rather than a table
    // with nothing in it.
    const debugger::SymbolExport* symbols() const override { return exports.empty() ? nullptr : &exports; }

    // ---- the call stack, through the traces capability
    machines::DebugTraces* debug_traces() override { return &traces; }
    machines::PagedMemory* paged_memory() override { return next ? &paged : nullptr; }
    machines::NextDevices* next_devices() override { return next ? &devices : nullptr; }

    // ---- the Next's devices, while the fake is a Next
    FakeNextViews next_views;
    machines::DeveloperViews* developer_views() override { return is_next() ? &next_views : nullptr; }
    machines::UartPort* uart_port() override { return is_next() ? &next_views : nullptr; }
    machines::SdCardHost* sd_card_host() override { return is_next() ? &next_views : nullptr; }
    // Follows the model alone, so changing the model back withdraws the views, UART and SD slots
    // at once, while their state is kept in next_views.
    bool is_next() const { return model == machines::MachineKind::SpectrumNext; }

private:
    void log(std::string call) { calls.push_back(std::move(call)); }
};

}  // namespace korvale::debug_service::testing
