// A fresh, empty folder under the system's temporary folder for one test, removed with
// all it holds when the object goes, an early return of a failed assertion included.
// Only test code includes this.
#pragma once

#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::testing {

class TempDir {
public:
    explicit TempDir(std::string_view label = "test") {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / ("korvale-" + std::string(label) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace korvale::testing
