// The preferences dialog's logic without the toolkit: the pages and rows it shows, the
// value lists behind its choices, what its controls start with for a configuration,
// how their values go back into one, and what OK and Cancel do with the file and the
// shared record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/settings.hpp"
#include "frontend/ui_shared.hpp"
#include "platform/config_store.hpp"

namespace korvale::desktop {

// A choice that the user left without a selection (wxNOT_FOUND).
inline constexpr int kNoSelection = -1;

enum class PreferenceControl : uint8_t { Folder, CardFile, Check, Choice, Port, Slider, Controller };

// One setting as the dialog shows it. The board is the one shown setting the model does
// not have, so it has no field.
struct PreferenceRow {
    std::string_view page;
    std::string_view label;
    PreferenceControl control;
    std::optional<frontend::SettingField> field;  // none: the Next board
};

// Every row, page by page in notebook order; the Controller page is one row of its own.
std::span<const PreferenceRow> preference_rows();
// The nine page titles in order.
std::vector<std::string_view> preference_page_titles();

// The labels of a choice, in list order; empty for a field that is no choice. None
// names the board.
std::span<const std::string_view> choice_labels(std::optional<frontend::SettingField> field);

// What the controls hold. Choices are list indexes (or kNoSelection), sliders whole
// decibels, paths none when the picker is empty.
struct PreferenceValues {
    std::vector<frontend::SettingValue> settings =
        std::vector<frontend::SettingValue>(frontend::kSettingFieldCount, {frontend::SettingValue::Toggle{}});
    int board = 3;
    frontend::Controller controller;

    frontend::SettingValue& operator[](frontend::SettingField f) { return settings[size_t(f)]; }
    const frontend::SettingValue& operator[](frontend::SettingField f) const { return settings[size_t(f)]; }
    // A choice's selection; kNoSelection when the field is no choice.
    int choice(frontend::SettingField f) const;
    void set_choice(frontend::SettingField f, int selection);
};

// The controls' start values for a configuration; a stored value outside a list shows
// as the entry its list names for it.
PreferenceValues preference_values(const frontend::Config& config);

// Writes the shown settings into a configuration and nothing else; a choice without a
// selection writes its list's fallback. The KS1 memory flag is written only with a KS1 board.
void write_preference_values(const PreferenceValues& values, frontend::Config& config);

// Whether the dialog's SD slot differs from the configuration's: another card (compared
// as paths), a card set or cleared, or another read-only flag.
bool sd_slot_changed(const frontend::Paths& noted, uint8_t slot, const PreferenceValues& values);

// The linear levels of the four sliders (master, DAC, AY, beeper), for the live preview.
frontend::Audio slider_levels(const std::array<int32_t, 4>& decibels);

// OK: the shown settings written into a fresh read of the file and saved, then mirrored
// into the record (SD slots only where they changed, the board only when it changed).
// A file that could not be read is left as it was and the error returned; the edits are
// mirrored all the same, over the configuration the dialog opened with. A new SD image
// that the Next's check turns down is not taken: its slot stays as it was and the reason
// is left as the message to show.
Status accept_preferences(platform::ConfigStore& store, const frontend::UiSharedHandle& ui,
                          const frontend::Config& opened_with, const PreferenceValues& values);

// Cancel: the levels the file held at opening are heard again, whatever was previewed.
void cancel_preferences(const frontend::UiSharedHandle& ui, const frontend::Config& opened_with);

// A fitted dialog narrower than the least width is widened to it.
inline constexpr int kPreferencesMinWidth = 520;
inline int preferences_width(int fitted) { return fitted < kPreferencesMinWidth ? kPreferencesMinWidth : fitted; }

}  // namespace korvale::desktop
