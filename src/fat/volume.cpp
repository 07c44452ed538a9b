/*
 * Mounts a FAT12, FAT16 or FAT32 volume on a Stream and reads and changes its directories and
 * files. Volume turns path strings into components and hands them to VolumeState, which holds the
 * layout, the cached FAT sectors, the free count and the allocation hint that open files share.
 * Directory work is layered: raw slots, then entries with long names, then lookup, then paths. A
 * File walks its cluster chain through the same VolumeState by a bare pointer, so close it before
 * the Volume is unmounted or destroyed. FAT changes stay in memory until flush_fat, and a file's
 * size and first cluster reach its directory entry in close.
 */
#include "fat/volume.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/bytes.hpp"
#include "fat/layout.hpp"

namespace korvale::fat {

std::string_view fat_type_name(FatType type) {
    switch (type) {
    case FatType::Fat12: return "FAT12";
    case FatType::Fat16: return "FAT16";
    case FatType::Fat32: return "FAT32";
    }
    return "FAT";
}

namespace {

// At 32 bytes a slot this is 2 MiB of directory. It bounds both the walk in for_each_slot and the
// growth in add_entry.
constexpr uint32_t kMaxDirSlots = 65536;  // the most entries a FAT directory may hold
// When the cache holds this many sectors it is flushed and emptied as a whole. With 512-byte
// sectors that is 2 MiB of FAT.
constexpr size_t kFatCacheSectors = 4096;

using Slot = std::array<uint8_t, 32>;

// A packed date and time as directory entries store them: year since 1980, month and day in one
// word, hour, minute and half-seconds in the other.
struct DosTime {
    uint16_t date = 0;
    uint16_t time = 0;
};

DosTime dos_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) return {0x21, 0};  // 1980-01-01
    // 2024-03-15 gives 44<<9 | 3<<5 | 15 = 0x586F, and 13:45:30 gives 13<<11 | 45<<5 | 15 =
    // 0x6DAF. Seconds are halved to fit five bits, so odd seconds are rounded down.
    return {static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday),
            static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2))};
}

// A short entry created now: every time stamp the same, size 0.
Slot short_entry(const ShortName& name, uint8_t attributes, uint32_t cluster, DosTime now) {
    Slot s{};
    std::copy(name.begin(), name.end(), s.begin());
    s[11] = attributes;
    put16(s, 14, now.time);
    put16(s, 16, now.date);
    put16(s, 18, now.date);
    // The cluster number is split over two fields: 0x00012345 stores 0x0001 here and 0x2345 at
    // offset 26.
    put16(s, 20, static_cast<uint16_t>(cluster >> 16));
    put16(s, 22, now.time);
    put16(s, 24, now.date);
    put16(s, 26, static_cast<uint16_t>(cluster));
    return s;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing, which callers
// take as the root. The views point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::string join(std::span<const std::string_view> parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace

// ---- the mounted volume ---------------------------------------------------------

class VolumeState {
public:
    // The stream is held by reference, so it must outlive this object.
    VolumeState(Stream& stream, Access access, Layout layout) : stream_(stream), access_(access), l_(layout) {}

    Stream& stream_;
    Access access_;
    Layout l_;
    bool mounted_ = true;
    // Unset until FSInfo supplies it or free_clusters counts it. After that allocate and
    // free_chain keep it in step with the FAT.
    std::optional<uint32_t> free_count_;
    // Where allocate starts its search. It is a hint: the cluster it names may be in use.
    uint32_t next_free_ = 2;

    struct CachedSector {
        std::vector<uint8_t> bytes;
        bool dirty = false;
    };
    std::unordered_map<uint32_t, CachedSector> fat_cache_;

    bool writable() const { return access_ == Access::ReadWrite; }
    Status need_writable() const {
        if (!writable()) return Error("the volume is mounted read-only");
        return ok();
    }
    // Cluster numbers start at 2, hence the subtraction; c must be checked first, since 0 or 1
    // would wrap around. With data_start 100, 4 sectors per cluster and 512-byte sectors, cluster
    // 5 is at sector 112, byte 57344.
    uint64_t cluster_position(uint32_t c) const {
        return (l_.data_start + uint64_t(c - 2) * l_.sectors_per_cluster) * l_.bytes_per_sector;
    }
    // The highest valid number: 100 clusters are numbered 2 to 101.
    uint32_t max_cluster() const { return l_.clusters + 1; }
    // The value written to end a chain. next_cluster also derives the other special marks from it,
    // counting down.
    uint32_t end_of_chain() const {
        return l_.type == FatType::Fat12 ? 0xFFF : l_.type == FatType::Fat16 ? 0xFFFF : 0x0FFFFFFF;
    }
    // Cluster 0 stands for the fixed root area of FAT12 and FAT16, while a FAT32 root is an
    // ordinary chain with its own first cluster.
    Dir root() const { return Dir{l_.type == FatType::Fat32 ? l_.root_cluster : 0}; }
    Dir dir_at(uint32_t cluster) const { return cluster == 0 ? root() : Dir{cluster}; }

    // ---- the FAT, through a cache of its sectors ----

    Result<CachedSector*> fat_sector(uint32_t index) {
        if (index >= l_.fat_sectors) return Error(fmt::format("FAT sector {} is past the FAT", index));
        if (auto it = fat_cache_.find(index); it != fat_cache_.end()) return &it->second;
        if (fat_cache_.size() >= kFatCacheSectors) {
            // Changed sectors must reach the stream before the cache is cleared, or their updates
            // would be lost. If the flush fails, the cache is kept.
            TRY(flush_fat());
            fat_cache_.clear();
        }
        CachedSector s;
        s.bytes.resize(l_.bytes_per_sector);
        const uint64_t sector = l_.reserved + uint64_t(l_.active_fat) * l_.fat_sectors + index;
        TRY_CTX(fmt::format("reading FAT sector {}", index), read_at(stream_, sector * l_.bytes_per_sector, s.bytes));
        return &fat_cache_.emplace(index, std::move(s)).first->second;
    }

    Result<uint8_t> fat_byte(uint64_t offset) {
        auto* s = TRY(fat_sector(static_cast<uint32_t>(offset / l_.bytes_per_sector)));
        return s->bytes[offset % l_.bytes_per_sector];
    }
    Status set_fat_byte(uint64_t offset, uint8_t v) {
        auto* s = TRY(fat_sector(static_cast<uint32_t>(offset / l_.bytes_per_sector)));
        s->bytes[offset % l_.bytes_per_sector] = v;
        s->dirty = true;
        return ok();
    }

    // Returns the raw entry value, with the reserved top four bits masked off on FAT32. Entry n
    // must lie within the FAT, otherwise fat_sector reports an error.
    Result<uint32_t> fat_get(uint32_t n) {
        switch (l_.type) {
        case FatType::Fat12: {
            // Two entries share three bytes, so entry n starts at byte n*3/2. An even entry is the
            // low 12 bits of the word read there, an odd one the high 12. Entry 341 starts at byte
            // 511, so with 512-byte sectors its second byte is in the next sector; that is why
            // each byte is fetched separately.
            const uint64_t at = uint64_t(n) * 3 / 2;
            const uint32_t lo = TRY(fat_byte(at));
            const uint32_t hi = TRY(fat_byte(at + 1));
            const uint32_t word = lo | (hi << 8);
            return n & 1 ? word >> 4 : word & 0xFFF;
        }
        case FatType::Fat16: {
            const uint64_t at = uint64_t(n) * 2;
            auto* s = TRY(fat_sector(static_cast<uint32_t>(at / l_.bytes_per_sector)));
            return uint32_t(le16(s->bytes, at % l_.bytes_per_sector));
        }
        case FatType::Fat32: {
            const uint64_t at = uint64_t(n) * 4;
            auto* s = TRY(fat_sector(static_cast<uint32_t>(at / l_.bytes_per_sector)));
            return le32(s->bytes, at % l_.bytes_per_sector) & 0x0FFFFFFF;
        }
        }
        return 0u;
    }

    // Changes the cached sector only; flush_fat puts it on the stream.
    Status fat_set(uint32_t n, uint32_t v) {
        switch (l_.type) {
        case FatType::Fat12: {
            const uint64_t at = uint64_t(n) * 3 / 2;
            const uint8_t lo = TRY(fat_byte(at));
            const uint8_t hi = TRY(fat_byte(at + 1));
            uint16_t word = static_cast<uint16_t>(lo | (hi << 8));
            // The word also holds four bits of the neighbouring entry, which must survive: the low
            // nibble for an odd entry, the high nibble for an even one.
            word = n & 1 ? static_cast<uint16_t>((word & 0x000F) | (v << 4))
                         : static_cast<uint16_t>((word & 0xF000) | (v & 0xFFF));
            TRY(set_fat_byte(at, static_cast<uint8_t>(word)));
            return set_fat_byte(at + 1, static_cast<uint8_t>(word >> 8));
        }
        case FatType::Fat16: {
            const uint64_t at = uint64_t(n) * 2;
            auto* s = TRY(fat_sector(static_cast<uint32_t>(at / l_.bytes_per_sector)));
            put16(s->bytes, at % l_.bytes_per_sector, static_cast<uint16_t>(v));
            s->dirty = true;
            return ok();
        }
        case FatType::Fat32: {
            const uint64_t at = uint64_t(n) * 4;
            auto* s = TRY(fat_sector(static_cast<uint32_t>(at / l_.bytes_per_sector)));
            const size_t off = at % l_.bytes_per_sector;
            // The top four bits are reserved and kept as they were.
            put32(s->bytes, off, (le32(s->bytes, off) & 0xF0000000) | (v & 0x0FFFFFFF));
            s->dirty = true;
            return ok();
        }
        }
        return ok();
    }

    // Writes each changed FAT sector to every FAT copy (only the active one when
    // mirroring is off).
    Status flush_fat() {
        for (auto& [index, s] : fat_cache_) {
            if (!s.dirty) continue;
            for (uint32_t k = 0; k < l_.fats; ++k) {
                if (!l_.mirrored && k != l_.active_fat) continue;
                // With 32 reserved sectors and 1000 sectors per FAT, index 5 of copy 1 is sector
                // 1037.
                const uint64_t sector = l_.reserved + uint64_t(k) * l_.fat_sectors + index;
                TRY_CTX(fmt::format("writing FAT sector {}", index), write_at(stream_, sector * l_.bytes_per_sector, s.bytes));
            }
            // Cleared after every copy has been written, so a failure part-way leaves the sector
            // dirty and the next flush writes all the copies again.
            s.dirty = false;
        }
        return ok();
    }

    // The next cluster of a chain, 0 at its end; a chain through a free, bad or
    // out-of-range cluster is an error.
    Result<uint32_t> next_cluster(uint32_t c) {
        const uint32_t v = TRY(fat_get(c));
        const uint32_t eoc = end_of_chain();
        // The top eight values all mean the end, not just the one this code writes: on FAT16
        // 0xFFF8 to 0xFFFF. The value just below them, 0xFFF7, marks a bad cluster.
        if (v >= eoc - 7) return 0u;
        if (v == eoc - 8) return Error(fmt::format("cluster {} leads to a bad cluster", c));
        if (v == 0) return Error(fmt::format("cluster {} leads to a free cluster", c));
        if (v < 2 || v > max_cluster()) return Error(fmt::format("cluster {} leads to cluster {}, out of range", c, v));
        return v;
    }

    Status check_cluster(uint32_t c) const {
        if (c < 2 || c > max_cluster()) return Error(fmt::format("cluster {} is out of range", c));
        return ok();
    }

    // The first call without a known count reads the whole FAT, and later calls return the stored
    // number.
    Result<uint32_t> free_clusters() {
        if (free_count_) return *free_count_;
        uint32_t count = 0;
        for (uint32_t n = 2; n <= max_cluster(); ++n)
            if (TRY(fat_get(n)) == 0) ++count;
        free_count_ = count;
        return count;
    }

    // Takes a free cluster, marks it the end of a chain and links it after `prev` (0: none).
    Result<uint32_t> allocate(uint32_t prev) {
        TRY(need_writable());
        const uint32_t free = TRY(free_clusters());
        if (free == 0) return Error("the volume is full");
        uint32_t n = next_free_ < 2 || next_free_ > max_cluster() ? 2 : next_free_;
        // Looks at each cluster at most once, starting at the hint and wrapping from the highest
        // number back to 2. With 100 clusters and a hint of 101, it tries 101, then 2, 3 and so
        // on.
        for (uint32_t i = 0; i < l_.clusters; ++i, n = n >= max_cluster() ? 2 : n + 1) {
            if (TRY(fat_get(n)) != 0) continue;
            // Marked as an end before `prev` is linked to it, so if the second step fails the old
            // chain does not lead to a free cluster. The new cluster's old contents are left in
            // place; directories clear them with zero_cluster.
            TRY(fat_set(n, end_of_chain()));
            if (prev) TRY(fat_set(prev, n));
            next_free_ = n >= max_cluster() ? 2 : n + 1;
            free_count_ = free - 1;
            return n;
        }
        free_count_ = 0;
        return Error("the volume is full");
    }

    // Frees c and everything after it; 0 is accepted and frees nothing. An error part-way leaves
    // the clusters before it already freed in the cache.
    Status free_chain(uint32_t c) {
        for (uint32_t steps = 0; c != 0; ++steps) {
            if (steps > l_.clusters) return Error("the cluster chain loops");
            TRY(check_cluster(c));
            // The link must be read before the entry is zeroed, since zeroing erases the way to
            // the rest of the chain.
            const uint32_t next = TRY(next_cluster(c));
            TRY(fat_set(c, 0));
            if (free_count_) ++*free_count_;
            c = next;
        }
        return ok();
    }

    Status zero_cluster(uint32_t c) {
        const std::vector<uint8_t> zeros(l_.cluster_bytes(), 0);
        return write_at(stream_, cluster_position(c), zeros);
    }

    // ---- the clean flag and FSInfo ----

    uint32_t clean_bit() const { return l_.type == FatType::Fat16 ? 0x8000 : 0x08000000; }

    // Entry 1 of the FAT carries a flag, set when the volume was shut down cleanly. mount clears
    // it for a writable volume and unmount sets it again; FAT12 has no such bit. The flush makes
    // the change reach the stream at once.
    Status set_clean(bool clean) {
        if (l_.type == FatType::Fat12) return ok();
        const uint32_t v = TRY(fat_get(1));
        TRY(fat_set(1, clean ? v | clean_bit() : v & ~clean_bit()));
        return flush_fat();
    }

    Status write_fsinfo() {
        if (l_.type != FatType::Fat32 || !l_.fsinfo_sector) return ok();
        std::vector<uint8_t> s(l_.bytes_per_sector);
        const uint64_t at = uint64_t(l_.fsinfo_sector) * l_.bytes_per_sector;
        TRY_CTX("reading FSInfo", read_at(stream_, at, s));
        // A sector without the signatures is not ours to write.
        if (le32(s, 0) != kFsInfoLead || le32(s, 484) != kFsInfoStruct) return ok();
        put32(s, 488, TRY(free_clusters()));
        put32(s, 492, next_free_);
        return with_context(write_at(stream_, at, s), "writing FSInfo");
    }

    Status unmount() {
        if (!mounted_) return ok();
        // Set before the work, so after a failed unmount a second call, such as the one from the
        // destructor, does nothing.
        mounted_ = false;
        if (!writable()) return ok();
        // The flag goes last: the volume is marked clean after the FAT and FSInfo have been
        // written, and a failure in either leaves it marked in use.
        TRY(flush_fat());
        TRY(write_fsinfo());
        return set_clean(true);
    }

    // ---- directories ----

    // Calls fn with the stream position and bytes of each slot in order until fn
    // returns false, the end of the directory, or the FAT limit of 65,536 slots.
    // `last` receives the directory's last cluster (0 for the fixed root).
    template <class Fn>
    Status for_each_slot(Dir dir, Fn&& fn, uint32_t* last = nullptr) {
        uint32_t slots = 0;
        // Reads one contiguous piece, the whole fixed root or a single cluster, and returns false
        // when the walk should stop. The slot count carries over from piece to piece.
        auto run = [&](uint64_t pos, uint64_t bytes) -> Result<bool> {
            std::vector<uint8_t> buf(static_cast<size_t>(bytes));
            TRY(read_at(stream_, pos, buf));
            for (size_t i = 0; i + 32 <= buf.size(); i += 32) {
                if (++slots > kMaxDirSlots) return false;
                Slot s;
                std::copy_n(buf.begin() + i, 32, s.begin());
                if (!TRY(fn(pos + i, s))) return false;
            }
            return true;
        };
        if (dir.cluster == 0) {
            if (last) *last = 0;
            TRY(run(uint64_t(l_.root_start) * l_.bytes_per_sector, uint64_t(l_.root_entries) * 32));
            return ok();
        }
        uint32_t c = dir.cluster;
        TRY(check_cluster(c));
        // A directory spans few clusters (65,536 slots at most), so each can be remembered.
        std::unordered_set<uint32_t> seen;
        while (c != 0) {
            if (!seen.insert(c).second) return Error("the directory's cluster chain loops");
            if (last) *last = c;
            if (!TRY(run(cluster_position(c), l_.cluster_bytes()))) return ok();
            c = TRY(next_cluster(c));
        }
        return ok();
    }

    // Entries with their long names put together; fn returns false to stop.
    template <class Fn>
    Status for_each_entry(Dir dir, Fn&& fn) {
        std::u16string lfn;
        // 0 means no usable long name is pending, and -1 means all its slots were read and the
        // short entry should follow.
        int expect = 0;  // the sequence number the next long-name slot must have
        uint8_t checksum = 0;
        return for_each_slot(dir, [&](uint64_t pos, const Slot& s) -> Result<bool> {
            if (s[0] == 0x00) return false;
            if (s[0] == 0xE5) {
                expect = 0;
                return true;
            }
            if ((s[11] & 0x3F) == 0x0F) {
                const int seq = s[0] & 0x1F;
                // Long-name slots are stored last part first. For a 20-character name the first
                // slot met is 0x42, which sizes the buffer for 26 units and fills units 13 to 25;
                // then 0x01 fills 0 to 12 and `expect` goes 2, 1, 0, -1.
                if (s[0] & 0x40) {
                    if (seq < 1 || seq > 20) {
                        expect = 0;
                        return true;
                    }
                    lfn.assign(size_t(seq) * 13, u'\0');
                    checksum = s[13];
                    expect = seq;
                }
                // A gap, a wrong order or a slot made for another short name drops the collected
                // parts, and the entry falls back to its short name.
                if (expect == 0 || seq != expect || s[13] != checksum) {
                    expect = 0;
                    return true;
                }
                static constexpr size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (size_t k = 0; k < 13; ++k)
                    lfn[size_t(seq - 1) * 13 + k] = static_cast<char16_t>(s[offsets[k]] | (s[offsets[k] + 1] << 8));
                --expect;
                if (expect == 0) expect = -1;  // complete: the short entry comes next
                return true;
            }
            const bool have_long = expect == -1;
            expect = 0;
            if (s[11] & kAttrVolumeLabel) return true;
            Entry e;
            std::copy_n(s.begin(), 11, e.short_name.begin());
            // The checksum ties the long name to this short entry. Long-name slots left behind by
            // software that changed only the short entry fail here and are ignored.
            if (have_long && short_name_checksum(e.short_name) == checksum) {
                // A name that fills its last slot exactly has no terminator; find then gives npos
                // and substr takes the whole buffer.
                const size_t end = lfn.find(u'\0');
                e.name = utf16_to_utf8(std::u16string_view(lfn).substr(0, end));
            }
            if (e.name.empty()) e.name = short_name_text(e.short_name, s[12]);
            // Because the dot entries are hidden here, find cannot match them, so a path such as
            // "a/.." is reported as not found.
            if (e.name == "." || e.name == "..") return true;
            e.attributes = s[11];
            // The high half is meaningful on FAT32 alone, so the other types ignore whatever those
            // bytes hold.
            e.cluster = l_.type == FatType::Fat32 ? (uint32_t(le16(s, 20)) << 16) | le16(s, 26) : le16(s, 26);
            e.size = le32(s, 28);
            // The position of the short entry, not of its long-name slots. File::close rewrites
            // the slot at this place.
            e.position = pos;
            return fn(e);
        });
    }

    // Matches the long or the short name, so a file can be opened by either. No match gives an
    // empty optional, not an error.
    Result<std::optional<Entry>> find(Dir dir, std::string_view name) {
        std::optional<Entry> found;
        TRY(for_each_entry(dir, [&](const Entry& e) -> Result<bool> {
            if (same_name(e.name, name) || same_name(short_name_text(e.short_name, 0), name)) {
                found = e;
                return false;
            }
            return true;
        }));
        return found;
    }

    // Walks from the root one component at a time, and an error names the path up to the component
    // that failed. An empty list gives the root.
    Result<Dir> open_dir(std::span<const std::string_view> parts) {
        Dir dir = root();
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto e = TRY(find(dir, parts[i]));
            if (!e) return Error(fmt::format("/{} not found", join(parts.first(i + 1))));
            if (!e->is_dir()) return Error(fmt::format("/{} is not a directory", join(parts.first(i + 1))));
            dir = dir_at(e->cluster);
        }
        return dir;
    }

    Status write_slot(uint64_t pos, const Slot& s) { return write_at(stream_, pos, s); }

    // Adds a short entry (after its long-name slots) and gives its position. The name
    // must not be in the directory yet.
    Result<uint64_t> add_entry(Dir dir, std::string_view name, uint8_t attributes, uint32_t cluster) {
        TRY(need_writable());
        std::set<ShortName> taken;
        // Runs of free slots in order; the last one reaches the directory's end when
        // `trailing` is set, and can grow into new clusters.
        std::vector<std::vector<uint64_t>> runs(1);
        bool ended = false;
        uint32_t slots = 0, last = 0;
        TRY(for_each_slot(dir, [&](uint64_t pos, const Slot& s) -> Result<bool> {
            ++slots;
            if (s[0] == 0x00) ended = true;
            // Everything from the end mark on counts as free, even though the walk goes on to the
            // end of the last cluster.
            if (ended || s[0] == 0xE5) {
                runs.back().push_back(pos);
                return true;
            }
            if ((s[11] & 0x3F) != 0x0F) {
                ShortName n;
                std::copy_n(s.begin(), 11, n.begin());
                taken.insert(n);
            }
            // A used slot closes the current run. So the last run is non-empty only if it touches
            // the directory's end; with slots used, free, used, free, free, the runs are {1} and
            // {3, 4}.
            if (!runs.back().empty()) runs.emplace_back();
            return true;
        }, &last));
        // Short names already present are passed as a test, so that the new one can be chosen
        // without a clash.
        const NewName nn = TRY(make_new_name(name, [&](const ShortName& s) { return taken.contains(s); }));
        std::vector<Slot> entries;
        const uint8_t sum = short_name_checksum(nn.short_name);
        if (nn.long_name)
            for (const auto& e : long_name_entries(*nn.long_name, sum)) entries.push_back(e);
        entries.push_back(short_entry(nn.short_name, attributes, cluster, dos_now()));

        std::vector<uint64_t> chosen;
        // Takes the first run long enough for all the slots together, since long-name slots must
        // stand directly before their short entry.
        for (const auto& r : runs)
            if (r.size() >= entries.size()) {
                chosen = r;
                break;
            }
        if (chosen.empty()) {
            // The fixed root area has no cluster chain and cannot grow.
            if (dir.cluster == 0) return Error("the root directory is full");
            chosen = runs.back();
            const uint32_t per_cluster = l_.cluster_bytes() / 32;
            // Extends the trailing run, whose slots join up with those of the new clusters. With
            // one free slot at the end, 3 needed and 4096-byte clusters, one round gives 129
            // slots. Small clusters may need several rounds.
            while (chosen.size() < entries.size()) {
                if (slots + per_cluster > kMaxDirSlots) return Error("the directory is full");
                last = TRY(allocate(last));
                // Old data in the cluster would otherwise be read as entries; zeroed slots read as
                // the end of the directory.
                TRY(zero_cluster(last));
                for (uint32_t i = 0; i < per_cluster; ++i) chosen.push_back(cluster_position(last) + i * 32);
                slots += per_cluster;
            }
            // The FAT is written before the slots, so entries are not placed in clusters that the
            // chain on the stream does not reach yet.
            TRY(flush_fat());
        }
        for (size_t i = 0; i < entries.size(); ++i) TRY(write_slot(chosen[i], entries[i]));
        // The short entry is the last slot written, and its position is what a File needs.
        return chosen[entries.size() - 1];
    }

    // An existing directory is returned as it is, even on a read-only volume. Missing parents are
    // not created: open_dir reports them.
    Result<Dir> create_dir(std::span<const std::string_view> parts) {
        if (parts.empty()) return root();
        const Dir parent = TRY(open_dir(parts.first(parts.size() - 1)));
        if (const auto e = TRY(find(parent, parts.back()))) {
            if (!e->is_dir()) return Error(fmt::format("/{} is a file", join(parts)));
            return dir_at(e->cluster);
        }
        TRY(need_writable());
        const uint32_t c = TRY(allocate(0));
        // The new cluster is cleared, linked in the FAT and given its dot entries before the
        // parent names it, so a failure on the way leaves a lost cluster rather than a directory
        // with stray contents.
        TRY(zero_cluster(c));
        TRY(flush_fat());
        // "." and ".." first; ".." of a child of the root names cluster 0.
        const uint32_t up = parent.cluster == root().cluster ? 0 : parent.cluster;
        const DosTime now = dos_now();
        for (int k = 0; k < 2; ++k) {
            ShortName dots;
            dots.fill(' ');
            dots[0] = '.';
            if (k == 1) dots[1] = '.';
            TRY(write_slot(cluster_position(c) + k * 32, short_entry(dots, kAttrDirectory, k == 0 ? c : up, now)));
        }
        TRY(add_entry(parent, parts.back(), kAttrDirectory, c));
        return Dir{c};
    }

    Result<File> open_file(std::span<const std::string_view> parts, bool create) {
        if (parts.empty()) return Error("/ is a directory");
        const Dir parent = TRY(open_dir(parts.first(parts.size() - 1)));
        if (const auto e = TRY(find(parent, parts.back()))) {
            if (e->is_dir()) return Error(fmt::format("/{} is a directory", join(parts)));
            // Cluster 0 means the file has no data yet. Other values are checked before the File
            // uses them as a position.
            if (e->cluster != 0) TRY(check_cluster(e->cluster));
            if (e->size > uint64_t(l_.clusters) * l_.cluster_bytes())
                return Error(fmt::format("/{} claims {} bytes, more than the volume holds", join(parts), e->size));
            return File(this, e->position, e->cluster, e->size);
        }
        if (!create) return Error(fmt::format("/{} not found", join(parts)));
        const uint64_t pos = TRY(add_entry(parent, parts.back(), kAttrArchive, 0));
        return File(this, pos, 0, 0);
    }
};

// ---- files --------------------------------------------------------------------

File::~File() {
    // An error from closing is lost here, so a caller that needs to know whether the entry was
    // saved must call close itself.
    if (volume_) (void)close();
}

// Finds the cluster holding part `index` of the file, counted from 0. A chain that is too short
// gives 0, or is extended when `allocate` is set, adding every missing cluster up to `index`.
Result<uint32_t> File::cluster_for(uint32_t index, bool allocate) {
    VolumeState& v = *volume_;
    if (first_ == 0) {
        if (!allocate) return 0u;
        first_ = TRY(v.allocate(0));
        cached_index_ = 0;
        cached_cluster_ = first_;
        changed_ = true;
    }
    // Links run forward only, so going back restarts at the first cluster. After reaching index 5,
    // asking for 6 takes one step while asking for 3 takes three steps from the start.
    if (index < cached_index_ || cached_cluster_ == 0) {
        cached_index_ = 0;
        cached_cluster_ = first_;
    }
    // This also bounds the loop below, so a chain that loops cannot keep it running for ever.
    if (index > v.l_.clusters) return Error("the file is longer than the volume");
    while (cached_index_ < index) {
        uint32_t next = TRY(v.next_cluster(cached_cluster_));
        if (next == 0) {
            if (!allocate) return 0u;
            next = TRY(v.allocate(cached_cluster_));
        }
        cached_cluster_ = next;
        ++cached_index_;
    }
    return cached_cluster_;
}

Result<size_t> File::read(std::span<uint8_t> buffer) {
    if (!volume_) return Error("the file is closed");
    // At or past the end a read gives 0 bytes and no error; a seek past the end matters only to
    // write.
    if (pos_ >= size_) return size_t{0};
    const uint32_t cb = volume_->l_.cluster_bytes();
    size_t done = 0;
    const size_t want = std::min<uint64_t>(buffer.size(), size_ - pos_);
    while (done < want) {
        const uint32_t c = TRY(cluster_for(pos_ / cb, false));
        if (c == 0) return Error(fmt::format("the cluster chain ends before the file's {} bytes", size_));
        const uint32_t off = pos_ % cb;
        // A step stays within one cluster. With 4096-byte clusters, position 5000 is cluster index
        // 1, offset 904, and at most 3192 bytes are read before the next lookup.
        const size_t n = std::min<size_t>(cb - off, want - done);
        TRY(read_at(volume_->stream_, volume_->cluster_position(c) + off, buffer.subspan(done, n)));
        done += n;
        pos_ += static_cast<uint32_t>(n);
    }
    return done;
}

Status File::write_zeros(uint32_t until) {
    const std::vector<uint8_t> zeros(64 * 1024, 0);
    // Starting at the old size keeps the write below from seeing a gap and calling back into this
    // method. On success the position ends at `until`, where the caller's data goes.
    pos_ = size_;
    while (pos_ < until) {
        const size_t n = std::min<size_t>(zeros.size(), until - pos_);
        TRY(write(std::span(zeros).first(n)));
    }
    return ok();
}

Status File::write(std::span<const uint8_t> bytes) {
    if (!volume_) return Error("the file is closed");
    TRY(volume_->need_writable());
    // The size field has 32 bits, so 4294967295 bytes is the most a file can hold. The sum is made
    // in 64 bits so that it cannot wrap.
    if (uint64_t(pos_) + bytes.size() > 0xFFFFFFFFu) return Error("a FAT file cannot reach 4 GiB");
    // A position past the end leaves a gap that must be filled with zeros, or old cluster contents
    // would show up in the file.
    if (pos_ > size_) {
        const uint32_t at = pos_;
        TRY(write_zeros(at));
    }
    const uint32_t cb = volume_->l_.cluster_bytes();
    size_t done = 0;
    while (done < bytes.size()) {
        const uint32_t c = TRY(cluster_for(pos_ / cb, true));
        const uint32_t off = pos_ % cb;
        const size_t n = std::min<size_t>(cb - off, bytes.size() - done);
        TRY(write_at(volume_->stream_, volume_->cluster_position(c) + off, bytes.subspan(done, n)));
        done += n;
        pos_ += static_cast<uint32_t>(n);
        // Updated after each piece, so if a later piece fails, the size still covers what was
        // written. Overwriting inside the file leaves it unchanged.
        size_ = std::max(size_, pos_);
        changed_ = true;
    }
    return ok();
}

Status File::truncate(uint32_t length) {
    if (!volume_) return Error("the file is closed");
    TRY(volume_->need_writable());
    if (length > size_) return Error("truncating cannot lengthen a file");
    const uint32_t cb = volume_->l_.cluster_bytes();
    if (length == 0) {
        TRY(volume_->free_chain(first_));
        first_ = 0;
    } else {
        // The last byte kept decides the last cluster: with 4096-byte clusters, length 4096 keeps
        // one cluster and 4097 keeps two.
        const uint32_t last = TRY(cluster_for((length - 1) / cb, false));
        if (last == 0) return Error(fmt::format("the cluster chain ends before the file's {} bytes", size_));
        const uint32_t rest = TRY(volume_->next_cluster(last));
        if (rest) {
            // The kept part is ended before the rest is freed, so the file's chain does not lead
            // into freed clusters if freeing fails.
            TRY(volume_->fat_set(last, volume_->end_of_chain()));
            TRY(volume_->free_chain(rest));
        }
    }
    size_ = length;
    pos_ = std::min(pos_, length);
    // The remembered cluster may be among those just freed, so the walk must begin again from the
    // start.
    cached_index_ = 0;
    cached_cluster_ = first_;
    changed_ = true;
    return volume_->flush_fat();
}

Status File::close() {
    if (!volume_) return ok();
    VolumeState& v = *volume_;
    // Cleared first, so a second close or the destructor does nothing, even when this one fails.
    volume_ = nullptr;
    if (!changed_) return ok();
    Slot s;
    // The slot is read back so that the name, creation time and other fields not set below are
    // preserved.
    TRY(read_at(v.stream_, entry_position_, s));
    put16(s, 20, static_cast<uint16_t>(first_ >> 16));
    put16(s, 26, static_cast<uint16_t>(first_));
    put32(s, 28, size_);
    const DosTime now = dos_now();
    put16(s, 18, now.date);
    put16(s, 22, now.time);
    put16(s, 24, now.date);
    s[11] |= kAttrArchive;
    TRY(v.write_slot(entry_position_, s));
    return v.flush_fat();
}

// ---- the volume ---------------------------------------------------------------

Volume::Volume(std::unique_ptr<VolumeState> state) : state_(std::move(state)) {}
Volume::Volume(Volume&&) noexcept = default;
Volume& Volume::operator=(Volume&& other) noexcept {
    if (this != &other) {
        // The volume held until now is unmounted before it is replaced, and any error is dropped.
        // Without the self-check, assigning a volume to itself would unmount it.
        if (state_) (void)state_->unmount();
        state_ = std::move(other.state_);
    }
    return *this;
}
Volume::~Volume() {
    if (state_) (void)state_->unmount();
}

// Reads the layout, takes the free count and hint from FSInfo if they are plausible, and clears
// the clean flag when mounted for writing. A read-only mount writes nothing.
Result<Volume> Volume::mount(Stream& stream, Access access) {
    std::vector<uint8_t> boot(512);
    TRY_CTX("reading the boot sector", read_at(stream, 0, boot));
    const Layout layout = TRY(parse_boot_sector(boot));
    auto state = std::make_unique<VolumeState>(stream, access, layout);
    if (layout.type == FatType::Fat32 && layout.fsinfo_sector) {
        std::vector<uint8_t> s(layout.bytes_per_sector);
        // An unreadable or unsigned FSInfo only means the free count is scanned for.
        if (read_at(stream, uint64_t(layout.fsinfo_sector) * layout.bytes_per_sector, s) &&
            le32(s, 0) == kFsInfoLead && le32(s, 484) == kFsInfoStruct) {
            const uint32_t free = le32(s, 488), next = le32(s, 492);
            // A count larger than the volume is ignored, which leaves free_count_ unset and makes
            // the first free_clusters call scan the FAT. The hint is range-checked in the same
            // way.
            if (free <= layout.clusters) state->free_count_ = free;
            if (next >= 2 && next <= layout.clusters + 1) state->next_free_ = next;
        }
    }
    if (access == Access::ReadWrite) TRY_CTX("marking the volume in use", state->set_clean(false));
    return Volume(std::move(state));
}

// Close open files first: their entries are written by File::close, not here. Calling this again
// does nothing, and a moved-from Volume returns ok.
Status Volume::unmount() {
    if (!state_) return ok();
    return state_->unmount();
}

FatType Volume::type() const { return state_->l_.type; }
uint32_t Volume::cluster_count() const { return state_->l_.clusters; }
uint32_t Volume::cluster_bytes() const { return state_->l_.cluster_bytes(); }
Result<uint32_t> Volume::free_clusters() { return state_->free_clusters(); }
// The count is widened before multiplying, since the product can pass 32 bits.
Result<uint64_t> Volume::free_bytes() { return uint64_t(TRY(state_->free_clusters())) * cluster_bytes(); }

Result<Dir> Volume::open_dir(std::string_view path) { return state_->open_dir(components(path)); }

Result<std::vector<Entry>> Volume::read_dir(Dir dir) {
    std::vector<Entry> out;
    TRY(state_->for_each_entry(dir, [&](const Entry& e) -> Result<bool> {
        out.push_back(e);
        return true;
    }));
    return out;
}

Result<Dir> Volume::create_dir(std::string_view path) { return state_->create_dir(components(path)); }

Result<File> Volume::open_file(std::string_view path, bool create) {
    return state_->open_file(components(path), create);
}

Result<std::vector<uint8_t>> Volume::read_file(std::string_view path) {
    File f = TRY(open_file(path, false));
    // Grown as the clusters are read, so a size that the chain does not back costs nothing.
    std::vector<uint8_t> out;
    // At most 1 MiB is read at a time, and an empty file gives an empty chunk and skips the loop.
    std::vector<uint8_t> chunk(std::min<size_t>(f.size(), 1024 * 1024));
    while (out.size() < f.size()) {
        const size_t n = TRY(f.read(chunk));
        if (n == 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

}  // namespace korvale::fat
