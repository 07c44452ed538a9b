// The cache of settled boots: the savestate of a Next that has booted from its card and
// gone idle, kept as boot-states/<key>.state beside the configuration file, so that a
// later start with the same boot ROM, card and hardware settings restores it instead of
// booting again. The key is the only sign that a file belongs to this boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "frontend/args.hpp"
#include "machines/machine.hpp"
#include "platform/large_buffer.hpp"

namespace korvale::frontend {

// The savestate container's format version; a file written under another one has
// another key and is never looked at.
inline constexpr uint16_t BOOT_STATE_VERSION = 23;

// 64-bit FNV-1a over the name, the version (16-bit little-endian), the whole ROM file
// (nothing when unreadable) and, with an SD path, the path's bytes as given, then the
// card's length (u64 LE) and modification time in ns since 1970 (u128 LE) when its
// metadata can be read.
uint64_t boot_state_key(std::string_view name, const std::filesystem::path& rom,
                        const std::optional<std::filesystem::path>& sd);

// The key of a Next boot from these arguments: boot_state_key of the name ("next" for a
// --load boot), the boot ROM in the ROM folder and the slot-0 card, followed by
// everything else that decides what the boot leaves behind — the board and its RAM,
// the RTC, memory-wait and IM2 switches, the speed cap, the slot-1 card and the flash
// image. None on any other model.
std::optional<uint64_t> boot_state_key_for(const Args& args, std::string_view name = "next");

// <folder of the configuration file>/boot-states/<16 lower-case hex digits>.state;
// none without a configuration path or when it has no parent.
std::optional<std::filesystem::path> boot_state_path(const std::optional<std::filesystem::path>& config_path,
                                                     uint64_t key);

// The cached file's bytes; none when there is no path or no file (silently) or when it
// cannot be read (with a warning).
std::optional<platform::LargeBytes> boot_state_load(const std::optional<std::filesystem::path>& config_path,
                                                    uint64_t key);

// Writes the bytes under the key, its folder created first; the file is replaced
// whole or not at all. Failures are logged and the run goes on.
void boot_state_save(const std::optional<std::filesystem::path>& config_path, uint64_t key,
                     std::span<const uint8_t> bytes);

// Restores the cached state into the machine: true when it did. A state the machine
// refuses is logged, and the caller boots instead.
bool boot_state_apply(machines::Machine& machine, const std::optional<std::filesystem::path>& config_path,
                      uint64_t key);

}  // namespace korvale::frontend
