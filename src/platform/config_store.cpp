#include "platform/config_store.hpp"

#include <fmt/format.h>

#include <ctime>
#include <span>
#include <system_error>

#include "platform/file.hpp"
#include "platform/staged_file.hpp"

namespace korvale::platform {

namespace fs = std::filesystem;

ConfigStore::ConfigStore(std::optional<fs::path> path) : path_(std::move(path)) {}

std::optional<fs::path> ConfigStore::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

bool ConfigStore::point_at(fs::path path) {
    std::lock_guard lock(mutex_);
    if (pointed_) return false;
    pointed_ = true;
    path_ = std::move(path);
    return true;
}

Result<std::optional<std::string>> ConfigStore::Session::read() const {
    return read_small_file(*path_, kMaxFileBytes);
}

Result<fs::path> ConfigStore::Session::keep_copy(std::string_view bytes) const {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path_->string() + ".corrupt-" + stamp;
    const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Error last("File exists");
    for (int n = 1; n <= 100; ++n) {
        fs::path name = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
        auto file = StagedFile::create_new(name);
        if (!file) {
            std::error_code ec;
            if (fs::symlink_status(name, ec).type() != fs::file_type::not_found && !ec) {
                last = file.error();
                continue;  // an earlier copy has that name
            }
            return file.error();
        }
        // A failed write or commit leaves nothing behind: the file is discarded.
        TRY(file->write(data));
        TRY(file->commit());
        return name;
    }
    return last;
}

Status ConfigStore::Session::save(std::string_view text) const {
    if (!path_) return Error("cannot resolve the home directory");
    // A file the reader would refuse would cost every later start its settings.
    if (text.size() > kMaxFileBytes)
        return Error(fmt::format("the settings would take {} bytes, more than the cap of 4 MiB, so {} is left as it is",
                                 text.size(), path_->string()));
    // A settings file marked read-only is the user's way of keeping it as it is, and
    // root, who could write it anyway, keeps it so too.
    std::error_code exists_ec;
    if (fs::exists(*path_, exists_ec) && !may_change_file(*path_))
        return Error(fmt::format("{} is read-only, so it is left as it is", path_->string()));
    if (path_->has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path_->parent_path(), ec);
        if (ec) return Error(ec.message());
    }
    return write_file_atomic(*path_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace korvale::platform
