/*
 * Turns a Config into titled pages of typed entries and writes edited entries back into it. One
 * constant table drives both directions: the model builder walks its rows in order, and an edit
 * looks up its row by field number, with the row's kind choosing the reader or writer. Toggles,
 * paths and volume levels are reached through templates that return a reference, so reading and
 * writing share one mapping. A saved edit is applied twice, first to the caller's Config and then
 * to the copy handed over by the store update, before the result is mirrored into the shared UI
 * record under its lock.
 */
#include "frontend/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "base/log.hpp"
#include "frontend/commands.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/listings.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::settings";

using F = SettingField;
// The order must match the alternatives of SettingValue::Value, because apply_setting compares the
// variant's index with the number of the kind.
enum class Kind : uint8_t { Toggle, Choice, Number, Path };

// The position is cast to and from MachineKind, so the order must follow that enum's numbering.
constexpr std::string_view kMachineOptions[] = {"16K Spectrum", "48K Spectrum", "128K Spectrum",
                                                "Spectrum +2A", "Spectrum +3", "ZX Spectrum Next"};
// The stored scale is the position plus one: "×3" at index 2 is kept as 3.
constexpr std::string_view kScaleOptions[] = {"×1", "×2", "×3", "×4"};
// The position itself is stored. choice_index caps what it reads at 3, the last index here, so the
// two change together.
constexpr std::string_view kScanlineOptions[] = {"Off", "50%", "25%", "12.5%"};
constexpr std::string_view kVideoOptions[] = {"VGA", "HDMI"};
// Built at compile time from next_joystick_modes, so a label and the key store_choice writes for
// it come from the same row.
constexpr std::array<std::string_view, next_joystick_modes.size()> kJoystickOptions = [] {
    std::array<std::string_view, next_joystick_modes.size()> labels{};
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = next_joystick_modes[i].label;
    return labels;
}();
constexpr std::string_view kInterfaceOptions[] = {"None", "Sinclair 1", "Sinclair 2", "Cursor"};
// Runs parallel to kInterfaceOptions: the index picked from the labels selects the stored text
// here, so both lists need the same order and length.
constexpr std::string_view kInterfaceNames[] = {"none", "sinclair1", "sinclair2", "cursor"};
// These texts serve both as labels and as the stored values, so rewording one changes what is
// written to the configuration.
constexpr std::string_view kProtocolOptions[] = {"none", "dzrp", "hdp", "both"};
// The first option stands for an unset limit, which shifts the rest by one: "3.5 MHz" at index 1
// is stored as 0, "28 MHz" at index 4 as 3.
constexpr std::string_view kSpeedOptions[] = {"Uncapped", "3.5 MHz", "7 MHz", "14 MHz", "28 MHz"};
constexpr std::string_view kIntervalOptions[] = {"Daily", "Weekly", "Monthly"};
constexpr std::string_view kIntervalNames[] = {"daily", "weekly", "monthly"};

// The lower bound doubles as silence: a level of zero reads as -48, and -48 is written back as
// zero.
constexpr int32_t kMinDb = -48, kMaxDb = 12;

// One entry as the pages show it, in page order.
struct FieldInfo {
    SettingField field;
    std::string_view page;
    std::string_view label;
    std::optional<std::string_view> help;
    Kind kind;
    // A Choice row needs at least one option, since apply_setting takes the size minus one as its
    // last valid index, and an unsigned zero would wrap.
    std::span<const std::string_view> options = {};
};

constexpr std::optional<std::string_view> kNoHelp = std::nullopt;

// The row order is the display order and also the lookup index. A new field therefore needs a row
// at its enum position, a raised kSettingFieldCount and a name in setting_field_name.
constexpr FieldInfo kFields[] = {
    {F::RomsDir, "General", "ROM directory", kNoHelp, Kind::Path},
    {F::DefaultMachine, "General", "Default machine", kNoHelp, Kind::Choice, kMachineOptions},
    {F::Sd0, "Media", "SD card slot 0", "Changing a card resets the machine.", Kind::Path},
    {F::Sd0ReadOnly, "Media", "Slot 0 read-only", kNoHelp, Kind::Toggle},
    {F::Sd1, "Media", "SD card slot 1", kNoHelp, Kind::Path},
    {F::Sd1ReadOnly, "Media", "Slot 1 read-only", kNoHelp, Kind::Toggle},
    {F::Scale, "Display", "Window scale", kNoHelp, Kind::Choice, kScaleOptions},
    {F::Scanlines, "Display", "Scanlines", kNoHelp, Kind::Choice, kScanlineOptions},
    {F::VideoOutput, "Display", "Video output", "The Next's connector. HDMI shows VGA in video timings 2 to 6.",
     Kind::Choice, kVideoOptions},
    {F::MaintainAspect, "Display", "Maintain aspect ratio", kNoHelp, Kind::Toggle},
    {F::ShowToolbar, "Display", "Show toolbar", kNoHelp, Kind::Toggle},
    {F::ShowStatusBar, "Display", "Show status bar", kNoHelp, Kind::Toggle},
    {F::AutohideStatusBar, "Display", "Hide the status bar in full screen", kNoHelp, Kind::Toggle},
    {F::StartFullscreen, "Display", "Start full screen", kNoHelp, Kind::Toggle},
    {F::MouseEnabled, "Input", "Emulate the Kempston mouse", kNoHelp, Kind::Toggle},
    {F::NextJoyLeft, "Input", "Next joystick — left", kNoHelp, Kind::Choice, kJoystickOptions},
    {F::NextJoyRight, "Input", "Next joystick — right", kNoHelp, Kind::Choice, kJoystickOptions},
    {F::ClassicKempston, "Input", "Kempston interface (classic)", kNoHelp, Kind::Toggle},
    {F::ClassicInterface, "Input", "Classic joystick interface", kNoHelp, Kind::Choice, kInterfaceOptions},
    {F::VolumeMaster, "Audio", "Master", kNoHelp, Kind::Number},
    {F::VolumeDac, "Audio", "DAC", kNoHelp, Kind::Number},
    {F::VolumeAy, "Audio", "AY", kNoHelp, Kind::Number},
    {F::VolumeBeeper, "Audio", "Beeper", kNoHelp, Kind::Number},
    {F::DebugProtocol, "Debug", "Debug server",
     "The debug servers accept any client without authentication, on every interface they listen on.", Kind::Choice,
     kProtocolOptions},
    {F::HdpPort, "Debug", "HDP port", kNoHelp, Kind::Number},
    {F::MaxSpeed, "Advanced", "Maximum CPU speed", kNoHelp, Kind::Choice, kSpeedOptions},
    {F::MemWait, "Advanced", "28 MHz memory wait", kNoHelp, Kind::Toggle},
    {F::Im2Daisy, "Advanced", "IM2 hardware daisy chain", kNoHelp, Kind::Toggle},
    {F::Rtc, "Advanced", "Real-time clock fitted", "These take effect the next time the machine starts.", Kind::Toggle},
    {F::UpdateCheck, "Updates", "Check for new versions", kNoHelp, Kind::Toggle},
    {F::UpdateInterval, "Updates", "Check frequency", kNoHelp, Kind::Choice, kIntervalOptions},
};
static_assert(std::size(kFields) == kSettingFieldCount);

// The size check alone would accept two swapped rows, and info() would then return the wrong kind
// and options for both.
constexpr bool fields_in_enum_order() {
    for (size_t i = 0; i < std::size(kFields); ++i)
        if (size_t(kFields[i].field) != i) return false;
    return true;
}
static_assert(fields_in_enum_order(), "the pages list the fields in their numbered order");

// A number beyond the table gives the first row, so the returned reference stays within the array.
const FieldInfo& info(SettingField f) { return kFields[size_t(f) < std::size(kFields) ? size_t(f) : 0]; }

// The key behind a field, for reading (a const Config) and writing alike.
template <class C>
auto& toggle_of(C& c, SettingField f) {
    // The return type is deduced as a single reference type, so each key returned here must have
    // the same type. Constness follows the argument, which lets value_of read through the same
    // function that apply_setting writes through.
    switch (f) {
        case F::Sd0ReadOnly: return c.paths.sd0_read_only;
        case F::Sd1ReadOnly: return c.paths.sd1_read_only;
        case F::MaintainAspect: return c.view.maintain_aspect;
        case F::ShowToolbar: return c.view.show_toolbar;
        case F::ShowStatusBar: return c.view.show_statusbar;
        case F::AutohideStatusBar: return c.view.autohide_statusbar;
        case F::StartFullscreen: return c.view.fullscreen;
        case F::MouseEnabled: return c.input.mouse_enabled;
        case F::ClassicKempston: return c.input.classic_kempston_enabled;
        case F::MemWait: return c.emulation.mem_wait;
        case F::Im2Daisy: return c.emulation.im2_daisy;
        case F::Rtc: return c.emulation.rtc;
        default: break;
    }
    // UpdateCheck has no case of its own and arrives here. A new toggle without a case would
    // silently edit this key too.
    return c.update.check_enabled;
}

template <class C>
auto& path_of(C& c, SettingField f) {
    if (f == F::Sd0) return c.paths.sd0;
    if (f == F::Sd1) return c.paths.sd1;
    // RomsDir is the remaining path field and is reached by falling through, as VolumeMaster is in
    // level_of.
    return c.roms_dir;
}

template <class C>
auto& level_of(C& c, SettingField f) {
    if (f == F::VolumeDac) return c.audio.dac;
    if (f == F::VolumeAy) return c.audio.ay;
    if (f == F::VolumeBeeper) return c.audio.beeper;
    return c.audio.master;
}

template <size_t N>
size_t index_of(const std::string_view (&names)[N], std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == text) return i;
    // Unknown text shows as the first option: an unrecognised interval appears as "Daily". The
    // stored text stays as it is until the entry is edited.
    return 0;
}

// The selected option as the configuration gives it. Texts compare exactly, except the
// default machine, which start-up reads leniently and so must the page.
size_t choice_index(const Config& c, SettingField f) {
    switch (f) {
        case F::DefaultMachine:
            // Text that names no machine shows as the 48K Spectrum.
            return size_t(machines::parse_machine_text(c.default_machine).value_or(MachineKind::Spectrum48K));
        // Zero is handled first because subtracting one from an unsigned zero would wrap. A scale
        // of 7 is capped to 4 and selects index 3, "×4".
        case F::Scale: return c.view.scale == 0 ? 0 : std::min<size_t>(c.view.scale, 4) - 1;
        case F::Scanlines: return std::min<size_t>(c.view.scanlines, 3);
        case F::VideoOutput: return c.view.video_output == VideoOutput::Hdmi ? 1 : 0;
        case F::NextJoyLeft: return joystick_mode_from_name(c.input.next_joy_left);
        case F::NextJoyRight: return joystick_mode_from_name(c.input.next_joy_right);
        case F::ClassicInterface: return size_t(classic_interface_from_name(c.input.classic_interface));
        case F::DebugProtocol: return index_of(kProtocolOptions, c.debug.protocol);
        case F::MaxSpeed:
            if (!c.emulation.max_speed) return 0;
            // A limit of 2 selects index 3, "14 MHz"; 3 and anything higher select index 4, "28
            // MHz".
            return *c.emulation.max_speed < 3 ? *c.emulation.max_speed + 1 : 4;
        case F::UpdateInterval: return index_of(kIntervalNames, c.update.interval);
        default: break;
    }
    return 0;
}

// `index` is already within the options.
void store_choice(Config& c, SettingField f, size_t index) {
    // The inverse of choice_index for values in range. Values it had to cap or replace for display
    // are normalised once stored: a scale of 7 shown as "×4" becomes 4.
    switch (f) {
        case F::DefaultMachine: c.default_machine = std::string(machines::machine_id(MachineKind(index))); break;
        case F::Scale: c.view.scale = uint8_t(index + 1); break;
        case F::Scanlines: c.view.scanlines = uint8_t(index); break;
        case F::VideoOutput: c.view.video_output = index == 0 ? VideoOutput::Vga : VideoOutput::Hdmi; break;
        case F::NextJoyLeft: c.input.next_joy_left = std::string(next_joystick_modes[index].key); break;
        case F::NextJoyRight: c.input.next_joy_right = std::string(next_joystick_modes[index].key); break;
        case F::ClassicInterface: c.input.classic_interface = std::string(kInterfaceNames[index]); break;
        case F::DebugProtocol: c.debug.protocol = std::string(kProtocolOptions[index]); break;
        case F::MaxSpeed:
            c.emulation.max_speed = index == 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(index - 1));
            break;
        case F::UpdateInterval: c.update.interval = std::string(kIntervalNames[index]); break;
        default: break;
    }
}

SettingValue::Number number_of(const Config& c, SettingField f) {
    // The port is shown as stored, without clamping, so a configured 0 appears as 0 although the
    // minimum is 1.
    if (f == F::HdpPort) return {c.debug.hdp_port, 1, 65535, ""};
    return {level_to_db(level_of(c, f)), kMinDb, kMaxDb, "dB"};
}

void store_number(Config& c, SettingField f, int32_t value) {
    if (f == F::HdpPort) {
        // Clamping comes before narrowing to 16 bits: 70000 becomes 65535 here, where a bare cast
        // would wrap it to 4464.
        c.debug.hdp_port = uint16_t(std::clamp(value, 1, 65535));
        return;
    }
    // A level past the range would be a gain nobody could set from the page.
    level_of(c, f) = db_to_level(std::clamp(value, kMinDb, kMaxDb));
}

SettingValue value_of(const Config& c, const FieldInfo& fi) {
    switch (fi.kind) {
        case Kind::Toggle: return {SettingValue::Toggle{toggle_of(c, fi.field)}};
        case Kind::Choice:
            // The list copies the string views, not their characters, which stay in the constant
            // tables.
            return {SettingValue::Choice{{fi.options.begin(), fi.options.end()}, choice_index(c, fi.field)}};
        case Kind::Number: return {number_of(c, fi.field)};
        case Kind::Path:
            // The ROM directory is a folder, so it gets an empty filter.
            return {SettingValue::Path{path_of(c, fi.field), fi.field == F::RomsDir ? "" : kSdCardFilter}};
    }
    return {SettingValue::Toggle{}};
}

// Quotes and backslashes gain a backslash, so a\b prints as "a\\b". Other characters, line breaks
// included, pass through unchanged.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '"';
    return out;
}

}  // namespace

std::string_view setting_field_name(SettingField field) {
    // Listed in enum order. The assertion below checks the number of names but would not notice
    // two in the wrong places.
    constexpr std::string_view names[] = {
        "RomsDir",      "DefaultMachine",  "Sd0",          "Sd0ReadOnly",    "Sd1",
        "Sd1ReadOnly",  "Scale",           "Scanlines",    "VideoOutput",    "MaintainAspect",
        "ShowToolbar",  "ShowStatusBar",   "AutohideStatusBar", "StartFullscreen", "MouseEnabled",
        "NextJoyLeft",  "NextJoyRight",    "ClassicKempston", "ClassicInterface", "VolumeMaster",
        "VolumeDac",    "VolumeAy",        "VolumeBeeper", "DebugProtocol",  "HdpPort",
        "MaxSpeed",     "MemWait",         "Im2Daisy",     "Rtc",            "UpdateCheck",
        "UpdateInterval",
    };
    static_assert(std::size(names) == kSettingFieldCount);
    return size_t(field) < std::size(names) ? names[size_t(field)] : std::string_view("?");
}

std::string describe_setting_value(const SettingValue& value) {
    // Has one overload for each alternative of the variant; std::visit does not compile if one is
    // missing.
    struct Describe {
        std::string operator()(const SettingValue::Toggle& t) const { return fmt::format("Toggle({})", t.on); }
        std::string operator()(const SettingValue::Choice& c) const {
            std::string options;
            for (const auto& o : c.options) options += (options.empty() ? "" : ", ") + debug_quoted(o);
            return fmt::format("Choice {{ options: [{}], selected: {} }}", options, c.selected);
        }
        std::string operator()(const SettingValue::Number& n) const {
            return fmt::format("Number {{ value: {}, min: {}, max: {}, unit: {} }}", n.value, n.min, n.max,
                               debug_quoted(n.unit));
        }
        std::string operator()(const SettingValue::Path& p) const {
            const std::string path = p.value ? fmt::format("Some({})", debug_quoted(p.value->string())) : "None";
            return fmt::format("Path {{ value: {}, wildcard: {} }}", path, debug_quoted(p.wildcard));
        }
    };
    return std::visit(Describe{}, value.value);
}

int32_t level_to_db(float level) {
    // Zero and negative levels have no usable logarithm, so they are taken as silence before it is
    // computed.
    if (level <= 0) return kMinDb;
    // A level of 1.0 gives 0 dB, and 0.5 gives about -6.02, rounded to -6.
    const double db = std::round(20.0 * std::log10(double(level)));
    // A NaN level passes the test above, since comparisons with NaN are false. It must be caught
    // before the integer cast, because clamping would let it through and the conversion would be
    // undefined.
    if (std::isnan(db)) return 0;
    return int32_t(std::clamp(db, double(kMinDb), double(kMaxDb)));
}

// For whole decibels, below -47 means -48 or less. The quietest audible step, -47, gives about
// 0.0045, while 6 gives about 1.995, which level_to_db turns back into 6.
float db_to_level(int32_t db) { return db < -47 ? 0.0f : float(std::pow(10.0, db / 20.0)); }

std::vector<SettingsPage> build_preferences_model(const Config& config) {
    std::vector<SettingsPage> pages;
    for (const FieldInfo& fi : kFields) {
        // A page starts where the title differs from the previous row's, so a page's rows must be
        // adjacent in the table or its title would appear twice.
        if (pages.empty() || pages.back().title != fi.page) pages.push_back({fi.page, {}});
        pages.back().entries.push_back({fi.field, fi.label, fi.help, value_of(config, fi)});
    }
    return pages;
}

SdSlotsChanged apply_setting(Config& config, SettingField field, const SettingValue& value) {
    const FieldInfo& fi = info(field);
    // This test must precede the switch, whose std::get calls throw on a mismatched alternative.
    if (value.value.index() != size_t(fi.kind)) {
        logging::warn(kTarget, "settings: {} was given a {}", setting_field_name(field), describe_setting_value(value));
        return {};
    }
    switch (fi.kind) {
        case Kind::Toggle: toggle_of(config, field) = std::get<SettingValue::Toggle>(value.value).on; break;
        case Kind::Choice: {
            const size_t selected = std::get<SettingValue::Choice>(value.value).selected;
            // Selecting 9 among the four scales stores index 3, "×4". store_choice relies on this
            // bound when it indexes its tables.
            store_choice(config, field, std::min(selected, fi.options.size() - 1));
            break;
        }
        case Kind::Number: store_number(config, field, std::get<SettingValue::Number>(value.value).value); break;
        case Kind::Path: {
            const auto& path = std::get<SettingValue::Path>(value.value).value;
            // An empty path names no file: it is the same as none.
            path_of(config, field) = path && !path->empty() ? path : std::nullopt;
            break;
        }
    }
    // The flags follow from the field edited, without comparing old and new values, so setting a
    // card to the path it already has still marks its slot.
    SdSlotsChanged changed{};
    if (field == F::Sd0 || field == F::Sd0ReadOnly) changed[0] = true;
    if (field == F::Sd1 || field == F::Sd1ReadOnly) changed[1] = true;
    return changed;
}

Status apply_and_save_setting(Config& config, SettingField field, const SettingValue& value,
                              platform::ConfigStore& store, const UiSharedHandle& ui, SdSlotsChanged* touched) {
    // Must be read before the edit, since apply_setting may change the emulation keys it is
    // computed from.
    const uint8_t board_before = next_board_code(config.emulation);
    SdSlotsChanged slots = apply_setting(config, field, value);
    if (touched) {
        // Flags accumulate over successive calls and are not cleared here. If an earlier edit
        // marked slot 0 and this one marks slot 1, both are mirrored.
        for (size_t k = 0; k < slots.size(); ++k) (*touched)[k] = (*touched)[k] || slots[k];
        slots = *touched;
    }
    // Only this edit goes into the file, over what it holds now: a worker's change made
    // since the window read its copy is kept, and is what the window shows and mirrors.
    std::optional<Config> written;
    const Status saved = update_config(store, [&](Config& file) {
        // The returned slots are ignored, because the same field already gave them for the
        // caller's copy.
        apply_setting(file, field, value);
        written = file;
    });
    // Both conditions matter: a filled copy shows that the callback ran, while the status shows
    // that the update succeeded. On failure the edit made above stays in config.
    if (saved && written) config = std::move(*written);
    auto locked = ui.lock();
    mirror_settings(*locked, config, MirrorScope{slots, board_before});
    return saved;
}

}  // namespace korvale::frontend
