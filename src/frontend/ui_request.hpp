// Work that only the user-interface thread can do (dialogs, message boxes, opening a
// web address, closing the main window), handed over as a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "frontend/media.hpp"

namespace korvale::frontend {

// A file dialog to show; the chosen path goes to apply_file_choice with `action`.
struct FileDialogSpec {
    std::string title;
    std::string filter;                       // the toolkit's "description|pattern|..." text
    std::optional<std::string> default_name;  // present: a save dialog pre-filled with it
    FileAction action = FileAction::Open;
    uint8_t slot = 0;                         // the SD slot of FileAction::AttachSd (0 or 1)
    friend bool operator==(const FileDialogSpec&, const FileDialogSpec&) = default;
};

// The variants in their numbered order: the index of `value` is the request's number.
struct UiRequest {
    struct FileDialog {
        FileDialogSpec spec;
        friend bool operator==(const FileDialog&, const FileDialog&) = default;
    };
    struct Message {
        std::string body;
        std::string title;
        std::string heading;
        uint8_t style = 0;  // 2 marks a failure
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct Preferences {
        friend bool operator==(const Preferences&, const Preferences&) = default;
    };
    struct About {
        friend bool operator==(const About&, const About&) = default;
    };
    struct Setup {
        friend bool operator==(const Setup&, const Setup&) = default;
    };
    struct OpenUrl {
        std::string address;
        friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
    };
    struct SdScan {
        uint8_t slot = 0;
        friend bool operator==(const SdScan&, const SdScan&) = default;
    };
    struct Exit {
        friend bool operator==(const Exit&, const Exit&) = default;
    };
    using Value = std::variant<FileDialog, Message, Preferences, About, Setup, OpenUrl, SdScan, Exit>;

    Value value;

    uint8_t number() const { return uint8_t(value.index()); }
    friend bool operator==(const UiRequest&, const UiRequest&) = default;
};

}  // namespace korvale::frontend
