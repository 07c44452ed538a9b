/*
 * Carries settings between the configuration file, the dialog's controls and the running program.
 * One constant table gives the pages and rows, and the start values come from the settings model,
 * with the machine, protocol and interval choices then replaced by the dialog's own. Choices
 * travel as list indexes, so the label lists, the fallback indexes and the code that turns an
 * index back into a setting must agree on order. On OK, refused cards are put back first, then the
 * edits are compared and written inside one callback on the freshly read file, and last the result
 * is mirrored under the shared record's lock. Cancel only asks for the opening sound levels again.
 */
#include "desktop/preferences_values.hpp"

#include <map>

#include "base/log.hpp"
#include "frontend/config_update.hpp"
#include "frontend/file_choice.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::desktop {
namespace {

using frontend::SettingField;
using frontend::SettingValue;
using F = SettingField;
using C = PreferenceControl;

constexpr std::string_view kTarget = "desktop::preferences";

// Table order is notebook order, and the rows of one page must stay together, because titles are
// collected by comparing neighbours. The two rows without a field keep their values outside the
// settings vector, in the board and controller members.
constexpr PreferenceRow kRows[] = {
    {"General", "ROM directory", C::Folder, F::RomsDir},
    {"General", "Default machine", C::Choice, F::DefaultMachine},
    {"General", "Next board", C::Choice, std::nullopt},
    {"Media", "SD card slot 0", C::CardFile, F::Sd0},
    {"Media", "Read-only (slot 0)", C::Check, F::Sd0ReadOnly},
    {"Media", "SD card slot 1", C::CardFile, F::Sd1},
    {"Media", "Read-only (slot 1)", C::Check, F::Sd1ReadOnly},
    {"Display", "Window scale", C::Choice, F::Scale},
    {"Display", "Scanlines", C::Choice, F::Scanlines},
    {"Display", "Video output", C::Choice, F::VideoOutput},
    {"Display", "Maintain aspect ratio", C::Check, F::MaintainAspect},
    {"Display", "Show toolbar", C::Check, F::ShowToolbar},
    {"Display", "Show status bar", C::Check, F::ShowStatusBar},
    {"Display", "Hide the status bar in full screen", C::Check, F::AutohideStatusBar},
    {"Display", "Start full-screen", C::Check, F::StartFullscreen},
    {"Input", "Enable mouse (Kempston mouse — Next)", C::Check, F::MouseEnabled},
    {"Input", "Next joystick — left port", C::Choice, F::NextJoyLeft},
    {"Input", "Next joystick — right port", C::Choice, F::NextJoyRight},
    {"Input", "Kempston interface (classic — port $1F add-on)", C::Check, F::ClassicKempston},
    {"Input", "Classic joystick interface", C::Choice, F::ClassicInterface},
    {"Controller", "", C::Controller, std::nullopt},
    {"Audio", "Master volume (dB)", C::Slider, F::VolumeMaster},
    {"Audio", "DAC volume (dB)", C::Slider, F::VolumeDac},
    {"Audio", "AY volume (dB)", C::Slider, F::VolumeAy},
    {"Audio", "Beeper volume (dB)", C::Slider, F::VolumeBeeper},
    {"Debug", "Debug protocol", C::Choice, F::DebugProtocol},
    {"Debug", "HDP port", C::Port, F::HdpPort},
    {"Advanced", "Maximum CPU speed", C::Choice, F::MaxSpeed},
    {"Advanced", "28 MHz memory wait (matches the FPGA)", C::Check, F::MemWait},
    {"Advanced", "IM2 hardware daisy-chain vector (faithful)", C::Check, F::Im2Daisy},
    {"Advanced", "Real-time clock fitted", C::Check, F::Rtc},
    {"Updates", "Check for new versions on startup", C::Check, F::UpdateCheck},
    {"Updates", "Check frequency", C::Choice, F::UpdateInterval},
};

// Label i is the name of identity i, so a list index is also the number of a MachineKind;
// preference_values relies on that when it casts the parsed kind to an index.
constexpr std::array<std::string_view, machines::kMachineKindCount> kMachineLabels = [] {
    std::array<std::string_view, machines::kMachineKindCount> labels{};
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = machines::kMachineIdentities[i].name;
    return labels;
}();
// The position is the board code: preference_values takes the index from next_board_code, and
// write_preference_values switches on the same numbers. Reordering the labels alone would store
// another board than the one shown.
constexpr std::string_view kBoardLabels[] = {"KS1 (issue 2), 1 MB", "KS1 (issue 2), 2 MB", "KS2 (issue 4)",
                                             "KS3 (issue 5)"};
// The labels are the stored texts themselves.
constexpr std::string_view kProtocolLabels[] = {"none", "hdp", "dzrp", "both"};
constexpr size_t kBoardFallback = 3;          // KS3
constexpr size_t kProtocolFallback = 1;       // hdp
constexpr size_t kIntervalFallback = 1;       // weekly
constexpr size_t kMachineFallback = size_t(machines::MachineKind::SpectrumNext);

// The model's own option lists, for the choices whose lists and fallbacks the dialog shares.
const std::map<SettingField, std::vector<std::string_view>>& model_options() {
    // Built once, on first use, from a default configuration, and kept until the program ends.
    // choice_labels hands out spans into these vectors, so the map must not be rebuilt or changed
    // later.
    static const auto options = [] {
        std::map<SettingField, std::vector<std::string_view>> all;
        for (const auto& page : frontend::build_preferences_model(frontend::Config{}))
            for (const auto& entry : page.entries)
                if (const auto* choice = std::get_if<SettingValue::Choice>(&entry.value.value))
                    all[entry.field] = choice->options;
        return all;
    }();
    return options;
}

// Where a choice goes when it has no selection on OK.
size_t fallback_of(SettingField f) {
    switch (f) {
        case F::DefaultMachine: return kMachineFallback;
        case F::Scale: return 1;  // ×2
        case F::DebugProtocol: return kProtocolFallback;
        case F::UpdateInterval: return kIntervalFallback;
        // Every other choice falls back to the first entry of its list.
        default: break;
    }
    return 0;
}

template <class Labels>
size_t exact_index(const Labels& labels, std::string_view text, size_t otherwise) {
    // The match is exact, case included: "dzrp" gives 2 in the protocol list, while "DZRP" gives
    // the caller's fallback.
    for (size_t i = 0; i < std::size(labels); ++i)
        if (labels[i] == text) return i;
    return otherwise;
}

// The selection as the list has it: none, or one past the list, is the fallback.
size_t resolved(int selection, size_t count, size_t fallback) {
    // With four boards and fallback 3, a selection of 2 stays 2, while -1 and 4 both become 3.
    return selection < 0 || size_t(selection) >= count ? fallback : size_t(selection);
}

SettingValue::Choice choice_value(std::span<const std::string_view> labels, size_t selected) {
    return {{labels.begin(), labels.end()}, selected};
}

std::string_view interval_name(size_t index) {
    constexpr std::string_view names[] = {"daily", "weekly", "monthly"};
    // These are the texts the file stores, not the labels shown. Their order must match the list
    // in preference_values and the model's options, since only the index passes between them.
    return names[index < std::size(names) ? index : kIntervalFallback];
}

}  // namespace

std::span<const PreferenceRow> preference_rows() { return kRows; }

std::vector<std::string_view> preference_page_titles() {
    std::vector<std::string_view> titles;
    // Only the last title is compared, so a page whose rows were split by another page would be
    // listed twice.
    for (const PreferenceRow& row : kRows)
        if (titles.empty() || titles.back() != row.page) titles.push_back(row.page);
    return titles;
}

std::span<const std::string_view> choice_labels(std::optional<SettingField> field) {
    if (!field) return kBoardLabels;
    // The dialog's own lists come before the model's, so that indexes into them mean the same on
    // the way in and on the way out.
    if (*field == F::DefaultMachine) return kMachineLabels;
    if (*field == F::DebugProtocol) return kProtocolLabels;
    const auto& options = model_options();
    const auto it = options.find(*field);
    if (it == options.end()) return {};
    return it->second;
}

int PreferenceValues::choice(SettingField f) const {
    const auto* c = std::get_if<SettingValue::Choice>(&(*this)[f].value);
    // A selected index past the end is how "nothing selected" is stored, so it reads back as
    // kNoSelection.
    if (!c || c->selected >= c->options.size()) return kNoSelection;
    return int(c->selected);
}

void PreferenceValues::set_choice(SettingField f, int selection) {
    // No selection is kept as the option count: -1 on a list of four stores 4, which choice()
    // turns back into -1 and resolved() into the fallback. A field that holds no choice is left
    // alone.
    if (auto* c = std::get_if<SettingValue::Choice>(&(*this)[f].value))
        c->selected = selection < 0 ? c->options.size() : size_t(selection);
}

PreferenceValues preference_values(const frontend::Config& config) {
    PreferenceValues values;
    // This has to run before the three replacements below, or it would overwrite them with the
    // model's versions.
    for (const auto& page : frontend::build_preferences_model(config))
        for (const auto& entry : page.entries) values[entry.field] = entry.value;
    // The three lists whose labels or fallbacks the dialog has of its own.
    const std::optional<machines::MachineKind> kind = machines::parse_machine_text(config.default_machine);
    // A machine text that does not parse shows as the Spectrum Next.
    values[F::DefaultMachine] = {choice_value(kMachineLabels, kind ? size_t(*kind) : kMachineFallback)};
    values[F::DebugProtocol] = {
        choice_value(kProtocolLabels, exact_index(kProtocolLabels, config.debug.protocol, kProtocolFallback))};
    const std::string_view intervals[] = {"daily", "weekly", "monthly"};
    // The labels are the model's, but the index is found by the stored text: "monthly" selects 2,
    // and an unknown text selects 1, weekly.
    values[F::UpdateInterval] = {choice_value(choice_labels(F::UpdateInterval),
                                              exact_index(intervals, config.update.interval, kIntervalFallback))};
    values.board = int(frontend::next_board_code(config.emulation));
    values.controller = config.controller;
    return values;
}

void write_preference_values(const PreferenceValues& values, frontend::Config& config) {
    for (size_t i = 0; i < frontend::kSettingFieldCount; ++i) {
        const auto f = SettingField(i);
        if (!std::holds_alternative<SettingValue::Choice>(values[f].value)) {
            frontend::apply_setting(config, f, values[f]);
            continue;
        }
        // Going through choice() and resolved() keeps the index inside the list before it is used
        // below: a Scale left without a selection arrives as -1 and is written as entry 1.
        const size_t index = resolved(values.choice(f), choice_labels(f).size(), fallback_of(f));
        // The dialog's protocol list has its own order; every other list is the model's.
        if (f == F::DebugProtocol) config.debug.protocol = std::string(kProtocolLabels[index]);
        else if (f == F::UpdateInterval) config.update.interval = std::string(interval_name(index));
        else frontend::apply_setting(config, f, {choice_value(choice_labels(f), index)});
    }
    frontend::Emulation& e = config.emulation;
    // The KS2 and KS3 cases leave ks1_two_mb untouched, so the stored memory size outlives a
    // change to another board.
    switch (resolved(values.board, std::size(kBoardLabels), kBoardFallback)) {
        case 0: e.board = frontend::BoardChoice::Ks1; e.ks1_two_mb = false; break;
        case 1: e.board = frontend::BoardChoice::Ks1; e.ks1_two_mb = true; break;
        case 2: e.board = frontend::BoardChoice::Ks2; break;
        default: e.board = frontend::BoardChoice::Ks3; break;
    }
    config.controller = values.controller;
}

bool sd_slot_changed(const frontend::Paths& noted, uint8_t slot, const PreferenceValues& values) {
    const auto& noted_path = slot == 0 ? noted.sd0 : noted.sd1;
    const bool noted_read_only = slot == 0 ? noted.sd0_read_only : noted.sd1_read_only;
    const SettingField path_field = slot == 0 ? F::Sd0 : F::Sd1;
    const SettingField flag_field = slot == 0 ? F::Sd0ReadOnly : F::Sd1ReadOnly;
    std::optional<std::filesystem::path> shown;
    // An empty path counts as no card, so a cleared picker equals a slot with none configured.
    if (const auto* p = std::get_if<SettingValue::Path>(&values[path_field].value); p && p->value && !p->value->empty())
        shown = p->value;
    const auto* flag = std::get_if<SettingValue::Toggle>(&values[flag_field].value);
    if (flag && flag->on != noted_read_only) return true;
    // Past this test both sides have a path or neither has, which makes the dereference of
    // noted_path below valid. Two empty slots end as unchanged.
    if (shown.has_value() != noted_path.has_value()) return true;
    return shown && !frontend::same_image_path(*shown, *noted_path);
}

// The levels are filled by position: master, DAC, AY, beeper, the order of the array.
frontend::Audio slider_levels(const std::array<int32_t, 4>& decibels) {
    return {frontend::db_to_level(decibels[0]), frontend::db_to_level(decibels[1]), frontend::db_to_level(decibels[2]),
            frontend::db_to_level(decibels[3])};
}

Status accept_preferences(platform::ConfigStore& store, const frontend::UiSharedHandle& ui,
                          const frontend::Config& opened_with, const PreferenceValues& chosen) {
    // A card the Next would turn down keeps the slot as it was, and the user is told why
    // now rather than by a failed attach.
    PreferenceValues values = chosen;
    // Holds the first refusal only; if both cards are turned down, both paths are put back but
    // slot 0's reason is the one shown.
    std::optional<frontend::UiRequest> refusal;
    for (const SettingField field : {F::Sd0, F::Sd1})
        if (auto refused = frontend::refused_sd_setting(opened_with, field, values[field])) {
            const auto& held = field == F::Sd0 ? opened_with.paths.sd0 : opened_with.paths.sd1;
            std::get<SettingValue::Path>(values[field].value).value = held;
            if (!refusal) refusal = std::move(refused);
        }
    // Filled in by the callback and read after it. The written flag separates a file that was
    // never read, where the callback did not run, from a save that failed after the edits were
    // made.
    frontend::Config mirrored;
    frontend::MirrorScope scope;
    bool written = false;
    // Both the comparison and the edit are made on what the file holds now, so a
    // change another writer made since the dialog opened is neither lost nor undone.
    const auto apply = [&](frontend::Config& config) {
        // The old board and the slot differences must be taken before the write below. Afterwards
        // the configuration already holds the dialog's values, and no slot would count as changed.
        scope.board_before = frontend::next_board_code(config.emulation);
        for (uint8_t slot = 0; slot < 2; ++slot) scope.sd_slots[slot] = sd_slot_changed(config.paths, slot, values);
        write_preference_values(values, config);
        // Copied after the edit, so the running program also gets what the file held beyond the
        // dialog's settings.
        mirrored = config;
        written = true;
    };
    const Status saved = frontend::update_config(store, apply);
    if (!written) {
        // The file was not read, so it is left alone; the running program still takes
        // the edits, compared with the settings the dialog showed.
        frontend::Config shown = opened_with;
        // Works on a copy, because the callback edits the configuration it is given. It fills the
        // mirror and the scope just as a successful read would have.
        apply(shown);
    }
    if (!saved) logging::error(kTarget, "preferences: could not save config: {}", saved.error().to_string());
    // Taken only after the file work, so nobody waits for the record during a save. The settings
    // and the refusal message go in under the same lock.
    frontend::UiLock l = ui.lock();
    frontend::mirror_settings(*l, mirrored, scope);
    if (refusal) l->pending_ui_request = std::move(refusal);
    return saved;
}

void cancel_preferences(const frontend::UiSharedHandle& ui, const frontend::Config& opened_with) {
    // Previewing changed only what is heard, so the file needs no undoing here.
    ui.lock()->mix_levels_request = opened_with.audio;
}

}  // namespace korvale::desktop
