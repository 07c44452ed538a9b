// fuzz-deps: korvale::sdcard
// Placing host files on a hostile card: any bytes as a card image (with a partition
// table or a volume from sector 0), then a file and a small folder tree placed on it as
// the debugger's and the loader's placement does. Each placement gives a path or an
// error value; the image's own bytes are never changed (placement writes only into the
// card's overlay), and a file that was placed reads back as the host file it came from.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fat/volume.hpp"
#include "fuzz_support.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/open.hpp"
#include "sdcard/placement.hpp"
#include "sdcard/streams.hpp"

using namespace korvale;
using korvale::fuzz::require;

namespace {

const std::vector<uint8_t>& host_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(1500);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 1);
        return b;
    }();
    return bytes;
}

// A host file and a folder holding two files and a folder with one more, made once.
struct HostFiles {
    std::filesystem::path file, folder;
};
const HostFiles& host_files() {
    static const HostFiles files = [] {
        HostFiles h;
        h.file = korvale::fuzz::scratch_file("game.bin", host_bytes());
        h.folder = korvale::fuzz::scratch_folder() / "tree";
        std::filesystem::create_directories(h.folder / "inner");
        std::ofstream(h.folder / "a.txt") << "first";
        std::ofstream(h.folder / "A long name.text") << std::string(700, 'x');
        std::ofstream(h.folder / "inner" / "b") << "second";
        return h;
    }();
    return files;
}

// The placed file, read through a fresh read-only mount of the card's volume.
std::vector<uint8_t> read_back(sdcard::SdCard& card, const std::string& path) {
    const auto s0 = sdcard::card_sector(card, 0);
    const auto p = sdcard::card_fat_volume(s0, card.store->sectors());
    require(bool(p), "a card that took a file still has its volume");
    sdcard::PartitionStream stream(card, p->lba * 512, p->count * 512);
    auto volume = fat::Volume::mount(stream, fat::Access::ReadOnly);
    require(bool(volume), "a card that took a file still mounts");
    auto f = volume->open_file(path, false);
    require(bool(f), "a placed file opens");
    std::vector<uint8_t> out(f->size());
    size_t at = 0;
    while (at < out.size()) {
        auto n = f->read(std::span(out).subspan(at));
        require(bool(n), "a placed file reads");
        if (*n == 0) break;
        at += *n;
    }
    out.resize(at);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::fuzz::quiet_logging();
    if (size < 1) return 0;
    const HostFiles& host = host_files();
    // The first byte picks where the files go; the rest, padded to whole sectors, is the card.
    static const char* const dests[] = {"", "/", "/tmp", "/a/b", "/NEXTZXOS", "/..", "/tmp/"};
    const char* dest = dests[data[0] % std::size(dests)];
    std::vector<uint8_t> image(data + 1, data + size);
    image.resize(std::max<size_t>(512, (image.size() + 511) / 512 * 512));
    const std::vector<uint8_t> original = image;
    auto card = sdcard::card_from_bytes(image);
    if (!card) return 0;

    const Result<std::string> placed = sdcard::place_on_card(*card, host.file, "game.bin", false, dest);
    if (placed) require(read_back(*card, *placed) == host_bytes(), "a placed file reads back as its host file");
    (void)sdcard::place_on_card(*card, host.folder, "tree", true, dest);
    // Placed again over itself: the file is replaced, not doubled.
    if (placed) {
        const Result<std::string> again = sdcard::place_on_card(*card, host.file, "game.bin", false, dest);
        if (again) require(read_back(*card, *again) == host_bytes(), "a replaced file reads back as its host file");
    }
    std::vector<uint8_t> sector(512);
    for (uint32_t s = 0; s < original.size() / 512; ++s) {
        require(bool(card->store->read_sector(s, sector)), "the image's sectors still read");
        require(std::equal(sector.begin(), sector.end(), original.begin() + std::ptrdiff_t(s) * 512),
                "placement never writes the image itself");
    }
    return 0;
}
