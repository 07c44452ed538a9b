// The one settings file of the program, shared by everything that reads or writes
// it: read whole and bounded, a damaged file kept under a new name before anything
// replaces it, and every save an atomic replacement. A store is made once and handed
// to each part that uses settings; it serialises them, so a load never reads a file
// that a save is replacing and the file always holds one save's complete text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace korvale::platform {

class ConfigStore {
public:
    // A settings file is a few kilobytes; this keeps a file picked by mistake (a disk
    // image) from costing more than a few megabytes.
    static constexpr size_t kMaxFileBytes = 4u << 20;

    // The file at the path; none when there is nowhere to keep settings (no home folder).
    explicit ConfigStore(std::optional<std::filesystem::path> path);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    std::optional<std::filesystem::path> path() const;

    // Points the store at another file, once: false, and nothing changes, when it
    // was pointed elsewhere already.
    bool point_at(std::filesystem::path path);

    // The file while the store is held: nothing else reads or writes it meanwhile.
    class Session {
    public:
        const std::optional<std::filesystem::path>& path() const { return path_; }
        // The file's text; none when it does not exist. Needs a path.
        Result<std::optional<std::string>> read() const;
        // Keeps the bytes beside the file as <name>.corrupt-<UTC time>, never
        // replacing an earlier copy. Needs a path.
        Result<std::filesystem::path> keep_copy(std::string_view bytes) const;
        // Replaces the file with the text, creating its folder first. A file that
        // may not be changed (platform::may_change_file) is refused, never replaced.
        Status save(std::string_view text) const;

    private:
        friend class ConfigStore;
        explicit Session(const std::optional<std::filesystem::path>& path) : path_(path) {}
        const std::optional<std::filesystem::path>& path_;
    };

    // Runs f(Session&) with the store held and returns what it returns.
    template <class F>
    decltype(auto) with_file(F&& f) {
        std::lock_guard lock(mutex_);
        Session session(path_);
        return f(session);
    }

    Status save(std::string_view text) {
        return with_file([&](const Session& s) { return s.save(text); });
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
    bool pointed_ = false;
};

}  // namespace korvale::platform
