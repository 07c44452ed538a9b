// A fresh, empty folder under the system's temporary folder for one test, removed with
// all it holds when the object goes, an early return of a failed assertion included;
// with helpers that make files and folders in it. Only test code includes this.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::test_support {

class TempFolder {
public:
    explicit TempFolder(std::string_view label = "test") {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / ("korvale-" + std::string(label) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    // Names of the entries, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Creates a file with the content, and the folders above it.
    std::filesystem::path file(const std::filesystem::path& name, std::string_view content = "") const {
        const auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(content.data(), std::streamsize(content.size()));
        return p;
    }
    std::filesystem::path bytes(const std::filesystem::path& name, const std::vector<uint8_t>& content) const {
        return file(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    }
    // A file of `size` zero bytes.
    std::filesystem::path sized_file(const std::filesystem::path& name, uintmax_t size) const {
        const auto p = file(name);
        std::filesystem::resize_file(p, size);
        return p;
    }
    std::filesystem::path folder(const std::filesystem::path& name) const {
        const auto p = path_ / name;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path path_;
};

// The whole content of a file, empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvale::test_support
