// Carries out a path the user chose in a file dialog: it becomes the request the
// action names in UiShared, for the frame loop to act on; a screenshot is written here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "frontend/config.hpp"
#include "frontend/media.hpp"
#include "frontend/settings.hpp"
#include "frontend/ui_request.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {

// Writes width × height RGB pixels as a picture file (capture::save_png_screenshot).
using ScreenshotWriter =
    std::function<Status(const std::filesystem::path&, uint32_t width, uint32_t height, std::span<const uint8_t>)>;

// The Next's check of an image chosen for an SD slot, made before anything queues it
// (the slots are the Next's whichever machine runs): the message that tells the user
// why it cannot go in; nothing when it can.
std::optional<UiRequest> refused_sd_image(uint8_t slot, const std::filesystem::path& path);

// The same for a setting about to take `value`: a slot's image that is new to `config`
// is checked; anything else is let through.
std::optional<UiRequest> refused_sd_setting(const Config& config, SettingField field, const SettingValue& value);

// Called without the lock held: it locks once to leave the request, and a screenshot is
// written after unlocking, from a reference to the picture taken under the lock, so the
// emulation thread never waits on a file. `slot` is the SD slot of AttachSd (0 or 1).
// Returns the message to show when a screenshot cannot be written or an SD image is
// refused; nothing otherwise.
std::optional<UiRequest> apply_file_choice(const UiSharedHandle& ui, FileAction action, uint8_t slot,
                                           std::filesystem::path path, const ScreenshotWriter& write = {});

}  // namespace korvale::frontend
