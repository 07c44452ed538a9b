// Reading a file the user named as input: a tape, snapshot, savestate, disk, ROM,
// symbol file, script or settings file. Whatever stands at the path, the read ends
// soon and holds a bounded amount: opening never waits (a FIFO with no writer would
// block an ordinary open for ever), anything but a regular file is refused before a
// byte is read (a link to /dev/zero would never end), and a file over the cap of its
// kind is refused from its size or, when it grows while read, once it passes the cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/large_buffer.hpp"

namespace korvale::platform {

// The caps of the inputs, each some way above the largest real file of its format.
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kMaxRomFileBytes = 1 * kMiB;        // 16 KiB pages; the Next's images are larger
inline constexpr uint64_t kMaxTapeFileBytes = 16 * kMiB;      // TAP and TZX
inline constexpr uint64_t kMaxProgramFileBytes = 16 * kMiB;   // SNA, Z80, NEX, TXI
inline constexpr uint64_t kMaxDiskFileBytes = 16 * kMiB;      // the largest EDSK layout is about 13 MiB
inline constexpr uint64_t kMaxSymbolFileBytes = 64 * kMiB;    // SLD files and symbol exports
inline constexpr uint64_t kMaxScriptFileBytes = 4 * kMiB;     // also what a network peer may make us read

// A size for messages: "16 MiB" when whole, else the bytes.
std::string size_text(uint64_t bytes);

// The whole file, refused when it is not a regular file or holds more than max_bytes.
// The error's message names the path ("open /x/t.tap", "read /x/t.tap") and its root
// cause is the reason alone, for callers that name the file in words of their own:
// the operating system's text ("No such file or directory", "Is a directory"),
// "is a FIFO, not a regular file", "is 209715200 bytes, more than the cap of 16 MiB",
// "grew past the cap of 16 MiB while it was read". Without `follow_final_link` (a path a
// debug client named) a symbolic link at the path is refused: "is a symbolic link,
// which is not followed".
Result<std::vector<uint8_t>> read_bounded(const std::filesystem::path& path, uint64_t max_bytes,
                                          bool follow_final_link = true);
// The same, into a buffer on huge pages: for the files of megabytes that are read whole
// at a start (a savestate).
Result<LargeBytes> read_bounded_large(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace korvale::platform
