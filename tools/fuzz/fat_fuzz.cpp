// fuzz-deps: korvale::fat
// Any bytes as a FAT volume: mounting gives a volume or an error value, and on a volume
// the whole tree is walked (to a depth and a count of folders of this harness's own)
// and every file read, each read bounded by the file's size. A writable mount of the
// same bytes then takes a new folder and file, or refuses them with an error value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fat/stream.hpp"
#include "fat/volume.hpp"

namespace {

using namespace korvale;
using namespace korvale::fat;

constexpr uint32_t kMaxDepth = 8;
constexpr uint32_t kMaxFolders = 64;
constexpr size_t kMaxFileRead = 256 * 1024;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fat_fuzz: %s\n", what);
        std::abort();
    }
}

void walk(Volume& vol, const std::string& path, uint32_t depth, uint32_t& folders) {
    if (depth > kMaxDepth || folders > kMaxFolders) return;
    auto dir = vol.open_dir(path);
    if (!dir) return;
    auto entries = vol.read_dir(*dir);
    if (!entries) return;
    require(entries->size() <= 65536, "a directory holds at most 65,536 entries");
    for (const auto& e : *entries) {
        const std::string child = path + "/" + e.name;
        if (e.is_dir()) {
            ++folders;
            walk(vol, child, depth + 1, folders);
            continue;
        }
        auto f = vol.open_file(child, false);
        if (!f) continue;
        std::vector<uint8_t> buf(4096);
        size_t total = 0;
        while (total < kMaxFileRead) {
            auto n = f->read(buf);
            if (!n || *n == 0) break;
            require(*n <= buf.size(), "a read stays in its buffer");
            total += *n;
            require(total <= f->size(), "a file reads no more than its size");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    {
        MemoryStream s(bytes);
        auto vol = Volume::mount(s, Access::ReadOnly);
        if (!vol) return 0;
        uint32_t folders = 0;
        walk(*vol, "", 0, folders);
        if (auto free = vol->free_clusters()) require(*free <= vol->cluster_count(), "free clusters fit the volume");
    }
    MemoryStream s(std::move(bytes));
    auto vol = Volume::mount(s, Access::ReadWrite);
    if (!vol) return 0;
    (void)vol->create_dir("/fuzz dir");
    if (auto f = vol->open_file("/fuzz dir/a long file name.txt", true)) {
        const std::vector<uint8_t> payload(3000, 0x5A);
        if (f->write(payload)) {
            f->seek(0);
            std::vector<uint8_t> back(3000);
            (void)f->read(back);
        }
        (void)f->truncate(10);
        (void)f->close();
    }
    (void)vol->unmount();
    return 0;
}
