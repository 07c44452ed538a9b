// The preferences model: the user-editable part of the configuration as eight pages of
// typed entries, built from a Config, and the rule that writes an edited entry back. It
// knows no toolkit; the overlay's settings panel shows it and sends edits back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/ui_shared.hpp"
#include "platform/config_store.hpp"

namespace korvale::frontend {

// The kind and current value of one entry. Option texts, units and filters are constants.
struct SettingValue {
    struct Toggle {
        bool on = false;
        friend bool operator==(const Toggle&, const Toggle&) = default;
    };
    struct Choice {
        std::vector<std::string_view> options;
        size_t selected = 0;
        friend bool operator==(const Choice&, const Choice&) = default;
    };
    struct Number {
        int32_t value = 0, min = 0, max = 0;
        std::string_view unit;  // shown after the value; may be empty
        friend bool operator==(const Number&, const Number&) = default;
    };
    struct Path {
        std::optional<std::filesystem::path> value;  // none: not set
        std::string_view wildcard;                   // the file dialog's filter; empty for a folder
        friend bool operator==(const Path&, const Path&) = default;
    };
    using Value = std::variant<Toggle, Choice, Number, Path>;

    Value value;
    friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// Which configuration key an entry edits.
enum class SettingField : uint8_t {
    RomsDir, DefaultMachine, Sd0, Sd0ReadOnly, Sd1, Sd1ReadOnly, Scale, Scanlines, VideoOutput, MaintainAspect,
    ShowToolbar, ShowStatusBar, AutohideStatusBar, StartFullscreen, MouseEnabled, NextJoyLeft, NextJoyRight,
    ClassicKempston, ClassicInterface, VolumeMaster, VolumeDac, VolumeAy, VolumeBeeper, DebugProtocol, HdpPort,
    MaxSpeed, MemWait, Im2Daisy, Rtc, UpdateCheck, UpdateInterval,
};
inline constexpr size_t kSettingFieldCount = 31;

struct SettingEntry {
    SettingField field;
    std::string_view label;
    std::optional<std::string_view> help;
    SettingValue value;
    friend bool operator==(const SettingEntry&, const SettingEntry&) = default;
};

struct SettingsPage {
    std::string_view title;
    std::vector<SettingEntry> entries;
    friend bool operator==(const SettingsPage&, const SettingsPage&) = default;
};

// The field's name, as diagnostics print it ("Scale").
std::string_view setting_field_name(SettingField field);
// The value for diagnostics: "Toggle(true)", "Number { value: 0, min: 1, max: 65535, unit: \"\" }",
// "Path { value: None, wildcard: \"\" }".
std::string describe_setting_value(const SettingValue& value);

// A linear mixer level in whole decibels, -48 (silence) to 12.
int32_t level_to_db(float level);
// The linear level of a decibel value; -48 and below is silence.
float db_to_level(int32_t db);

// The eight pages General, Media, Display, Input, Audio, Debug, Advanced, Updates.
std::vector<SettingsPage> build_preferences_model(const Config& config);

// Which SD slots an edit changed (slot 0, slot 1), for mirroring only those.
using SdSlotsChanged = std::array<bool, 2>;

// Writes one edit into the configuration. A value of another kind than the field's is
// logged and changes nothing; a choice past the last option counts as the last.
SdSlotsChanged apply_setting(Config& config, SettingField field, const SettingValue& value);

// The overlay's whole edit: written into the file as that one field over what the file
// holds now (a fresh read: another writer's change since `config` was read is kept),
// and mirrored into the shared record (the SD slots in `touched`, to which the edit's
// own are added; the edit's alone without it). Once saved, `config` is what the file
// now holds. A file that cannot be read is not written: the edit then stays in `config`
// and is mirrored all the same, and the failure is returned. Locks `ui` only for the
// mirroring, after the file is written.
Status apply_and_save_setting(Config& config, SettingField field, const SettingValue& value,
                              platform::ConfigStore& store, const UiSharedHandle& ui,
                              SdSlotsChanged* touched = nullptr);

}  // namespace korvale::frontend
