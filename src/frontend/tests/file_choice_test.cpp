/*
 * Checks what happens once a file has been chosen in the user interface. apply_file_choice mostly
 * leaves a request in the shared UI state for someone else to carry out, but checks an SD image
 * and writes a screenshot at once. It returns nothing when all went well, or a message to show
 * when it did not. Each test fills a UiSharedHandle, makes the call, then locks the handle and
 * looks at the requests left there.
 */
#include "frontend/file_choice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/png.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
using MK = MachineKind;

// A savestate header naming the machine with `marker`, and a byte of payload.
std::vector<uint8_t> savestate(uint8_t marker) {
    // Only the marker, at index 10, differs between the files made here, so the cases vary in
    // nothing but the machine they name.
    std::vector<uint8_t> b = {'S', 'V', 'S', 'T', 1, 0, 3, '0', '.', '1', marker, 0};
    return b;
}

UiSharedHandle running(MK kind) {
    auto handle = UiSharedHandle::create();
    // The lock lasts only for this statement, so the call under test can take it afterwards.
    handle.lock()->machine_kind = kind;
    return handle;
}

TEST(ApplyFileChoice, OpenAsksForTheMachineTheFileNeeds) {
    TempFolder d;
    using Path = std::optional<std::filesystem::path>;
    struct Case {
        const char* what;
        std::filesystem::path file;
        MK running;
        std::optional<MK> machine;
        bool restored;  // a savestate goes to load_state_request, not open_file_request
    };
    // `machine` is empty when no switch is asked for: the running machine will do, or the file
    // names none. Marker 9 stands for no machine, yet the savestate is still passed on to be
    // loaded. The spellings .KVST and .kvst must work alike.
    const Case cases[] = {
        {"a 128K snapshot while the 48K runs", d.sized_file("game.sna", 131'103), MK::Spectrum48K,
         MK::Spectrum128K, false},
        {"a .nex while the Next runs", d.file("demo.nex", "x"), MK::SpectrumNext, std::nullopt, false},
        {"a tape while the 48K runs", d.file("t.tap", "x"), MK::Spectrum48K, std::nullopt, false},
        {"a savestate of the 128K (marker 3)", d.bytes("saved.KVST", savestate(3)), MK::Spectrum48K,
         MK::Spectrum128K, true},
        {"a savestate naming no machine", d.bytes("odd.kvst", savestate(9)), MK::SpectrumNext, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handle = running(c.running);
        EXPECT_EQ(apply_file_choice(handle, FileAction::Open, 0, c.file), std::nullopt);
        // Taken after the call, which needs the lock itself; holding it across the call would
        // block.
        auto ui = handle.lock();
        EXPECT_EQ(ui->machine_request, c.machine);
        EXPECT_EQ(ui->open_file_request, c.restored ? Path() : Path(c.file));
        EXPECT_EQ(ui->load_state_request, c.restored ? Path(c.file) : Path());
    }
}

TEST(ApplyFileChoice, EachActionLeavesItsRequest) {
    TempFolder d;
    auto handle = running(MK::Spectrum48K);
    const auto choose = [&](FileAction a, const std::filesystem::path& path, uint8_t slot = 0) {
        EXPECT_EQ(apply_file_choice(handle, a, slot, path), std::nullopt) << path;
    };
    // The SD images must really exist with whole 512-byte sectors, as they are checked at once.
    // The other names below belong to no file made here, because their requests are only noted.
    const auto one = d.sized_file("one.img", 1024), zero = d.sized_file("zero.img", 512);
    choose(FileAction::SaveState, "s.kvst");
    choose(FileAction::LoadState, "l.kvst");
    choose(FileAction::LoadSymbols, "prog.sld");
    choose(FileAction::InsertTape, "first.tap");
    choose(FileAction::InsertTape, "second.tzx");
    choose(FileAction::InsertDiskA, "d.dsk");
    choose(FileAction::SaveDiskA, "out.dsk");
    // SD cards queue up in the order chosen, slot 1 before slot 0 here, whereas a second tape
    // replaces the one before it.
    choose(FileAction::AttachSd, one, 1);
    choose(FileAction::AttachSd, zero, 0);
    auto ui = handle.lock();
    EXPECT_EQ(ui->save_state_request, std::filesystem::path("s.kvst"));
    EXPECT_EQ(ui->load_state_request, std::filesystem::path("l.kvst"));
    EXPECT_EQ(ui->debugger_request, DebuggerRequest{DebuggerRequest::LoadSymbols{"prog.sld"}});
    EXPECT_EQ(ui->tape_insert_request, std::filesystem::path("second.tzx")) << "the newer tape replaces the first";
    EXPECT_FALSE(ui->tape_playing) << "a tape put in waits for its loader";
    EXPECT_EQ(ui->disk_insert_request, std::filesystem::path("d.dsk"));
    EXPECT_EQ(ui->disk_save_request, std::filesystem::path("out.dsk"));
    EXPECT_EQ(ui->sd_attach_queue, (std::vector<SdAttach>{{1, one}, {0, zero}}));
    EXPECT_EQ(ui->machine_request, std::nullopt);
    EXPECT_EQ(ui->open_file_request, std::nullopt);
}

// An SD image the Next would turn down is answered at once, with the reason, and
// never queued; so is a slot that does not exist.
TEST(ApplyFileChoice, AnSdImageThatCannotGoInIsAnsweredAndNotQueued) {
    TempFolder d;
    auto handle = running(MK::SpectrumNext);
    // 1000 bytes are one sector of 512 and 488 left over, so `tail` is refused. `whole` is exactly
    // two sectors, which leaves the slot number as the only reason in its case.
    const auto tail = d.sized_file("tail.img", 1000), whole = d.sized_file("whole.img", 1024);
    const struct {
        std::filesystem::path path;
        uint8_t slot;
        std::string reason;
    } cases[] = {
        {tail, 0, "SD image must contain whole 512-byte sectors"},
        {d / "gone.img", 1, "opening " + (d / "gone.img").string() + ": No such file or directory"},
        {whole, 2, "invalid SD slot 2 (must be 0 or 1)"},
    };
    for (const auto& c : cases) {
        const std::optional<UiRequest> answer = apply_file_choice(handle, FileAction::AttachSd, c.slot, c.path);
        ASSERT_TRUE(answer) << c.path;
        const auto* message = std::get_if<UiRequest::Message>(&answer->value);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->body, fmt::format("{} cannot go in SD slot {}:\n{}", c.path.string(), c.slot, c.reason));
        EXPECT_EQ(message->style, 2);
    }
    EXPECT_TRUE(handle.lock()->sd_attach_queue.empty());

    // A setting's card is checked when it is new to the settings, not when it stays.
    Config config;
    // The card already set is itself a bad image. Keeping it in Sd0 passes, while the same path is
    // refused for Sd1, where it is new. An empty path takes a card out and passes, and RomsDir is
    // not an SD field, so even a missing file is not refused.
    config.paths.sd0 = tail;
    const SettingValue same{SettingValue::Path{tail, ""}}, other{SettingValue::Path{d / "gone.img", ""}};
    EXPECT_EQ(refused_sd_setting(config, SettingField::Sd0, same), std::nullopt);
    EXPECT_TRUE(refused_sd_setting(config, SettingField::Sd0, other));
    EXPECT_TRUE(refused_sd_setting(config, SettingField::Sd1, same));
    EXPECT_EQ(refused_sd_setting(config, SettingField::Sd1, SettingValue{SettingValue::Path{}}), std::nullopt);
    EXPECT_EQ(refused_sd_setting(config, SettingField::RomsDir, other), std::nullopt);
}

TEST(ApplyFileChoice, ScreenshotWritesTheLatestPicture) {
    TempFolder d;
    auto handle = UiSharedHandle::create();
    const auto out = d / "shot.png";
    // No frame has been published by the test, so a new handle must already hold a picture that
    // can be written.
    EXPECT_EQ(apply_file_choice(handle, FileAction::SaveScreenshot, 0, out), std::nullopt);
    const std::string png = test_support::read_text(out);
    ASSERT_GE(png.size(), 8u);
    // A PNG file starts with an 8-byte signature whose letters "PNG" follow one other byte, hence
    // the offset of 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(ApplyFileChoice, ScreenshotToAMissingFolderReportsAFailureAndWritesNothing) {
    TempFolder d;
    auto handle = UiSharedHandle::create();
    const auto out = d / "no-such-folder" / "shot.png";
    auto request = apply_file_choice(handle, FileAction::SaveScreenshot, 0, out);
    ASSERT_TRUE(request);
    const auto* message = std::get_if<UiRequest::Message>(&request->value);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->title, "Screenshot");
    EXPECT_EQ(message->heading, "Couldn't save the screenshot");
    EXPECT_EQ(message->style, 2);
    // Writing the same picture directly gives the error to compare with, so the message must pass
    // it on whole.
    const auto written = capture::save_png_screenshot(out, 352, 296, *handle.lock()->frame);
    ASSERT_FALSE(written);
    // The context and what caused it: the file alone does not say why it failed.
    EXPECT_EQ(message->body, written.error().to_string());
    EXPECT_EQ(message->body, "creating screenshot file " + out.string() + ": No such file or directory");
    EXPECT_TRUE(d.entries().empty()) << "no file and no folder left behind";
}

TEST(ApplyFileChoice, ThePictureIsWrittenWithTheLockFree) {
    auto handle = UiSharedHandle::create();
    {
        auto ui = handle.lock();
        // Two pixels by one at 3 bytes each make the 6 bytes expected back in `seen`.
        ui->frame = std::make_shared<const FrameBuffer>(FrameBuffer{1, 2, 3, 4, 5, 6});
        ui->frame_width = 2;
        ui->frame_height = 1;
    }
    bool lock_was_free = false;
    std::vector<uint8_t> seen;
    const ScreenshotWriter writer = [&](const std::filesystem::path&, uint32_t w, uint32_t h,
                                        std::span<const uint8_t> picture) -> Status {
        // Another thread (the frame loop) locks and publishes a new picture meanwhile;
        // the one being written stays alive.
        std::thread([&] {
            // Tried from a second thread, because a thread that already holds a lock cannot test
            // it for itself. The join makes the result visible before it is checked, and the
            // swapped frame must not change the bytes being written.
            auto ui = handle.try_lock();
            lock_was_free = ui.has_value();
            if (ui) (*ui)->frame = UiShared::black_frame(2, 1);
        }).join();
        EXPECT_EQ(w, 2u);
        EXPECT_EQ(h, 1u);
        seen.assign(picture.begin(), picture.end());
        return ok();
    };
    EXPECT_EQ(apply_file_choice(handle, FileAction::SaveScreenshot, 0, "x.png", writer), std::nullopt);
    EXPECT_TRUE(lock_was_free);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ApplyFileChoice, AFrameSmallerThanItsSizeIsReportedNotRead) {
    TempFolder d;
    auto handle = UiSharedHandle::create();
    {
        auto ui = handle.lock();
        // One row of 640 pixels already needs 1920 bytes, far more than these 30. Trusting the
        // stated size would read past the end of the buffer, so the call has to answer with a
        // message and leave no file.
        ui->frame = std::make_shared<const FrameBuffer>(FrameBuffer(30));
        ui->frame_width = 640;
    }
    auto request = apply_file_choice(handle, FileAction::SaveScreenshot, 0, d / "shot.png");
    ASSERT_TRUE(request);
    EXPECT_EQ(std::get<UiRequest::Message>(request->value).style, 2);
    EXPECT_TRUE(d.entries().empty());
}

}  // namespace
}  // namespace korvale::frontend
