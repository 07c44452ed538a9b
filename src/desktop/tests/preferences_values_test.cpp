// The preferences dialog's logic: what each choice shows for a stored value and stores
// back, the volume rule, the SD comparison, and OK and Cancel against a real settings
// file and the shared record.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "desktop/controller_bindings.hpp"
#include "desktop/preferences_values.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using frontend::Config;
using frontend::SettingField;
using frontend::SettingValue;
using F = SettingField;
using test_support::TempFolder;

std::string shown_label(const PreferenceValues& v, std::optional<SettingField> f) {
    const int selection = f ? v.choice(*f) : v.board;
    const auto labels = choice_labels(f);
    return selection < 0 ? "<none>" : std::string(labels[size_t(selection)]);
}

// `into` is taken by value, so the caller's Config stays as it was. Whatever
// write_preference_values does not touch comes through from `into`, which is why passing the
// opened config differs from passing the default one.
Config written(const PreferenceValues& v, Config into = {}) {
    write_preference_values(v, into);
    return into;
}

// std::get throws if the field does not hold a Number, so naming a field of another kind fails the
// test instead of writing to the wrong alternative. The reader below behaves the same way.
void set_number(PreferenceValues& v, SettingField f, int32_t n) { std::get<SettingValue::Number>(v[f].value).value = n; }
int32_t number(const PreferenceValues& v, SettingField f) { return std::get<SettingValue::Number>(v[f].value).value; }

TEST(PreferencesValues, PagesAndRowsInNotebookOrder) {
    EXPECT_EQ(preference_page_titles(), (std::vector<std::string_view>{"General", "Media", "Display", "Input",
                                                                       "Controller", "Audio", "Debug", "Advanced",
                                                                       "Updates"}));
    // Every setting of the model has one row, and the board one more.
    std::vector<int> rows_of(frontend::kSettingFieldCount, 0);
    // The board's row is recognised by having no field and being a Choice. Rows with neither are
    // not counted, so they can be added without upsetting this test.
    int boards = 0;
    for (const PreferenceRow& row : preference_rows()) {
        if (row.field) ++rows_of[size_t(*row.field)];
        else if (row.control == PreferenceControl::Choice) ++boards;
    }
    // Comparing the whole tally catches both mistakes at once: a setting without a row leaves a 0
    // in its place, a setting with two rows leaves a 2.
    EXPECT_EQ(rows_of, std::vector<int>(frontend::kSettingFieldCount, 1));
    EXPECT_EQ(boards, 1);
}

// A stored value, the entry it opens as, and what OK then stores.
TEST(PreferencesValues, ChoicesShowTheirEntryAndStoreItsValue) {
    // A null `field` means the case is about the board. `kept` judges the config after writing, so
    // a case can also check a setting that the choice itself should leave alone.
    struct Case {
        const char* what;
        std::function<void(Config&)> stored;
        std::optional<SettingField> field;
        const char* shown;
        std::function<bool(const Config&)> kept;
    };
    // Stored values that match no entry still open on one, and OK then stores that entry's value:
    // "zx81" opens as ZX Spectrum Next and is saved as "next". Numbers out of range go to the
    // nearest end, so scale 0 becomes 1 and scale 7 becomes 4. An unset speed is a valid value
    // with its own entry, Uncapped, and must stay unset.
    const Case cases[] = {
        {"16k", [](Config& c) { c.default_machine = "16k"; }, F::DefaultMachine, "ZX Spectrum 16K",
         [](const Config& c) { return c.default_machine == "16k"; }},
        {"unknown machine", [](Config& c) { c.default_machine = "zx81"; }, F::DefaultMachine, "ZX Spectrum Next",
         [](const Config& c) { return c.default_machine == "next"; }},
        {"both", [](Config& c) { c.debug.protocol = "both"; }, F::DebugProtocol, "both",
         [](const Config& c) { return c.debug.protocol == "both"; }},
        {"unknown protocol", [](Config& c) { c.debug.protocol = "telnet"; }, F::DebugProtocol, "hdp",
         [](const Config& c) { return c.debug.protocol == "hdp"; }},
        {"scale 0", [](Config& c) { c.view.scale = 0; }, F::Scale, "×1", [](const Config& c) { return c.view.scale == 1; }},
        {"scale 7", [](Config& c) { c.view.scale = 7; }, F::Scale, "×4", [](const Config& c) { return c.view.scale == 4; }},
        {"scanlines 9", [](Config& c) { c.view.scanlines = 9; }, F::Scanlines, "12.5%",
         [](const Config& c) { return c.view.scanlines == 3; }},
        {"speed 5", [](Config& c) { c.emulation.max_speed = 5; }, F::MaxSpeed, "28 MHz",
         [](const Config& c) { return c.emulation.max_speed == 3; }},
        {"no speed cap", [](Config& c) { c.emulation.max_speed.reset(); }, F::MaxSpeed, "Uncapped",
         [](const Config& c) { return !c.emulation.max_speed; }},
        {"unknown joystick", [](Config& c) { c.input.next_joy_left = "atari"; }, F::NextJoyLeft, "Sinclair 2",
         [](const Config& c) { return c.input.next_joy_left == "sinclair2"; }},
        {"unknown interval", [](Config& c) { c.update.interval = "hourly"; }, F::UpdateInterval, "Weekly",
         [](const Config& c) { return c.update.interval == "weekly"; }},
        {"ks2, 1 MB", [](Config& c) { c.emulation.board = frontend::BoardChoice::Ks2; c.emulation.ks1_two_mb = false; },
         std::nullopt, "KS2 (issue 4)",
         [](const Config& c) { return c.emulation.board == frontend::BoardChoice::Ks2 && !c.emulation.ks1_two_mb; }},
        {"ks1, 1 MB", [](Config& c) { c.emulation.board = frontend::BoardChoice::Ks1; c.emulation.ks1_two_mb = false; },
         std::nullopt, "KS1 (issue 2), 1 MB",
         [](const Config& c) { return c.emulation.board == frontend::BoardChoice::Ks1 && !c.emulation.ks1_two_mb; }},
    };
    for (const Case& c : cases) {
        Config config;
        c.stored(config);
        const PreferenceValues v = preference_values(config);
        EXPECT_EQ(shown_label(v, c.field), c.shown) << c.what;
        // Written over the file it came from, as OK does.
        EXPECT_TRUE(c.kept(written(v, config))) << c.what;
    }
}

TEST(PreferencesValues, ChoicesLeftWithoutASelectionStoreTheirFallback) {
    // The values checked at the end all start away from their fallback. A writer that skipped a
    // choice without a selection would leave the old value behind and fail here.
    Config stored;
    stored.default_machine = "48k";
    stored.view.scale = 4;
    stored.view.scanlines = 2;
    stored.view.video_output = frontend::VideoOutput::Hdmi;
    stored.input = {"sinclair", true, "md1", "md2", true, "cursor"};
    stored.debug.protocol = "dzrp";
    stored.emulation.max_speed = 1;
    stored.emulation.board = frontend::BoardChoice::Ks1;
    stored.update.interval = "monthly";
    PreferenceValues v = preference_values(stored);
    for (const PreferenceRow& row : preference_rows())
        if (row.control == PreferenceControl::Choice) {
            // Both places have to be cleared: set_choice reaches the choices that belong to a
            // field, while the board's selection lives outside them.
            if (row.field) v.set_choice(*row.field, kNoSelection);
            else v.board = kNoSelection;
        }
    const Config c = written(v, stored);
    EXPECT_EQ(c.default_machine, "next");
    EXPECT_EQ(c.emulation.board, frontend::BoardChoice::Ks3);
    // The fallback for no selection is separate from the handling of a bad stored number: a stored
    // scale of 0 opens as ×1, but a scale without a selection is saved as 2.
    EXPECT_EQ(c.view.scale, 2);
    EXPECT_EQ(c.view.scanlines, 0);
    EXPECT_EQ(c.view.video_output, frontend::VideoOutput::Vga);
    EXPECT_EQ(c.input.next_joy_left, "sinclair2");
    EXPECT_EQ(c.input.next_joy_right, "sinclair2");
    EXPECT_EQ(c.input.classic_interface, "none");
    EXPECT_EQ(c.debug.protocol, "hdp");
    EXPECT_EQ(c.emulation.max_speed, std::nullopt);
    EXPECT_EQ(c.update.interval, "weekly");
}

TEST(PreferencesValues, VolumesGoThroughWholeDecibels) {
    // A level becomes 20·log10(level), rounded to a whole decibel and held between -48 and 12, and
    // is saved as 10^(dB/20). So 0.5 is -6.02 dB, shown as -6 and saved as 0.501187, while 10.0
    // would be 20 dB and stops at 12. The bottom step means silence: 0.004 is about -47.96 dB,
    // lands on -48 and is saved as 0, not as 0.00398.
    struct Case { float level; int32_t db; float saved; };
    const Case cases[] = {{1.0f, 0, 1.0f},       {0.5f, -6, 0.501187f}, {4.0f, 12, 3.981072f},
                          {10.0f, 12, 3.981072f}, {0.0f, -48, 0.0f},     {0.004f, -48, 0.0f}};
    for (const Case& c : cases) {
        Config config;
        config.audio.dac = c.level;
        const PreferenceValues v = preference_values(config);
        EXPECT_EQ(number(v, F::VolumeDac), c.db) << c.level;
        const float saved = written(v).audio.dac;
        EXPECT_NEAR(saved, c.saved, 5e-7f) << c.level;
        // The tolerance above would accept a level that is merely close. Full level and silence
        // have to survive the trip through decibels without any residue.
        if (c.saved == 1.0f || c.saved == 0.0f) {
            EXPECT_EQ(saved, c.saved) << c.level;  // exactly
        }
    }
    PreferenceValues v = preference_values(Config{});
    // One step above the bottom is still a real level: 10^(-47/20) is about 0.0044668. Only -48
    // itself is turned into silence.
    set_number(v, F::VolumeBeeper, -47);
    EXPECT_NEAR(written(v).audio.beeper, 0.0044668f, 5e-8f);
    // Four different decibel values, so that two sliders swapped on the way to the levels would
    // show up.
    const frontend::Audio preview = slider_levels({0, -6, -48, 12});
    EXPECT_EQ(preview.master, 1.0f);
    EXPECT_NEAR(preview.dac, 0.501187f, 5e-7f);
    EXPECT_EQ(preview.ay, 0.0f);
    EXPECT_NEAR(preview.beeper, 3.981072f, 5e-6f);
}

TEST(PreferencesValues, EmptyPickersUnsetTheirPaths) {
    Config stored;
    stored.roms_dir = "/roms";
    stored.paths.sd1 = "/cards/b.img";
    PreferenceValues v = preference_values(stored);
    // The two ways a picker can be empty: an optional holding an empty path here, and an optional
    // holding nothing on the next line. Both must be saved as unset, never as an empty path.
    std::get<SettingValue::Path>(v[F::RomsDir].value).value = fs::path();
    std::get<SettingValue::Path>(v[F::Sd1].value).value.reset();
    const Config c = written(v, stored);
    EXPECT_EQ(c.roms_dir, std::nullopt);
    EXPECT_EQ(c.paths.sd1, std::nullopt);
}

TEST(PreferencesValues, AnSdSlotChangesWithItsCardOrItsFlag) {
    frontend::Paths noted;
    noted.sd0 = "/cards/a.img";
    struct Case { const char* what; std::optional<fs::path> path; bool read_only; bool changed; };
    // The second case needs more than the == of std::filesystem::path, which overlooks the doubled
    // separator but treats the trailing one as a further, empty element. An empty path counts as
    // no card, so it differs from the noted image just as a null one does.
    const Case cases[] = {
        {"same", fs::path("/cards/a.img"), false, false},
        {"same as paths", fs::path("/cards//a.img/"), false, false},
        {"other card", fs::path("/cards/b.img"), false, true},
        {"cleared", std::nullopt, false, true},
        {"cleared to an empty text", fs::path(), false, true},
        {"read-only ticked", fs::path("/cards/a.img"), true, true},
    };
    for (const Case& c : cases) {
        PreferenceValues v = preference_values(Config{});
        std::get<SettingValue::Path>(v[F::Sd0].value).value = c.path;
        std::get<SettingValue::Toggle>(v[F::Sd0ReadOnly].value).on = c.read_only;
        EXPECT_EQ(sd_slot_changed(noted, 0, v), c.changed) << c.what;
        // Slot 1 is unset on both sides throughout, so an edit to slot 0 must not make it look
        // changed.
        EXPECT_FALSE(sd_slot_changed(noted, 1, v)) << c.what;
    }
}

// OK and Cancel against a settings file in a temporary folder and a fresh record.
class PreferencesAccept : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<platform::ConfigStore>(dir_ / "config.json");
        ui_ = frontend::UiSharedHandle::create();
    }
    // ASSERT_TRUE returns only from this helper. A failed save is recorded as a failure, but the
    // calling test carries on.
    void save(const Config& c) { ASSERT_TRUE(c.save(*store_)); }
    Config load() { return Config::load(*store_); }

    // Declared before the store, so the folder is destroyed after this fixture has let go of the
    // store that uses it.
    TempFolder dir_{"preferences"};
    std::shared_ptr<platform::ConfigStore> store_;
    frontend::UiSharedHandle ui_ = frontend::UiSharedHandle::create();
};

TEST_F(PreferencesAccept, OkWithoutChangesSavesAndPostsAllButCardsAndBoard) {
    Config stored;
    stored.view.scale = 3;
    stored.view.scanlines = 2;
    // Deliberately not a whole decibel: even an OK without edits moves this level, to 0.501187.
    stored.audio.ay = 0.5f;
    stored.input.mouse_enabled = false;
    stored.input.next_joy_right = "md2";
    stored.input.classic_interface = "sinclair2";
    stored.paths.sd0 = dir_ / "a.img";
    stored.emulation.board = frontend::BoardChoice::Ks2;
    stored.emulation.ks1_two_mb = false;
    stored.controller.devices["Pad"].port = "left";
    save(stored);
    // What the dialog opened with is kept apart from the file, because accept_preferences uses it
    // as the baseline for deciding whether a card or the board has changed.
    const Config opened = load();
    const PreferenceValues shown = preference_values(opened);
    // Another writer's bookkeeping lands while the dialog is open.
    ASSERT_TRUE(frontend::update_config(*store_, [](Config& c) {
        c.update.last_check = "2026-12-17";
        c.update.skip_version = "9.9";
    }));

    // The values have to be written over the file as it is now. Saving `opened` with the edits
    // applied would lose the two update entries written above.
    ASSERT_TRUE(accept_preferences(*store_, ui_, opened, shown));
    Config expected = opened;
    expected.update.last_check = "2026-12-17";
    expected.update.skip_version = "9.9";
    expected.audio.ay = 0.501187f;
    const Config after = load();
    EXPECT_NEAR(after.audio.ay, 0.501187f, 5e-7f);
    // The level was compared with a tolerance just before. Copying it over lets the rest of the
    // config be compared exactly.
    expected.audio.ay = after.audio.ay;
    EXPECT_EQ(after, expected);

    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->zoom_request, 3);
    EXPECT_EQ(l->zoom, 3);
    EXPECT_EQ(l->scanlines, 2);
    EXPECT_EQ(l->video_output_request, frontend::VideoOutput::Vga);
    ASSERT_TRUE(l->mix_levels_request);
    EXPECT_EQ(l->mix_levels_request->ay, after.audio.ay);
    EXPECT_EQ(l->mouse_enabled_request, false);
    EXPECT_EQ(l->next_joystick_modes_request, (frontend::JoystickModes{0, 6}));
    EXPECT_EQ(l->classic_kempston_request, true);
    EXPECT_EQ(l->classic_interface_request, frontend::ClassicInterface::Sinclair2);
    EXPECT_EQ(l->controller_update, opened.controller);
    // The file names an image for slot 0 while the record has no card there, yet nothing is
    // queued: a slot counts as changed against the opened config, not against the record. The KS2
    // board is left unposted for the same reason.
    EXPECT_TRUE(l->sd_attach_queue.empty());
    EXPECT_TRUE(l->sd_eject_queue.empty());
    EXPECT_EQ(l->sd0_path, std::nullopt);  // untouched
    EXPECT_EQ(l->next_board_request, std::nullopt);
}

TEST_F(PreferencesAccept, BoardAndCardsArePostedOnlyWhenChanged) {
    Config stored;
    stored.emulation.board = frontend::BoardChoice::Ks2;
    stored.emulation.ks1_two_mb = true;
    stored.paths.sd0 = dir_ / "a.img";
    stored.paths.sd1 = dir_ / "b.img";
    save(stored);
    const Config opened = load();
    {
        // The inner scope releases the lock before accept_preferences posts to the same record.
        frontend::UiLock l = ui_.lock();
        l->sd0_path = dir_ / "a.img";  // a card in slot 0, none in slot 1
    }
    PreferenceValues v = preference_values(opened);
    v.board = 0;  // "KS1 (issue 2), 1 MB"
    std::get<SettingValue::Toggle>(v[F::Sd0ReadOnly].value).on = true;
    // Slot 1 changes in both path and flag. The file loses the path either way, but whether an
    // eject is queued depends on the record showing a card in that slot.
    std::get<SettingValue::Path>(v[F::Sd1].value).value.reset();
    std::get<SettingValue::Toggle>(v[F::Sd1ReadOnly].value).on = true;
    ASSERT_TRUE(accept_preferences(*store_, ui_, opened, v));

    const Config after = load();
    EXPECT_EQ(after.emulation.board, frontend::BoardChoice::Ks1);
    // The chosen entry carries the memory size as well as the board, so the stored `true` has to
    // be overwritten.
    EXPECT_FALSE(after.emulation.ks1_two_mb);
    EXPECT_EQ(after.paths.sd1, std::nullopt);
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->next_board_request, 0);
    // Only the flag of slot 0 changed: the same image goes in again, read-only.
    EXPECT_EQ(l->sd_attach_queue, (std::vector<frontend::SdAttach>{{0, dir_ / "a.img"}}));
    EXPECT_TRUE(l->sd0_read_only);
    // Slot 1 had no card: clearing it only sets the flag.
    EXPECT_TRUE(l->sd_eject_queue.empty());
    EXPECT_TRUE(l->sd1_read_only);
}

TEST_F(PreferencesAccept, ACardTheNextTurnsDownKeepsItsSlotAndSaysWhy) {
    save(Config{});
    const Config opened = load();
    PreferenceValues v = preference_values(opened);
    // 700 bytes is one 512-byte sector and 188 bytes over, so this image is refused. 1024 bytes is
    // exactly two sectors and is accepted.
    const fs::path short_card = dir_.sized_file("short.img", 700), card = dir_.sized_file("whole.img", 1024);
    std::get<SettingValue::Path>(v[F::Sd0].value).value = short_card;
    std::get<SettingValue::Path>(v[F::Sd1].value).value = card;
    // A refused card does not make the call fail. The status still reports the save, the refused
    // slot keeps its old path in the file, and the reason reaches the user as a message request in
    // the record.
    ASSERT_TRUE(accept_preferences(*store_, ui_, opened, v));
    const Config after = load();
    EXPECT_EQ(after.paths.sd0, std::nullopt);
    EXPECT_EQ(after.paths.sd1, card) << "the other slot's card is taken";
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->sd_attach_queue, (std::vector<frontend::SdAttach>{{1, card}}));
    ASSERT_TRUE(l->pending_ui_request);
    const auto& told = std::get<frontend::UiRequest::Message>(l->pending_ui_request->value);
    EXPECT_EQ(told.body, short_card.string() + " cannot go in SD slot 0:\nSD image must contain whole 512-byte sectors");
}

TEST_F(PreferencesAccept, ClearingACardInItsSlotEjectsIt) {
    Config stored;
    stored.paths.sd0 = dir_ / "a.img";
    save(stored);
    const Config opened = load();
    // The eject depends on this line, since clearing a slot that the record shows as empty queues
    // nothing. The temporary lock ends with the statement, before accept_preferences needs the
    // record.
    ui_.lock()->sd0_path = dir_ / "a.img";
    PreferenceValues v = preference_values(opened);
    std::get<SettingValue::Path>(v[F::Sd0].value).value.reset();
    ASSERT_TRUE(accept_preferences(*store_, ui_, opened, v));
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->sd_eject_queue, std::vector<uint8_t>{0});
    EXPECT_TRUE(l->sd_attach_queue.empty());
}

TEST_F(PreferencesAccept, AnUnreadableFileIsLeftAndTheEditsStillApply) {
    // One byte over the store's limit is enough to make the file unreadable to it, so load() below
    // falls back to the defaults.
    const std::string text(platform::ConfigStore::kMaxFileBytes + 1, ' ');
    const fs::path path = dir_.file("config.json", text);
    const Config opened = load();  // the defaults
    PreferenceValues v = preference_values(opened);
    // This is the position in the list, not the scale: position 3 is ×4, hence the zoom request of
    // 4 below.
    v.set_choice(F::Scale, 3);
    v.board = 2;
    // The error only reports the save. The requests are posted to the record regardless, so the
    // edits take effect for this session.
    const Status saved = accept_preferences(*store_, ui_, opened, v);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "the configuration file could not be read, so it is left as it was");
    EXPECT_EQ(test_support::read_text(path), text);
    // The folder must hold nothing but the original file, so a refused save may not leave a
    // temporary or backup copy beside it.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"config.json"});
    const frontend::UiLock l = ui_.lock();
    EXPECT_EQ(l->zoom_request, 4);
    EXPECT_EQ(l->next_board_request, 2);  // against the board the dialog showed
}

TEST_F(PreferencesAccept, CancelPostsTheLevelsTheFileHeldAtOpening) {
    Config opened;
    // The levels must come back exactly as stored, not by way of the sliders: 0.25 would be shown
    // as -12 dB and return as about 0.2512.
    opened.audio = {0.25f, 0.5f, 1.0f, 2.0f};
    ui_.lock()->mix_levels_request = frontend::Audio{0, 0, 0, 0};  // a preview
    cancel_preferences(ui_, opened);
    EXPECT_EQ(ui_.lock()->mix_levels_request, opened.audio);
}

// 520 is a minimum, not a fixed width: 480 is raised to it and 600 is kept.
TEST(PreferencesValues, NarrowDialogsAreWidened) {
    EXPECT_EQ(preferences_width(480), 520);
    EXPECT_EQ(preferences_width(600), 600);
}

}  // namespace
}  // namespace korvale::desktop
