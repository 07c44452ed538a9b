/*
 * Turns a file the user picked into a saved screenshot or into a request left in the shared UI
 * state. `apply_file_choice` is the entry: it writes screenshots at once, checks SD images, finds
 * the machine an opened file needs, and then has `leave_request` store the request. File work is
 * done without the UI lock, which is held just to copy state out or put a request in. A returned
 * `UiRequest` is a message about a failure, and none means the choice was accepted.
 */
#include "frontend/file_choice.hpp"

#include <limits>

#include "base/log.hpp"
#include "capture/png.hpp"
#include "machines/spectrum_next/media.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::file_choice";

// Frame and size are taken together under the lock, so they belong to the same picture when it is
// written later without it.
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
    // The writers take 32-bit sizes; without this test a width of 4294967296 would be narrowed to
    // 0.
    if (!picture.frame || picture.width > kMax || picture.height > kMax)
        return screenshot_failure(Error(fmt::format("no picture of {}x{} to save", picture.width, picture.height)));
    const auto width = uint32_t(picture.width), height = uint32_t(picture.height);
    // An empty `write` selects the built-in PNG writer.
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
            // A machine is requested only when it differs from the current one, so opening a file
            // for the running machine leaves `machine_request` alone.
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
        // Queued, where the other actions overwrite a single pending request, so images for both
        // slots can wait at once.
        case FileAction::AttachSd: ui.sd_attach_queue.push_back({slot, std::move(path)}); return;
        // `apply_file_choice` deals with screenshots before it gets here.
        case FileAction::SaveScreenshot: return;
    }
    // The switch has no default, so a value outside the enumeration ends here; `path` has not been
    // moved from on this route.
    logging::warn(kTarget, "file action {} is unknown; {} ignored", uint8_t(action), path.string());
}

}  // namespace

std::optional<UiRequest> refused_sd_image(uint8_t slot, const std::filesystem::path& path) {
    const Status checked = machines::spectrum_next::check_sd_image_for_slot(slot, path);
    if (checked) return std::nullopt;
    logging::warn(kTarget, "SD slot {}: {} refused: {}", slot, path.string(), checked.error().to_string());
    return UiRequest{UiRequest::Message{fmt::format("{} cannot go in SD slot {}:\n{}", path.string(), slot,
                                                    checked.error().to_string()),
                                        "Attach SD Failed", "The SD card image was not attached", 2}};
}

std::optional<UiRequest> refused_sd_setting(const Config& config, SettingField field, const SettingValue& value) {
    if (field != SettingField::Sd0 && field != SettingField::Sd1) return std::nullopt;
    const auto* chosen = std::get_if<SettingValue::Path>(&value.value);
    // Other fields, a value that is not a path and an empty path name no image, so there is
    // nothing to check.
    if (!chosen || !chosen->value || chosen->value->empty()) return std::nullopt;
    const uint8_t slot = field == SettingField::Sd0 ? 0 : 1;
    const std::optional<std::filesystem::path>& held = slot == 0 ? config.paths.sd0 : config.paths.sd1;
    // The image the slot already holds is let through without being checked again.
    if (held && same_image_path(*held, *chosen->value)) return std::nullopt;
    return refused_sd_image(slot, *chosen->value);
}

std::optional<UiRequest> apply_file_choice(const UiSharedHandle& ui, FileAction action, uint8_t slot,
                                           std::filesystem::path path, const ScreenshotWriter& write) {
    if (action == FileAction::SaveScreenshot) {
        PictureRef picture;
        {
            auto locked = ui.lock();
            // The lock ends with this block, so encoding and writing the picture do not hold up
            // other users of the state.
            picture = {locked->frame, locked->frame_width, locked->frame_height};
        }
        return write_screenshot(picture, path, write);
    }
    if (action == FileAction::AttachSd)
        if (std::optional<UiRequest> refusal = refused_sd_image(slot, path)) return refusal;
    std::optional<MachineKind> needs;
    if (action == FileAction::Open) {
        // The file is looked at without the lock; a savestate names its machine in its header.
        const MachineKind running = ui.lock()->machine_kind;
        // The lock taken for `running` has already been released here. The machine may change
        // meanwhile, which is why `leave_request` compares `needs` with the kind current at that
        // time.
        needs = machine_for_path(path, media_kind_of_path(path), running);
    }
    // The temporary lock lasts until the end of the full expression, so it covers the whole call.
    leave_request(*ui.lock(), action, slot, std::move(path), needs);
    return std::nullopt;
}

}  // namespace korvale::frontend
