#include "machines/machine.hpp"

#include "debugger/condition.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"

namespace korvale::machines {

std::vector<std::string> Machine::tape_extensions() const { return {"tap", "tzx"}; }
std::vector<std::string> Machine::disk_extensions() const { return {}; }

uint32_t Machine::last_step_t_states() const { return 0; }

std::optional<uint8_t> Machine::visible_top_offset() const { return std::nullopt; }
std::vector<spectrum::BorderEvent> Machine::border_changes() const { return {}; }

void Machine::start_wav_sources(const std::filesystem::path&, const WavSourceOptions&) {}
void Machine::set_mix_levels(float, float, float, float) {}

void Machine::set_extended_keys(uint64_t) {}
void Machine::set_joystick2(uint64_t) {}
void Machine::mouse_input(int32_t, int32_t, int32_t, uint8_t) {}
void Machine::set_mouse_enabled(bool) {}
void Machine::set_next_joystick_modes(uint8_t, uint8_t) {}
void Machine::set_kempston_enabled(bool) {}
void Machine::set_joystick_interface(uint8_t) {}
void Machine::set_pad_buttons(uint16_t) {}

Status Machine::load_txi(const std::filesystem::path&) { return Error("this machine cannot load an .txi"); }

nlohmann::ordered_json Machine::debug_state_json() const { return nullptr; }
bool Machine::eval_condition(const debugger::Condition& condition) const {
    const debugger::DebugAccess* access = as_debug_access();
    return access && condition.holds(*access);
}
void Machine::set_io_watch(uint8_t, uint64_t, std::vector<uint16_t>) {}
void Machine::set_max_speed(uint8_t) {}
void Machine::set_mem_wait(bool) {}
void Machine::set_im2_daisy(bool) {}
void Machine::set_rtc_enabled(bool) {}
void Machine::set_video_output(uint8_t) {}
uint8_t Machine::video_output() const { return 2; }
void Machine::attach_uart_bridge(std::unique_ptr<EspEndpoint>) {}
std::vector<std::string> Machine::drain_esxdos_trace() { return {}; }
std::optional<SerialStatus> Machine::serial_status() const { return std::nullopt; }
Result<bool> Machine::open_pc_trace(const std::filesystem::path&) { return false; }
void Machine::set_pc_trace_range(uint32_t, uint32_t) {}
bool Machine::enable_pc_trace() { return false; }
std::vector<IoEvent> Machine::take_io_events() { return {}; }
std::vector<uint16_t> Machine::call_stack() const { return {}; }
bool Machine::in_isr() const { return false; }

std::vector<DriveStatus> Machine::disk_status() const { return {}; }
bool Machine::flip_disk() { return false; }
Status Machine::save_snapshot() { return Error("save_snapshot not implemented for " + name()); }
void Machine::set_disk_write_protect(bool) {}
Status Machine::insert_media(uint8_t, const std::filesystem::path&) {
    return Error("insert_media not implemented for " + name());
}
void Machine::eject_media(uint8_t) {}
Status Machine::attach_sd(uint8_t, const std::filesystem::path&, bool) { return Error("this machine has no SD card"); }
Status Machine::mount_sd(uint8_t, const std::filesystem::path&, bool) {
    return Error("SD mounting not supported by this machine");
}
nlohmann::ordered_json Machine::media_status_json() const {
    nlohmann::ordered_json j;
    j["supported"] = false;
    j["slots"] = nlohmann::ordered_json::array({nullptr, nullptr});
    return j;
}
void Machine::eject_sd(uint8_t) {}
Result<std::string> Machine::place_on_sd(const std::filesystem::path&, const SdPlaceOptions&) {
    return Error("this machine has no SD card");
}
Result<std::string> Machine::run_dot_command(std::string_view) { return Error("this machine has no esxDOS"); }
uint8_t Machine::probe_nextreg_at_pc() { return 255; }
uint8_t Machine::next_machine_type() const { return 255; }
std::optional<uint8_t> Machine::flash_boot_request() const { return std::nullopt; }
Status Machine::reformat_sd(uint8_t) { return Error("this machine has no SD card"); }
std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> Machine::sd_card_info() const { return {}; }
Status Machine::check_sd_image(uint8_t, std::filesystem::path path) {
    path.clear();  // released before the answer, as a card check would
    return Error("this machine has no SD card");
}

bool Machine::set_mmu_slot(uint8_t, uint8_t) { return false; }
bool Machine::write_bank(uint8_t, std::span<const uint8_t>) { return false; }
std::optional<std::vector<uint8_t>> Machine::read_bank(uint8_t) const { return std::nullopt; }
std::vector<uint8_t> Machine::sprite_attributes(uint8_t, uint8_t count) const {
    return std::vector<uint8_t>(size_t(count) * 5, 0);
}
std::vector<uint8_t> Machine::sprite_patterns(uint8_t, uint8_t count) const {
    return std::vector<uint8_t>(size_t(count) * 256, 0);
}
std::vector<uint8_t> Machine::sprite_palette() const { return std::vector<uint8_t>(512, 0); }
uint64_t Machine::sprite_clip_and_control() const { return 0; }
uint8_t Machine::read_port(uint16_t) { return 0xFF; }
void Machine::write_port(uint16_t, uint8_t) {}
void Machine::set_interrupts_enabled(bool) {}
bool Machine::halted() const { return false; }
void Machine::set_halted(bool) {}
void Machine::set_iff(bool, bool) {}
bool Machine::is_ram_address(uint16_t) const { return false; }

std::string Machine::layer_status() const { return {}; }
std::optional<nlohmann::ordered_json> Machine::dev_view_json(std::string_view) const { return std::nullopt; }
std::string Machine::sprite_list_text() const { return {}; }
std::optional<FrameImage> Machine::sprite_sheet_image() const { return std::nullopt; }
std::string Machine::sprite_patterns_view(uint8_t, uint8_t) const { return {}; }
std::string Machine::dma_log_text() const { return {}; }
std::string Machine::copper_text() const { return {}; }
Result<void> Machine::set_layer_enabled(std::string_view, bool) {
    return Error("layer toggles are only available on the Next");
}

std::vector<std::pair<uint8_t, uint16_t>> Machine::watch_entries() const { return {}; }

std::optional<uint16_t> Machine::lookup_symbol(std::string_view name) const {
    if (const debugger::Symbols* tables = sld()) {
        if (const debugger::SymbolInfo* info = tables->lookup(name);
            info && info->kind.type == debugger::SymbolKind::Type::Address)
            return uint16_t(info->kind.address);
    }
    if (const debugger::SymbolExport* store = symbols()) return store->address_of(name);
    return std::nullopt;
}

}  // namespace korvale::machines
