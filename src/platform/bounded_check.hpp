// Checking a file the user named as input before it is taken: what read_bounded
// (platform/bounded_read.hpp) would refuse before reading a byte, found without reading.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace korvale::platform {

// Success when read_bounded would open the file and go on to read it: it opens without
// waiting, is a regular file and is within max_bytes. Otherwise read_bounded's own
// error ("open /x/t.dsk: Is a directory", "read /x/t.dsk: is 2147483648 bytes, more
// than the cap of 16 MiB"). For a file taken later, checked before anything is changed
// for it.
Status check_bounded(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace korvale::platform
