#include "frontend/file_choice.hpp"

#include <limits>

#include "base/log.hpp"
#include "capture/png.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::file_choice";

struct PictureRef {
    SharedFrame frame;
    uint64_t width = 0;
    uint64_t height = 0;
};

UiRequest screenshot_failure(const Error& error) {
    return UiRequest{UiRequest::Message{error.to_string(), "Screenshot", "Couldn't save the screenshot", 2}};
}

std::optional<UiRequest> write_screenshot(const PictureRef& picture, const std::filesystem::path& path,
                                          const ScreenshotWriter& write) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (!picture.frame || picture.width > kMax || picture.height > kMax)
        return screenshot_failure(Error(fmt::format("no picture of {}x{} to save", picture.width, picture.height)));
    const auto width = uint32_t(picture.width), height = uint32_t(picture.height);
    Status written = write ? write(path, width, height, *picture.frame)
                           : capture::save_png_screenshot(path, width, height, *picture.frame);
    if (!written) return screenshot_failure(written.error());
    return std::nullopt;
}

// Under the lock: nothing here reads a file. `needs` is the machine an opened file
// asks for, found before locking.
void leave_request(UiShared& ui, FileAction action, uint8_t slot, std::filesystem::path path,
                   std::optional<MachineKind> needs) {
    switch (action) {
        case FileAction::Open:
            if (needs && *needs != ui.machine_kind) ui.machine_request = needs;
            // A savestate is restored, not opened as a program.
            if (media_kind_of_path(path) == MediaKind::Savestate)
                ui.load_state_request = std::move(path);
            else
                ui.open_file_request = std::move(path);
            return;
        case FileAction::SaveState: ui.save_state_request = std::move(path); return;
        case FileAction::LoadState: ui.load_state_request = std::move(path); return;
        case FileAction::LoadSymbols:
            ui.debugger_request = DebuggerRequest{DebuggerRequest::LoadSymbols{std::move(path)}};
            return;
        case FileAction::InsertTape:
            // It plays once its loader runs (the fast mode's trap, or the ROM's loader
            // in real time): started now, it would run past its first block.
            ui.tape_insert_request = std::move(path);
            return;
        case FileAction::InsertDiskA: ui.disk_insert_request = std::move(path); return;
        case FileAction::SaveDiskA: ui.disk_save_request = std::move(path); return;
        case FileAction::AttachSd:
            if (slot > 1) {
                logging::warn(kTarget, "SD slot {} does not exist; {} not attached", slot, path.string());
                return;
            }
            ui.sd_attach_queue.push_back({slot, std::move(path)});
            return;
        case FileAction::SaveScreenshot: return;
    }
    logging::warn(kTarget, "file action {} is unknown; {} ignored", uint8_t(action), path.string());
}

}  // namespace

std::optional<UiRequest> apply_file_choice(const UiSharedHandle& ui, FileAction action, uint8_t slot,
                                           std::filesystem::path path, const ScreenshotWriter& write) {
    if (action == FileAction::SaveScreenshot) {
        PictureRef picture;
        {
            auto locked = ui.lock();
            picture = {locked->frame, locked->frame_width, locked->frame_height};
        }
        return write_screenshot(picture, path, write);
    }
    std::optional<MachineKind> needs;
    if (action == FileAction::Open) {
        // The file is looked at without the lock; a savestate names its machine in its header.
        const MachineKind running = ui.lock()->machine_kind;
        needs = machine_for_path(path, media_kind_of_path(path), running);
    }
    leave_request(*ui.lock(), action, slot, std::move(path), needs);
    return std::nullopt;
}

}  // namespace korvale::frontend
