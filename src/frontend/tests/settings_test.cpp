/*
 * Checks the path of a preference in both directions: build_preferences_model turns a Config into
 * pages of entries, and apply_setting writes an entry's value back into a Config. The tables pin
 * down how values outside the range are shown and stored, and which edits report a changed SD card
 * slot. The last test goes through apply_and_save_setting, which also writes the file and copies
 * the edit into the shared UI state. Choices travel as indices, so the order of the options is
 * part of what is tested.
 */
#include "frontend/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/log.hpp"
#include "frontend/config.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using F = SettingField;
using V = SettingValue;

// Returns a reference into the model, so the model must outlive it; callers that pass a temporary
// have to copy what they need within the same statement. A missing field aborts the run, as there
// is no entry to hand back.
const SettingEntry& entry(const std::vector<SettingsPage>& model, SettingField field) {
    for (const auto& page : model)
        for (const auto& e : page.entries)
            if (e.field == field) return e;
    std::abort();
}

// These four build the value an edit sends. The option list, range, unit and wildcard are left
// empty because apply_setting does not take its limits from them: number(40) carries the range 0
// to 0 and is still stored as +12 dB.
V toggle(bool on) { return {V::Toggle{on}}; }
V choice(size_t selected) { return {V::Choice{{}, selected}}; }
V number(int32_t value) { return {V::Number{value, 0, 0, ""}}; }
V path(std::optional<std::filesystem::path> p) { return {V::Path{std::move(p), ""}}; }

TEST(PreferencesModel, PagesListTheirEntriesInOrder) {
    const auto model = build_preferences_model(Config{});
    const std::vector<std::pair<std::string_view, std::vector<F>>> expected = {
        {"General", {F::RomsDir, F::DefaultMachine}},
        {"Media", {F::Sd0, F::Sd0ReadOnly, F::Sd1, F::Sd1ReadOnly}},
        {"Display", {F::Scale, F::Scanlines, F::VideoOutput, F::MaintainAspect, F::ShowToolbar, F::ShowStatusBar,
                     F::AutohideStatusBar, F::StartFullscreen}},
        {"Input", {F::MouseEnabled, F::NextJoyLeft, F::NextJoyRight, F::ClassicKempston, F::ClassicInterface}},
        {"Audio", {F::VolumeMaster, F::VolumeDac, F::VolumeAy, F::VolumeBeeper}},
        {"Debug", {F::DebugProtocol, F::HdpPort}},
        {"Advanced", {F::MaxSpeed, F::MemWait, F::Im2Daisy, F::Rtc}},
        {"Updates", {F::UpdateCheck, F::UpdateInterval}},
    };
    // The sizes must agree before the loop, which uses the model's page index on the expected list
    // as well.
    ASSERT_EQ(model.size(), expected.size());
    for (size_t p = 0; p < model.size(); ++p) {
        EXPECT_EQ(model[p].title, expected[p].first);
        std::vector<F> fields;
        for (const auto& e : model[p].entries) fields.push_back(e.field);
        EXPECT_EQ(fields, expected[p].second) << model[p].title;
    }

    const auto& sd0 = entry(model, F::Sd0);
    EXPECT_EQ(sd0.label, "SD card slot 0");
    EXPECT_EQ(sd0.help, "Changing a card resets the machine.");
    EXPECT_EQ(sd0.value, (V{V::Path{std::nullopt, "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*"}}));
    EXPECT_EQ(entry(model, F::RomsDir).value, (V{V::Path{std::nullopt, ""}}));
    EXPECT_EQ(entry(model, F::NextJoyRight).label, "Next joystick — right");
    // Positions in this list are the indices used by the tables below: 5 is MegaDrive 1, stored as
    // "md1", and 6 is MegaDrive 2, stored as "md2".
    EXPECT_EQ(entry(model, F::NextJoyLeft).value,
              (V{V::Choice{{"Sinclair 2", "Kempston 1", "Cursor", "Sinclair 1", "Kempston 2", "MegaDrive 1",
                            "MegaDrive 2", "User I/O"},
                           0}}));
    // The index is the scale minus one, so the selected 1 means a default scale of ×2.
    EXPECT_EQ(entry(model, F::Scale).value, (V{V::Choice{{"×1", "×2", "×3", "×4"}, 1}}));
    EXPECT_EQ(entry(model, F::VolumeAy).value, (V{V::Number{0, -48, 12, "dB"}}));
    EXPECT_EQ(entry(model, F::HdpPort).value, (V{V::Number{11001, 1, 65535, ""}}));
    EXPECT_EQ(entry(model, F::ShowToolbar).help, std::nullopt);
    EXPECT_TRUE(entry(model, F::DebugProtocol).help) << "the servers' missing authentication is said";
}

// What an entry shows for a configuration value, as a selected index or a number.
TEST(PreferencesModel, ValuesComeFromTheConfiguration) {
    // Each case makes one change to a default Config and names the entry that must show it. Text
    // is matched by different rules: machine names ignore case and surrounding spaces and accept
    // aliases, whereas joystick and protocol keys must match exactly. Text that matches nothing
    // falls back to a fixed index, which is 1 (the 48K) for the machine and 0 for the joystick,
    // protocol and update interval cases here.
    struct Case {
        const char* what;
        std::function<void(Config&)> set;
        SettingField field;
        int64_t shown;  // the selected index, the number, or the toggle as 0/1
    };
    // Levels are shown as 20 * log10(level), rounded and held within -48 to 12: 0.5 is -6.02 and
    // shows -6, 10.0 is +20 and shows 12, 0.0001 is -80 and shows -48. Zero and negative levels
    // have no logarithm and show the floor. A speed n is index n + 1, because index 0 means
    // uncapped, so 2 shows 3 and 9 stops at the last index, 4. Port 0 is shown unclamped although
    // the entry's range starts at 1.
    const Case cases[] = {
        {"unity gain", [](Config& c) { c.audio.master = 1.0f; }, F::VolumeMaster, 0},
        {"half gain", [](Config& c) { c.audio.master = 0.5f; }, F::VolumeMaster, -6},
        {"loud beyond the range", [](Config& c) { c.audio.dac = 10.0f; }, F::VolumeDac, 12},
        {"silence", [](Config& c) { c.audio.ay = 0.0f; }, F::VolumeAy, -48},
        {"a negative level", [](Config& c) { c.audio.beeper = -1.0f; }, F::VolumeBeeper, -48},
        {"a level below the range", [](Config& c) { c.audio.beeper = 0.0001f; }, F::VolumeBeeper, -48},
        {"scale 0", [](Config& c) { c.view.scale = 0; }, F::Scale, 0},
        {"scale 3", [](Config& c) { c.view.scale = 3; }, F::Scale, 2},
        {"scale 7", [](Config& c) { c.view.scale = 7; }, F::Scale, 3},
        {"scanlines past the last", [](Config& c) { c.view.scanlines = 9; }, F::Scanlines, 3},
        {"HDMI", [](Config& c) { c.view.video_output = VideoOutput::Hdmi; }, F::VideoOutput, 1},
        {"uncapped", [](Config& c) { c.emulation.max_speed = std::nullopt; }, F::MaxSpeed, 0},
        {"speed 2 is 14 MHz", [](Config& c) { c.emulation.max_speed = 2; }, F::MaxSpeed, 3},
        {"speed past 28 MHz", [](Config& c) { c.emulation.max_speed = 9; }, F::MaxSpeed, 4},
        {"the Next, capitalised", [](Config& c) { c.default_machine = "Next"; }, F::DefaultMachine, 5},
        {"the +3 by alias, spaced", [](Config& c) { c.default_machine = " +3 "; }, F::DefaultMachine, 4},
        {"an unknown machine is the 48K", [](Config& c) { c.default_machine = "zx81"; }, F::DefaultMachine, 1},
        {"port 0 shown as it is", [](Config& c) { c.debug.hdp_port = 0; }, F::HdpPort, 0},
        {"a joystick by its key", [](Config& c) { c.input.next_joy_right = "md1"; }, F::NextJoyRight, 5},
        {"joystick keys compare exactly", [](Config& c) { c.input.next_joy_left = "MD1"; }, F::NextJoyLeft, 0},
        {"the cursor interface", [](Config& c) { c.input.classic_interface = "cursor"; }, F::ClassicInterface, 3},
        {"protocols compare exactly", [](Config& c) { c.debug.protocol = "HDP"; }, F::DebugProtocol, 0},
        {"both servers", [](Config& c) { c.debug.protocol = "both"; }, F::DebugProtocol, 3},
        {"monthly", [](Config& c) { c.update.interval = "monthly"; }, F::UpdateInterval, 2},
        {"an unknown interval", [](Config& c) { c.update.interval = "hourly"; }, F::UpdateInterval, 0},
        {"read-only slot 1", [](Config& c) { c.paths.sd1_read_only = true; }, F::Sd1ReadOnly, 1},
        {"no RTC", [](Config& c) { c.emulation.rtc = false; }, F::Rtc, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        c.set(config);
        const Config before = config;
        // The model is a temporary that dies at the end of this statement, so the value is copied,
        // not held by reference.
        const V value = entry(build_preferences_model(config), c.field).value;
        EXPECT_EQ(config, before) << "building changes nothing";
        // The kind of value decides what is compared with `shown`. A path has no number to
        // compare, so a case that names a path entry fails here.
        if (const auto* n = std::get_if<V::Number>(&value.value)) EXPECT_EQ(n->value, c.shown);
        else if (const auto* ch = std::get_if<V::Choice>(&value.value)) EXPECT_EQ(int64_t(ch->selected), c.shown);
        else if (const auto* t = std::get_if<V::Toggle>(&value.value)) EXPECT_EQ(int64_t(t->on), c.shown);
        else ADD_FAILURE() << "not a number, choice or toggle";
    }
    const auto model = build_preferences_model(Config{});
    // Ties the speed indices to their labels: index 3, which the table expects for speed 2, must
    // read "14 MHz".
    EXPECT_EQ(std::get<V::Choice>(entry(model, F::MaxSpeed).value.value).options[0], "Uncapped");
    EXPECT_EQ(std::get<V::Choice>(entry(model, F::MaxSpeed).value.value).options[3], "14 MHz");
}

TEST(PreferencesModel, EditsAreWrittenBack) {
    // `expect` makes the intended change to a second default Config, and the two are compared
    // whole, so an edit that also disturbs another field fails. `slots` stays false for both slots
    // unless a case says otherwise.
    struct Case {
        const char* what;
        SettingField field;
        V value;
        std::function<void(Config&)> expect;  // the change the edit makes to the defaults
        SdSlotsChanged slots = {};
    };
    // Numbers are clamped on the way in: port 0 becomes 1, 70000 becomes 65535, and 40 dB is held
    // at 12, a level of 10^0.6 or about 3.98. An index past the end takes the last option, so
    // scale choice 9 stores 4 and machine choice 200 stores "next". -48 dB is stored as exactly 0,
    // not as 10^-2.4. In the last case the empty path leaves the Config at its defaults, yet slot
    // 1 is still reported as changed.
    const Case cases[] = {
        {"-48 dB is silence", F::VolumeMaster, number(-48), [](Config& c) { c.audio.master = 0.0f; }},
        {"0 dB is unity", F::VolumeDac, number(0), [](Config& c) { c.audio.dac = 1.0f; }},
        {"-6 dB", F::VolumeAy, number(-6), [](Config& c) { c.audio.ay = float(std::pow(10.0, -6 / 20.0)); }},
        {"past the loudest", F::VolumeBeeper, number(40), [](Config& c) { c.audio.beeper = float(std::pow(10.0, 0.6)); }},
        {"port 0", F::HdpPort, number(0), [](Config& c) { c.debug.hdp_port = 1; }},
        {"port 70000", F::HdpPort, number(70000), [](Config& c) { c.debug.hdp_port = 65535; }},
        {"×3", F::Scale, choice(2), [](Config& c) { c.view.scale = 3; }},
        {"a scale past ×4", F::Scale, choice(9), [](Config& c) { c.view.scale = 4; }},
        {"scanlines 25%", F::Scanlines, choice(2), [](Config& c) { c.view.scanlines = 2; }},
        {"HDMI", F::VideoOutput, choice(1), [](Config& c) { c.view.video_output = VideoOutput::Hdmi; }},
        {"any other output index", F::VideoOutput, choice(5), [](Config& c) { c.view.video_output = VideoOutput::Hdmi; }},
        {"28 MHz", F::MaxSpeed, choice(4), [](Config& c) { c.emulation.max_speed = 3; }},
        {"uncapped", F::MaxSpeed, choice(0), [](Config& c) { c.emulation.max_speed = std::nullopt; }},
        {"the +2A", F::DefaultMachine, choice(3), [](Config& c) { c.default_machine = "plus2a"; }},
        {"a machine past the Next", F::DefaultMachine, choice(200), [](Config& c) { c.default_machine = "next"; }},
        {"MegaDrive 2 on the left", F::NextJoyLeft, choice(6), [](Config& c) { c.input.next_joy_left = "md2"; }},
        {"a joystick past User I/O", F::NextJoyRight, choice(8), [](Config& c) { c.input.next_joy_right = "io"; }},
        {"Sinclair 1 interface", F::ClassicInterface, choice(1),
         [](Config& c) { c.input.classic_interface = "sinclair1"; }},
        {"dzrp", F::DebugProtocol, choice(1), [](Config& c) { c.debug.protocol = "dzrp"; }},
        {"a protocol past both", F::DebugProtocol, choice(4), [](Config& c) { c.debug.protocol = "both"; }},
        {"daily", F::UpdateInterval, choice(0), [](Config& c) { c.update.interval = "daily"; }},
        {"mouse off", F::MouseEnabled, toggle(false), [](Config& c) { c.input.mouse_enabled = false; }},
        {"start full screen", F::StartFullscreen, toggle(true), [](Config& c) { c.view.fullscreen = true; }},
        {"the ROM folder", F::RomsDir, path("/roms"), [](Config& c) { c.roms_dir = "/roms"; }},
        {"a card in slot 0", F::Sd0, path("/cards/boot.img"), [](Config& c) { c.paths.sd0 = "/cards/boot.img"; },
         {true, false}},
        {"slot 1 read-only", F::Sd1ReadOnly, toggle(true), [](Config& c) { c.paths.sd1_read_only = true; },
         {false, true}},
        {"an empty path is none", F::Sd1, path(""), [](Config&) {}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config, want;
        c.expect(want);
        // The result names the card slots the edit touched, slot 0 first. Changing the read-only
        // flag counts as touching the slot, just as changing the image does.
        EXPECT_EQ(apply_setting(config, c.field, c.value), c.slots);
        EXPECT_EQ(config, want);
    }

    // Clearing a card that was set must report the slot as well, since the machine loses its
    // image.
    Config cleared;
    cleared.paths.sd0 = "/cards/boot.img";
    EXPECT_EQ(apply_setting(cleared, F::Sd0, path(std::nullopt)), (SdSlotsChanged{true, false}));
    EXPECT_EQ(cleared.paths.sd0, std::nullopt);
}

// Every entry, sent back as the model shows it, leaves the model as it was.
TEST(PreferencesModel, AnUnchangedValueWritesBackWhatWasShown) {
    // Several of these values do not survive a round trip unchanged. The level 0.5 shows as -6 dB
    // and comes back as 10^-0.3, about 0.501; scale 0 shows as ×1 and comes back as 1. That is why
    // the test compares models and not configurations.
    Config config;
    config.audio.master = 0.5f;
    config.view.scale = 0;
    config.default_machine = "128";
    config.emulation.max_speed = 1;
    config.input.next_joy_left = "kempston2";
    config.paths.sd0 = "/cards/a.img";
    const auto model = build_preferences_model(config);
    for (const auto& page : model)
        for (const auto& e : page.entries) {
            // A fresh copy for each entry keeps the edits apart, so a failure points to the one
            // field named in the message.
            Config edited = config;
            apply_setting(edited, e.field, e.value);
            EXPECT_EQ(build_preferences_model(edited), model) << setting_field_name(e.field);
        }
}

TEST(PreferencesModel, AValueOfAnotherKindIsLoggedAndChangesNothing) {
    struct Case {
        SettingField field;
        V value;
        const char* message;
    };
    // The message gives the field name and then the value in full, including its range or options.
    // Strings are quoted and inner quotes escaped, as the option b" shows, and a path that is
    // present is wrapped in Some. The two SD card cases also make sure that a rejected value does
    // not report a changed slot.
    const Case cases[] = {
        {F::Scale, toggle(true), "settings: Scale was given a Toggle(true)"},
        {F::MemWait, {V::Number{5, -48, 12, "dB"}},
         "settings: MemWait was given a Number { value: 5, min: -48, max: 12, unit: \"dB\" }"},
        {F::HdpPort, {V::Choice{{"a", "b\""}, 1}},
         "settings: HdpPort was given a Choice { options: [\"a\", \"b\\\"\"], selected: 1 }"},
        {F::Sd0ReadOnly, {V::Path{"/x.img", ""}}, "settings: Sd0ReadOnly was given a Path { value: Some(\"/x.img\"), wildcard: \"\" }"},
        {F::RomsDir, {V::Toggle{false}}, "settings: RomsDir was given a Toggle(false)"},
        {F::Sd0, {V::Choice{{}, 0}}, "settings: Sd0 was given a Choice { options: [], selected: 0 }"},
    };
    for (const auto& c : cases) {
        // The sink lives for one pass of the loop, so the count below covers the records of this
        // case alone.
        logging::CaptureSink sink(logging::Level::Warn);
        Config config;
        EXPECT_EQ(apply_setting(config, c.field, c.value), SdSlotsChanged{}) << c.message;
        EXPECT_EQ(config, Config{}) << c.message;
        const auto records = sink.records();
        // Stops the test before records[0] is read from an empty list.
        ASSERT_EQ(records.size(), 1u) << c.message;
        EXPECT_EQ(records[0].level, logging::Level::Warn);
        EXPECT_EQ(records[0].target, "frontend::settings");
        EXPECT_EQ(records[0].message, c.message);
    }
    // The table has no empty path, so the None form is checked here.
    EXPECT_EQ(describe_setting_value({V::Path{std::nullopt, "*.img"}}), "Path { value: None, wildcard: \"*.img\" }");
}

TEST(PreferencesModel, DecibelsAndLevels) {
    // 0.004 is -47.96 dB and rounds to the floor, the same figure that silence shows. Infinity
    // ends at the top of the range, and a value that is not a number shows 0 dB, so no input
    // yields a figure outside -48 to 12.
    const std::pair<float, int32_t> to_db[] = {{1.0f, 0}, {0.5f, -6}, {10.0f, 12}, {0.0f, -48}, {-3.0f, -48},
                                              {2.0f, 6},  {0.004f, -48}, {1e30f, 12}, {std::numeric_limits<float>::infinity(), 12},
                                              {std::nanf(""), 0}};
    for (const auto& [level, db] : to_db) EXPECT_EQ(level_to_db(level), db) << level;
    // -48 and anything below it mean silence, a level of exactly 0. The formula takes over one
    // step higher: -47 gives 10^-2.35, about 0.0045.
    const std::pair<int32_t, float> to_level[] = {{-48, 0.0f}, {-100, 0.0f}, {0, 1.0f}, {-47, float(std::pow(10.0, -2.35))},
                                                 {12, float(std::pow(10.0, 0.6))}};
    for (const auto& [db, level] : to_level) EXPECT_FLOAT_EQ(db_to_level(db), level) << db;
}

TEST(PreferencesModel, AnEditIsSavedAndMirrored) {
    test_support::TempFolder dir;
    platform::ConfigStore store(dir / "config.json");
    auto handle = UiSharedHandle::create();
    {
        // The scope ends the lock before the handle goes to apply_and_save_setting, which updates
        // the same shared state.
        auto ui = handle.lock();
        ui->sd1_path = "/cards/data.img";
    }
    Config config;
    // Slot 1 already holds the same card in the configuration and in the UI state, so any request
    // for it in the queues below would come from the edit to slot 0.
    config.paths.sd1 = "/cards/data.img";
    ASSERT_TRUE(config.save(store));
    ASSERT_TRUE(apply_and_save_setting(config, F::Scale, choice(2), store, handle));
    ASSERT_TRUE(apply_and_save_setting(config, F::Sd0, path("/cards/boot.img"), store, handle));
    EXPECT_EQ(config.view.scale, 3);
    // Loading the file again proves that both edits were saved, the second save not losing the
    // first.
    EXPECT_EQ(Config::load(store), config) << "the file holds the edits";
    {
        auto ui = handle.lock();
        EXPECT_EQ(ui->zoom, 3);
        // The queue holds the slot number with its image. Nothing may be ejected, because the edit
        // set a card and did not clear one.
        EXPECT_EQ(ui->sd_attach_queue, (std::vector<SdAttach>{{0, "/cards/boot.img"}}))
            << "only the edited slot is mirrored";
        EXPECT_TRUE(ui->sd_eject_queue.empty());
        EXPECT_EQ(ui->next_board_request, std::nullopt) << "the board did not change";
    }

    // A file that cannot be written: the edit stays and is mirrored all the same.
    dir.file("blocked");
    // "blocked" is an ordinary file, so no config.json can be created beneath it and the save has
    // to fail.
    platform::ConfigStore blocked(dir / "blocked" / "config.json");
    const auto saved = apply_and_save_setting(config, F::MaintainAspect, toggle(false), blocked, handle);
    // The result reports the failed save and says nothing about the edit: the Config and the UI
    // state both hold the new value, so a caller must not take false to mean that nothing changed.
    EXPECT_FALSE(saved);
    EXPECT_FALSE(config.view.maintain_aspect);
    EXPECT_FALSE(handle.lock()->maintain_aspect);
}

}  // namespace
}  // namespace korvale::frontend
