// Test helpers around the Debian FAT tools used as oracles: card images partitioned by
// sfdisk and formatted by mkfs.fat at 1 MiB, mtools commands on them, and fsck.fat's
// verdict and cluster counts. Tests skip when a tool is missing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support/shell.hpp"

namespace korvale::fat::fattest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using ToolRun = test_support::ShellRun;

inline ToolRun run(const std::string& command) {
    return test_support::run_shell("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command);
}

inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
inline std::string quote(const fs::path& p) { return quote(p.string()); }

// Why the oracle tests cannot run here, or none.
inline std::optional<std::string> missing_tools() {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "sfdisk", "mcopy", "mmd", "mtype", "mdir", "mdel"})
        if (run(std::string("command -v ") + tool + " || test -x /usr/sbin/" + tool + " || test -x /sbin/" + tool).status != 0)
            return std::string(tool) + " is not installed (scripts/install-deps.sh brings it)";
    return std::nullopt;
}

inline std::string sbin(const char* tool) {
    for (const char* dir : {"/usr/sbin/", "/sbin/"})
        if (fs::exists(std::string(dir) + tool)) return std::string(dir) + tool;
    return tool;
}

inline constexpr uint64_t kPartitionStart = 1024 * 1024;

// A sparse image of 1 MiB plus `volume_kib` with partition 0 of `type` at 1 MiB. With
// `fat_bits` the partition is formatted by mkfs.fat (`mkfs_args` added).
inline void make_image(const fs::path& image, uint64_t volume_kib, int fat_bits, const std::string& mkfs_args = "",
                       const char* type = "c") {
    fs::remove(image);
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, kPartitionStart + volume_kib * 1024);
    run("echo 'start=2048, type=" + std::string(type) + "' | " + sbin("sfdisk") + " -q " + quote(image));
    if (fat_bits)
        run(sbin("mkfs.fat") + " -F " + std::to_string(fat_bits) + " " + mkfs_args + " --offset 2048 " +
            quote(image) + " " + std::to_string(volume_kib));
}

// "img@@1M" for mtools.
inline std::string mimage(const fs::path& image) { return quote(image.string() + "@@1M"); }

inline ToolRun mtools(const std::string& tool, const fs::path& image, const std::string& args) {
    return run(tool + " -i " + mimage(image) + " " + args);
}

inline Bytes read_range(const fs::path& path, uint64_t offset, uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes b(length);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(length));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

inline void write_range(const fs::path& path, uint64_t offset, const Bytes& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes file_bytes(const fs::path& path) { return read_range(path, 0, fs::file_size(path)); }

struct Fsck {
    int status = -1;
    std::string output;
    uint64_t used = 0;   // clusters in use
    uint64_t total = 0;  // clusters of the volume
    uint64_t free() const { return total - used; }
};

// fsck.fat -n over the partition at 1 MiB, copied out to a file of its own.
inline Fsck fsck_partition(const fs::path& image) {
    const fs::path part = image.string() + ".part";
    run("dd if=" + quote(image) + " of=" + quote(part) + " bs=1M skip=1 status=none");
    Fsck f;
    const ToolRun r = run(sbin("fsck.fat") + " -n -v " + quote(part));
    fs::remove(part);
    f.status = r.status;
    f.output = r.output;
    // The summary line ends "<used>/<total> clusters".
    const size_t end = r.output.rfind(" clusters");
    const size_t slash = r.output.rfind('/', end);
    const size_t start = r.output.rfind(' ', slash);
    if (end != std::string::npos && slash != std::string::npos && start != std::string::npos) {
        f.used = std::strtoull(r.output.c_str() + start + 1, nullptr, 10);
        f.total = std::strtoull(r.output.c_str() + slash + 1, nullptr, 10);
    }
    return f;
}

// A host file of n bytes in a pattern that differs with the salt.
inline Bytes pattern(size_t n, uint8_t salt) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + salt * 7 + (i >> 9)) ^ salt);
    return b;
}

inline void write_host(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvale::fat::fattest
