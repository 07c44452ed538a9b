/*
 * Answers the parts of the machine interface that a model may leave out. A forwarding operation
 * asks the matching accessor for a pointer to a capability, passes the call on when it gets one,
 * and otherwise gives a fixed answer, so a model joins in by overriding the accessor instead of
 * the single operations. The base class has no fields: pointers are fetched again on each call,
 * and a setting sent to an absent capability is lost, not kept for later. The free functions near
 * the JSON and overlay code follow the same pattern from outside the class, through the public
 * accessors.
 */
#include "machines/machine.hpp"

#include "debugger/condition.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"
#include "machines/capabilities.hpp"
#include "machines/port_io.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines {

// Defaults for virtuals that a model need not override: tap and tzx tapes, no disks, no border
// events, and picture rows shown once. The three setters that follow discard their argument, so a
// model that leaves them alone behaves the same whatever it is told.
std::vector<std::string> Machine::tape_extensions() const { return {"tap", "tzx"}; }
std::vector<std::string> Machine::disk_extensions() const { return {}; }
std::vector<spectrum::BorderEvent> Machine::border_changes() const { return {}; }
uint32_t Machine::display_row_repeat() const { return 1; }
void Machine::set_kempston_enabled(bool) {}
void Machine::set_joystick_interface(ClassicInterface) {}
void Machine::set_hit_filter(debugger::HitFilter*) {}

// ---- capabilities: none unless the model lends one. The const forms ask the same
// accessor; a model only ever hands back a part of itself.

NextDevices* Machine::next_devices() { return nullptr; }
// A null here is an ordinary answer, meaning that the model lacks the part. Code that uses one of
// these accessors has to test the pointer before going through it.
NextInput* Machine::next_input() { return nullptr; }
UartPort* Machine::uart_port() { return nullptr; }
PagedMemory* Machine::paged_memory() { return nullptr; }
DeveloperViews* Machine::developer_views() { return nullptr; }
PortIo* Machine::port_io() { return nullptr; }
SdCardHost* Machine::sd_card_host() { return nullptr; }
DebugTraces* Machine::debug_traces() { return nullptr; }
DiskDrive* Machine::disk_drive() { return nullptr; }
// The cast selects the non-const virtual overload; without it the const form would call itself
// without end. A model thus overrides one function per capability and both forms agree. The price
// is that the override can run on a machine its caller holds as const, so it should do no more
// than return a pointer. The port capability has no const form, so it can be reached from
// non-const operations alone.
const NextDevices* Machine::next_devices() const { return const_cast<Machine*>(this)->next_devices(); }
const NextInput* Machine::next_input() const { return const_cast<Machine*>(this)->next_input(); }
const UartPort* Machine::uart_port() const { return const_cast<Machine*>(this)->uart_port(); }
const PagedMemory* Machine::paged_memory() const { return const_cast<Machine*>(this)->paged_memory(); }
const DeveloperViews* Machine::developer_views() const { return const_cast<Machine*>(this)->developer_views(); }
const SdCardHost* Machine::sd_card_host() const { return const_cast<Machine*>(this)->sd_card_host(); }
const DebugTraces* Machine::debug_traces() const { return const_cast<Machine*>(this)->debug_traces(); }
const DiskDrive* Machine::disk_drive() const { return const_cast<Machine*>(this)->disk_drive(); }

// ---- the same on every model

bool Machine::eval_condition(const debugger::Condition& condition) const {
    // The null test has to come first, since the condition takes the debugger's view by reference.
    // A model without that view gives false, the same answer as a condition that does not hold.
    const debugger::DebugAccess* access = as_debug_access();
    return access && condition.holds(*access);
}

std::optional<uint16_t> Machine::lookup_symbol(std::string_view name) const {
    // The SLD tables are asked first and win when both sources know the name.
    if (const debugger::Symbols* tables = sld()) {
        // A name found here with a kind other than Address does not end the search: it falls
        // through to the plain store, just as an unknown name does. The cast keeps the low 16
        // bits, so a value of 0x18000 would come back as 0x8000.
        if (const debugger::SymbolInfo* info = tables->lookup(name);
            info && info->kind.type == debugger::SymbolKind::Type::Address)
            return uint16_t(info->kind.address);
    }
    // Once a plain store exists its answer is final, including when it has no such name.
    if (const debugger::SymbolExport* store = symbols()) return store->address_of(name);
    return std::nullopt;
}

// Fails on every model, since it is not virtual and asks no capability; the text carries the
// model's own name.
Status Machine::save_snapshot() { return Error("save_snapshot not implemented for " + name()); }

// ---- NextDevices

uint32_t Machine::last_step_t_states() const {
    const NextDevices* d = next_devices();
    // Zero doubles as the answer for a model without these devices, so a caller cannot tell the
    // two apart from the number.
    return d ? d->last_step_t_states() : 0;
}
std::optional<uint8_t> Machine::visible_top_offset() const {
    const NextDevices* d = next_devices();
    return d ? d->visible_top_offset() : std::nullopt;
}
Status Machine::start_wav_sources(const std::optional<std::filesystem::path>& folder, uint32_t rate) {
    if (NextDevices* d = next_devices()) return d->start_wav_sources(folder, rate);
    // Absence counts as success here, unlike in load_txi: a caller that gets ok cannot conclude
    // that any source was started.
    return ok();
}
void Machine::set_mix_levels(float beeper, float ay, float dac, float master) {
    if (NextDevices* d = next_devices()) d->set_mix_levels(beeper, ay, dac, master);
}
Status Machine::load_txi(const std::filesystem::path& path) {
    if (NextDevices* d = next_devices()) return d->load_txi(path);
    // A file the user asked for cannot be quietly ignored, so absence is reported as an error,
    // whereas the plain setters below just return.
    return Error("this machine cannot load an .txi");
}
void Machine::set_max_speed(uint8_t speed) {
    if (NextDevices* d = next_devices()) d->set_max_speed(speed);
}
void Machine::set_mem_wait(bool on) {
    if (NextDevices* d = next_devices()) d->set_mem_wait(on);
}
void Machine::set_im2_daisy(bool on) {
    if (NextDevices* d = next_devices()) d->set_im2_daisy(on);
}
void Machine::set_rtc_enabled(bool on) {
    if (NextDevices* d = next_devices()) d->set_rtc_enabled(on);
}
void Machine::set_video_output(VideoOutput output) {
    if (NextDevices* d = next_devices()) d->set_video_output(output);
}
VideoOutput Machine::video_output() const {
    const NextDevices* d = next_devices();
    return d ? d->video_output() : VideoOutput::None;
}
std::optional<uint8_t> Machine::scanline_level() const {
    const NextDevices* d = next_devices();
    // Two cases give none: a model without the devices, and one whose devices report no level
    // themselves.
    if (!d) return std::nullopt;
    return d->scanline_level();
}
void Machine::set_scanline_level(uint8_t level) {
    if (NextDevices* d = next_devices()) d->set_scanline_level(level);
}
std::pair<uint8_t, uint8_t> Machine::probe_nextreg_at_pc() {
    NextDevices* d = next_devices();
    // The pair is 255 and 0 without the devices. This goes through the non-const accessor, so it
    // cannot be called on a const machine.
    return d ? d->probe_nextreg_at_pc() : std::pair<uint8_t, uint8_t>{255, 0};
}
uint8_t Machine::next_machine_type() const {
    const NextDevices* d = next_devices();
    return d ? d->next_machine_type() : 255;
}
std::optional<uint8_t> Machine::flash_boot_request() const {
    const NextDevices* d = next_devices();
    return d ? d->flash_boot_request() : std::nullopt;
}

// ---- NextInput

void Machine::set_extended_key_rows(uint64_t rows) {
    // Input for a missing device is dropped, here and in the rest of this group, so the caller can
    // send it without first asking which model is running.
    if (NextInput* i = next_input()) i->set_extended_key_rows(rows);
}
void Machine::set_joystick2(uint64_t flags) {
    if (NextInput* i = next_input()) i->set_joystick2(flags);
}
void Machine::mouse_input(int32_t dx, int32_t dy, int32_t wheel, uint8_t buttons) {
    if (NextInput* i = next_input()) i->mouse_input(dx, dy, wheel, buttons);
}
void Machine::set_mouse_enabled(bool on) {
    if (NextInput* i = next_input()) i->set_mouse_enabled(on);
}
void Machine::set_next_joystick_modes(uint8_t left, uint8_t right) {
    if (NextInput* i = next_input()) i->set_next_joystick_modes(left, right);
}
void Machine::set_extended_key_bits(uint16_t bits) {
    if (NextInput* i = next_input()) i->set_extended_key_bits(bits);
}

// ---- UartPort

void Machine::attach_uart_bridge(std::unique_ptr<EspEndpoint> endpoint) {
    // Ownership leaves the caller either way. With a UART the endpoint moves on into it; without
    // one the parameter still owns it and destroys it as the call ends.
    if (UartPort* u = uart_port()) u->attach_uart_bridge(std::move(endpoint));
}
std::optional<SerialStatus> Machine::serial_status() const {
    const UartPort* u = uart_port();
    return u ? u->serial_status() : std::nullopt;
}
void Machine::inject_serial_fault(const SerialFault& fault) {
    if (UartPort* u = uart_port()) u->inject_serial_fault(fault);
}

// ---- PagedMemory

Status Machine::set_mmu_slot(uint8_t slot, uint8_t page) {
    if (PagedMemory* p = paged_memory()) return p->set_mmu_slot(slot, page);
    return Error("this machine has no memory pages");
}
bool Machine::write_bank(uint8_t page, std::span<const uint8_t> bytes) {
    PagedMemory* p = paged_memory();
    // False has two meanings: no paged memory, or a write that the paged memory turned down.
    // write_bank_at returns a reason instead.
    return p && p->write_bank(page, bytes);
}
Status Machine::write_bank_at(uint8_t page, uint16_t offset, std::span<const uint8_t> bytes) {
    if (PagedMemory* p = paged_memory()) return p->write_bank_at(page, offset, bytes);
    return Error("this machine has no memory pages");
}
std::optional<std::vector<uint8_t>> Machine::read_bank(uint8_t page) const {
    const PagedMemory* p = paged_memory();
    return p ? p->read_bank(page) : std::nullopt;
}
uint8_t Machine::read_port(uint16_t port) {
    // Paged memory takes precedence, and the port capability is asked only when there is none.
    // With neither, the read gives 0xFF.
    if (PagedMemory* p = paged_memory()) return p->read_port(port);
    if (PortIo* io = port_io()) return io->read_port(port);
    return 0xFF;
}
void Machine::write_port(uint16_t port, uint8_t value) {
    // The return matters although nothing is returned: without it a model that lends both
    // capabilities would receive the same write twice. The order matches read_port, so reads and
    // writes of a port reach the same part.
    if (PagedMemory* p = paged_memory()) return p->write_port(port, value);
    if (PortIo* io = port_io()) io->write_port(port, value);
}
bool Machine::is_ram_address(uint16_t address) const {
    const PagedMemory* p = paged_memory();
    // Without paged memory the answer is false for any address, which then says nothing about
    // whether the address holds RAM.
    return p && p->is_ram_address(address);
}
std::optional<uint8_t> Machine::page_at(uint16_t address) const {
    const PagedMemory* p = paged_memory();
    return p ? p->page_at(address) : std::nullopt;
}

// ---- DeveloperViews

std::vector<uint8_t> Machine::sprite_attributes(uint8_t first, uint8_t count) const {
    if (const DeveloperViews* v = developer_views()) return v->sprite_attributes(first, count);
    return std::vector<uint8_t>(size_t(count) * 5, 0);
}
std::vector<uint8_t> Machine::sprite_patterns(uint8_t first, uint8_t count) const {
    if (const DeveloperViews* v = developer_views()) return v->sprite_patterns(first, count);
    // Sized at 256 zero bytes per pattern: a count of 3 gives 768 bytes, and the largest count,
    // 255, gives 65280.
    return std::vector<uint8_t>(size_t(count) * 256, 0);
}
std::vector<uint8_t> Machine::sprite_palette() const {
    if (const DeveloperViews* v = developer_views()) return v->sprite_palette();
    // A fixed 512 zero bytes, since there is no count to scale by.
    return std::vector<uint8_t>(512, 0);
}
uint64_t Machine::sprite_clip_and_control() const {
    const DeveloperViews* v = developer_views();
    return v ? v->sprite_clip_and_control() : 0;
}
std::string Machine::layer_status() const {
    const DeveloperViews* v = developer_views();
    // The text views answer with an empty string rather than a message, so a caller that prints
    // them shows nothing on a model without the views.
    return v ? v->layer_status() : std::string();
}
std::string Machine::sprite_list_text() const {
    const DeveloperViews* v = developer_views();
    return v ? v->sprite_list_text() : std::string();
}
std::optional<FrameImage> Machine::sprite_sheet_image() const {
    const DeveloperViews* v = developer_views();
    return v ? v->sprite_sheet_image() : std::nullopt;
}
std::string Machine::sprite_patterns_view(uint8_t first, uint8_t last) const {
    const DeveloperViews* v = developer_views();
    return v ? v->sprite_patterns_view(first, last) : std::string();
}
std::string Machine::dma_log_text() const {
    const DeveloperViews* v = developer_views();
    return v ? v->dma_log_text() : std::string();
}
std::string Machine::copper_text() const {
    const DeveloperViews* v = developer_views();
    return v ? v->copper_text() : std::string();
}
Result<void> Machine::set_layer_enabled(std::string_view layer, bool on) {
    if (DeveloperViews* v = developer_views()) return v->set_layer_enabled(layer, on);
    return Error("layer toggles are only available on the Next");
}

// The null pointer converts to a JSON null, not to an empty object, so a reader has to check for
// null before looking up keys.
nlohmann::ordered_json Machine::model_state_json() const { return nullptr; }

nlohmann::ordered_json debug_state_json(const Machine& machine) {
    // The developer views come first; model_state_json() is consulted only without them. A model
    // that lends the views therefore never has its own override used here.
    const DeveloperViews* v = machine.developer_views();
    return v ? v->debug_state_json() : machine.model_state_json();
}
std::optional<nlohmann::ordered_json> dev_view_json(const Machine& machine, std::string_view view) {
    if (const DeveloperViews* v = machine.developer_views()) return v->dev_view_json(view);
    // Without the views just one view name, "overlays", gets an answer. Any other gives none,
    // which is distinct from a document full of nulls.
    if (view != "overlays") return std::nullopt;
    nlohmann::ordered_json j;
    j["machine"] = std::string(machine_id(machine.kind()));
    j["banks"] = nlohmann::ordered_json::array();
    // Eight null entries keep the array at a fixed length, so a reader can index banks 0 to 7 and
    // find null instead of running off the end. The ordered type writes the keys in the order they
    // are added: machine, banks, next.
    for (int i = 0; i < 8; ++i) j["banks"].push_back(nullptr);
    j["next"] = nullptr;
    return j;
}

// ---- SdCardHost

Status Machine::attach_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) {
    if (SdCardHost* sd = sd_card_host()) return sd->attach_sd(slot, path, read_only);
    return Error("this machine has no SD card");
}
Status Machine::mount_sd(uint8_t slot, const std::filesystem::path& path, bool read_only) {
    if (SdCardHost* sd = sd_card_host()) return sd->mount_sd(slot, path, read_only);
    // The text differs from attach_sd's for the same cause, so a caller should not match on
    // wording to detect a missing card host.
    return Error("SD mounting not supported by this machine");
}
void Machine::eject_sd(uint8_t slot) {
    if (SdCardHost* sd = sd_card_host()) sd->eject_sd(slot);
}
Result<std::string> Machine::place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions& options) {
    if (SdCardHost* sd = sd_card_host()) return sd->place_on_sd(host_path, options);
    return Error("this machine has no SD card");
}
Status Machine::run_dot_command(std::string_view directory, std::string_view command_line) {
    if (SdCardHost* sd = sd_card_host()) return sd->run_dot_command(directory, command_line);
    return Error("this machine has no esxDOS");
}
Status Machine::reformat_sd(uint8_t slot) {
    if (SdCardHost* sd = sd_card_host()) return sd->reformat_sd(slot);
    return Error("this machine has no SD card");
}
std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> Machine::sd_card_info() const {
    const SdCardHost* sd = sd_card_host();
    // The braces build a pair of two empty optionals, one per slot.
    return sd ? sd->sd_card_info() : std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>>{};
}
Status Machine::check_sd_image(uint8_t slot, std::filesystem::path path) {
    // The path is moved from only on this branch, which returns straight away; the code after it
    // still has the path intact.
    if (SdCardHost* sd = sd_card_host()) return sd->check_sd_image(slot, std::move(path));
    path.clear();  // released before the answer, as a card check would
    return Error("this machine has no SD card");
}
Status Machine::insert_sd_bytes(uint8_t slot, std::vector<uint8_t> bytes) {
    // Moved on so that a whole card image need not be copied on its way to the host.
    if (SdCardHost* sd = sd_card_host()) return sd->insert_sd_bytes(slot, std::move(bytes));
    return Error("this machine has no SD card");
}

nlohmann::ordered_json media_status_json(const Machine& machine) {
    if (const SdCardHost* sd = machine.sd_card_host()) return sd->media_status_json();
    nlohmann::ordered_json j;
    j["supported"] = false;
    // Calling array() explicitly fixes the type as a list of two nulls, matching the two slots
    // that sd_card_info() reports.
    j["slots"] = nlohmann::ordered_json::array({nullptr, nullptr});
    return j;
}

std::optional<SerialFaultCounters> serial_fault_counters(const Machine& machine) {
    const UartPort* u = machine.uart_port();
    // The explicit wrap gives both arms of the conditional a common type; bare counters and
    // nullopt have none.
    return u ? std::optional(u->serial_fault_counters()) : std::nullopt;
}
std::string set_layer_state(Machine& machine, std::optional<std::string_view> layer, std::optional<bool> on) {
    if (DeveloperViews* v = machine.developer_views()) return v->set_layer_state(layer, on);
    // The same wording as in set_layer_enabled, but returned as ordinary text: the type does not
    // mark it as a failure. With the views present, both optionals are passed on as they came,
    // including when empty.
    return "layer toggles are only available on the Next";
}
std::string overlays_text(const Machine& machine) {
    const DeveloperViews* v = machine.developer_views();
    return v ? v->overlays_text() : std::string();
}
FrameImage bank_frame_image(const Machine& machine, uint8_t page) {
    const DeveloperViews* v = machine.developer_views();
    // Without the views the page number is ignored and the machine's current picture is returned,
    // so the caller still gets an image to show.
    return v ? v->bank_frame_image(page) : machine.frame_image();
}

// ---- DebugTraces

void Machine::set_io_watch(HookMask mask, uint64_t mem_watch, IoWatch ports) {
    // The base stores neither the mask nor the ports when there are no traces. A model that
    // records events by itself has to override this and take_io_events() together, or the watch
    // would be set in one place and read from another.
    if (DebugTraces* t = debug_traces()) t->set_io_watch(mask, mem_watch, std::move(ports));
}
std::vector<ScriptEvent> Machine::take_io_events() {
    DebugTraces* t = debug_traces();
    return t ? t->take_io_events() : std::vector<ScriptEvent>{};
}
std::vector<std::string> Machine::drain_esxdos_trace() {
    DebugTraces* t = debug_traces();
    return t ? t->drain_esxdos_trace() : std::vector<std::string>{};
}
bool Machine::enable_esxdos_trace() {
    DebugTraces* t = debug_traces();
    return t && t->enable_esxdos_trace();
}
Result<bool> Machine::open_pc_trace(const std::filesystem::path& path) {
    if (DebugTraces* t = debug_traces()) return t->open_pc_trace(path);
    // This is a successful result that holds false, not an error. A caller has to check both:
    // whether the call failed, and then whether a trace was opened.
    return false;
}
void Machine::set_pc_trace_range(uint32_t first_frame, uint32_t last_frame) {
    if (DebugTraces* t = debug_traces()) t->set_pc_trace_range(first_frame, last_frame);
}
bool Machine::enable_pc_trace() {
    DebugTraces* t = debug_traces();
    // False means either that there are no traces or that they declined; the two are not told
    // apart.
    return t && t->enable_pc_trace();
}
std::vector<uint16_t> Machine::call_stack() const {
    const DebugTraces* t = debug_traces();
    return t ? t->call_stack() : std::vector<uint16_t>{};
}
bool Machine::in_isr() const {
    const DebugTraces* t = debug_traces();
    // A model without traces reports false even while its processor is in an interrupt routine, so
    // false is no proof that it is outside one.
    return t && t->in_isr();
}
std::vector<std::pair<uint8_t, uint16_t>> Machine::watch_entries() const {
    const DebugTraces* t = debug_traces();
    return t ? t->watch_entries() : std::vector<std::pair<uint8_t, uint16_t>>{};
}

// ---- DiskDrive

std::vector<DriveStatus> Machine::disk_status() const {
    const DiskDrive* d = disk_drive();
    return d ? d->disk_status() : std::vector<DriveStatus>{};
}
bool Machine::flip_disk() {
    DiskDrive* d = disk_drive();
    // True needs both a drive and its own report of success.
    return d && d->flip_disk();
}
void Machine::set_disk_write_protect(bool on) {
    if (DiskDrive* d = disk_drive()) d->set_disk_write_protect(on);
}
Status Machine::insert_media(uint8_t slot, const std::filesystem::path& path) {
    if (DiskDrive* d = disk_drive()) return d->insert_media(slot, path);
    // Unlike the SD card errors, this one names the model, through the virtual name().
    return Error("insert_media not implemented for " + name());
}
void Machine::eject_media(uint8_t slot) {
    if (DiskDrive* d = disk_drive()) d->eject_media(slot);
}
Status Machine::write_back_disk() {
    if (DiskDrive* d = disk_drive()) return d->write_back_disk();
    // No drive means nothing can be pending, so a caller can run this at the end on any model
    // without a special case.
    return ok();
}
std::optional<Error> Machine::disk_write_back_failure() const {
    const DiskDrive* d = disk_drive();
    // None on a model without a drive, in keeping with the ok from write_back_disk().
    return d ? d->disk_write_back_failure() : std::nullopt;
}

}  // namespace korvale::machines
