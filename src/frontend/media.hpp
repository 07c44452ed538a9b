// What kind of media a file is and which machine it needs, from its name and,
// for snapshots and savestates, a look at its contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "machines/machine_kind.hpp"

namespace korvale::frontend {

using machines::MachineKind;

enum class MediaKind : uint8_t {
    Program = 0,    // nex, txi, sna, snx, z80
    Tape = 1,       // tap, tzx
    Disk = 2,       // dsk, edsk
    Savestate = 3,  // kvst
};

// The action code of a file dialog.
enum class FileAction : uint8_t {
    Open = 0,
    SaveScreenshot = 1,
    SaveState = 2,
    LoadState = 3,
    LoadSymbols = 4,
    InsertTape = 5,
    InsertDiskA = 6,
    SaveDiskA = 7,
    AttachSd = 8,  // carries a slot byte (0 or 1)
};

// The text after the last '.' of the path's file name, ASCII lower-cased.
// None for a path without a file name, for "..", for a name without a '.' or
// whose only '.' leads it (".tzx"), and for an extension that is not valid
// UTF-8. A name ending in '.' gives the empty extension.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// By name only.
std::optional<MediaKind> media_kind_of_path(const std::filesystem::path& path);

// The machine the file needs, or none when the running one will do. Looks at
// the size of a .sna file and the header of a .z80 file; an unreadable one
// gives the 48K.
std::optional<MachineKind> machine_for_media(const std::filesystem::path& path, MachineKind running);

// As machine_for_media, except that a savestate names its machine in its header
// (none when the header cannot be read or names no machine).
std::optional<MachineKind> machine_for_path(const std::filesystem::path& path, std::optional<MediaKind> kind,
                                            MachineKind running);

// Whether the file can be taken as the media its name says: it opens, is a regular
// file and is within that kind's cap (what its reader would refuse before reading).
// Nothing is read: it is asked before anything is changed for the file, a machine
// switched or a Next booted.
Status check_media_file(const std::filesystem::path& path);

}  // namespace korvale::frontend
