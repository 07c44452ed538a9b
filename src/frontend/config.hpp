// The user's settings file: the records of config.json (config_schema.hpp) read
// from and written to a configuration store, where the file lives, and what a load
// does with a file that is missing, unreadable or damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "frontend/config_schema.hpp"
#include "platform/config_store.hpp"

namespace korvale::frontend {

// Where a loaded Config came from.
enum class ConfigSource : uint8_t {
    File,        // read from the file
    Missing,     // no file: the defaults, written out as a template (when that worked)
    NoHome,      // no path at all: the defaults, nothing written
    Unreadable,  // the file exists but was not read: the defaults; the file is left as it was
    Corrupt,     // the file was damaged: kept under a new name, the defaults written in its place
};

struct ConfigLoad {
    Config config;
    ConfigSource source = ConfigSource::File;
    std::optional<std::filesystem::path> kept_as;  // where a damaged file was kept
    bool read_only = false;  // the file's mode forbids writing it: it is never written

    bool fell_back() const { return source != ConfigSource::File; }
    // False when saving now would overwrite settings that were never read, or a file
    // the user marked read-only.
    bool may_write_back() const {
        return !read_only && source != ConfigSource::Unreadable && source != ConfigSource::NoHome;
    }
};

// The file's usual place, <home>/.korvale/config.json; none without a home folder.
std::optional<std::filesystem::path> default_config_path();

// Points the store at the file named by --config (already absolute). Only the
// first call counts; a later one is logged and dropped.
void set_config_path_override(platform::ConfigStore& store, std::filesystem::path path);

// The absolute form of a relative path against the current folder (with "." and
// ".." collapsed); absolute and empty paths, and any that fail, are returned as they are.
std::filesystem::path absolute_path(const std::filesystem::path& p);

}  // namespace korvale::frontend
