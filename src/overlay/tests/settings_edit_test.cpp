// The overlay's settings edits on a temporary settings file: each edit writes its one
// field over what the file holds now, and is mirrored whether or not it could be saved.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/config_update.hpp"
#include "overlay/host.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::overlay {
namespace {

using frontend::SettingField;
using V = frontend::SettingValue;
using F = SettingField;

V choice(size_t selected) { return {V::Choice{{}, selected}}; }

OverlaySettings open_settings(platform::ConfigStore& store) {
    OverlaySettings settings;
    settings.config = frontend::Config::load(store);
    settings.pages = frontend::build_preferences_model(settings.config);
    return settings;
}

const frontend::SettingEntry& entry(const OverlaySettings& s, SettingField field) {
    for (const auto& page : s.pages)
        for (const auto& e : page.entries)
            if (e.field == field) return e;
    throw std::logic_error("no entry");
}

TEST(OverlaySettingsEdit, AnEditKeepsWhatAnotherWriterSavedMeanwhile) {
    test_support::TempFolder dir{"settings-edit"};
    platform::ConfigStore store(dir / "config.json");
    ASSERT_TRUE(frontend::Config{}.save(store));
    auto ui = frontend::UiSharedHandle::create();
    OverlaySettings settings = open_settings(store);

    // The first-run download records its folder while the window is open.
    ASSERT_TRUE(frontend::update_config(store, [](frontend::Config& c) { c.roms_dir = "/downloaded/roms"; }));

    struct Edit {
        SettingField field;
        V value;
    };
    const Edit edits[] = {{F::Scanlines, choice(9)}, {F::MaxSpeed, choice(2)}, {F::VolumeDac, {V::Number{-47, -48, 12, "dB"}}}};
    for (const Edit& e : edits) apply_overlay_setting(settings, e.field, e.value, &store, ui);

    const frontend::Config file = frontend::Config::load(store);
    EXPECT_EQ(file.roms_dir, "/downloaded/roms") << "the other writer's folder is kept";
    EXPECT_EQ(file.view.scanlines, 3);
    EXPECT_EQ(file.emulation.max_speed, 1) << "7 MHz";
    EXPECT_NEAR(file.audio.dac, 0.0044668f, 1e-7f);
    EXPECT_EQ(settings.config, file) << "the window shows what the file holds";
    EXPECT_EQ(std::get<V::Path>(entry(settings, F::RomsDir).value.value).value, "/downloaded/roms");
    EXPECT_EQ(ui.lock()->scanlines, 3);
}

TEST(OverlaySettingsEdit, AnUnreadableFileIsLeftAsItWasAndTheEditStillMirrored) {
    test_support::TempFolder dir{"settings-edit"};
    // Larger than a settings file may be: it cannot be read, so it must not be replaced.
    const std::string text(platform::ConfigStore::kMaxFileBytes + 1, ' ');
    const auto path = dir.file("config.json", text);
    platform::ConfigStore store(path);
    auto ui = frontend::UiSharedHandle::create();
    OverlaySettings settings;
    settings.pages = frontend::build_preferences_model(settings.config);

    logging::CaptureSink sink(logging::Level::Error);
    apply_overlay_setting(settings, F::Scanlines, choice(2), &store, ui);
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"settings: could not save config: the configuration file "
                                                        "could not be read, so it is left as it was"});
    EXPECT_EQ(test_support::read_text(path), text);
    EXPECT_EQ(settings.config.view.scanlines, 2) << "the edit stays";
    EXPECT_EQ(std::get<V::Choice>(entry(settings, F::Scanlines).value.value).selected, 2u);
    EXPECT_EQ(ui.lock()->scanlines, 2) << "and reaches the machine";
}

TEST(OverlaySettingsEdit, AnEditedSlotIsComparedAgainAtEveryLaterEdit) {
    test_support::TempFolder dir{"settings-edit"};
    platform::ConfigStore store(dir / "config.json");
    auto ui = frontend::UiSharedHandle::create();
    ui.lock()->sd1_path = "/cards/elsewhere.img";  // slot 1 is never edited: left alone
    OverlaySettings settings = open_settings(store);
    const std::filesystem::path card = dir.sized_file("a.img", 1024);
    // A card the Next turns down is not taken, and the user is told why.
    apply_overlay_setting(settings, F::Sd0, {V::Path{dir.sized_file("short.img", 700), ""}}, &store, ui);
    EXPECT_TRUE(ui.lock()->sd_attach_queue.empty());
    EXPECT_EQ(settings.config.paths.sd0, std::nullopt);
    const auto told = frontend::take(ui.lock()->pending_ui_request);
    ASSERT_TRUE(told);
    EXPECT_EQ(std::get<frontend::UiRequest::Message>(told->value).title, "Attach SD Failed");

    apply_overlay_setting(settings, F::Sd0, {V::Path{card, ""}}, &store, ui);
    EXPECT_EQ(frontend::take(ui.lock()->sd_attach_queue), (std::vector<frontend::SdAttach>{{0, card}}));
    // The slot shows the card now: another edit asks for nothing more.
    apply_overlay_setting(settings, F::Rtc, {V::Toggle{false}}, &store, ui);
    EXPECT_TRUE(ui.lock()->sd_attach_queue.empty());
    // The machine let the card go: the next edit, of anything, puts it back.
    ui.lock()->sd0_path.reset();
    apply_overlay_setting(settings, F::Rtc, {V::Toggle{true}}, &store, ui);
    EXPECT_EQ(frontend::take(ui.lock()->sd_attach_queue), (std::vector<frontend::SdAttach>{{0, card}}));
    EXPECT_TRUE(ui.lock()->sd_eject_queue.empty());
    EXPECT_EQ(ui.lock()->sd1_path, "/cards/elsewhere.img");
    EXPECT_EQ(settings.sd_touched, (std::array<bool, 2>{true, false}));
}

}  // namespace
}  // namespace korvale::overlay
