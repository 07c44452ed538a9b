// A mounted FAT12, FAT16 or FAT32 volume over a byte stream: its directories with long
// names, its files, and its free count. Mounted for writing, the volume is marked dirty
// until it is unmounted, which also writes back the FAT32 information sector. Every walk
// over the volume's own data is bounded by its cluster count.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fat/names.hpp"
#include "fat/stream.hpp"

namespace korvale::fat {

enum class FatType { Fat12, Fat16, Fat32 };
std::string_view fat_type_name(FatType type);  // "FAT12", "FAT16", "FAT32"

enum class Access { ReadOnly, ReadWrite };

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// A directory of the volume: cluster 0 is the root of FAT12 and FAT16, which lies
// outside the data area.
struct Dir {
    uint32_t cluster = 0;
};

struct Entry {
    std::string name;  // the long name where there is one, else the short name
    ShortName short_name{};
    uint8_t attributes = 0;
    uint32_t cluster = 0;
    uint32_t size = 0;
    uint64_t position = 0;  // of the short entry on the stream

    bool is_dir() const { return attributes & kAttrDirectory; }
};

class VolumeState;

// An open file. Writing moves the end as needed; close brings the directory entry up
// to date (first cluster, size, time of the change) and writes the FAT back.
class File {
public:
    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;
    ~File();  // closes when still open, dropping a failure

    uint32_t size() const { return size_; }
    uint32_t position() const { return pos_; }
    void seek(uint32_t position) { pos_ = position; }

    // Reads from the position; 0 at the end.
    Result<size_t> read(std::span<uint8_t> buffer);
    // Writes all at the position, zero-filling a gap after the end.
    Status write(std::span<const uint8_t> bytes);
    // Cuts the file to the length, freeing the clusters past it (no longer is refused).
    Status truncate(uint32_t length);
    Status close();

private:
    friend class VolumeState;
    File(VolumeState* volume, uint64_t entry_position, uint32_t first_cluster, uint32_t size)
        : volume_(volume), entry_position_(entry_position), first_(first_cluster), size_(size) {}
    Result<uint32_t> cluster_for(uint32_t index, bool allocate);
    Status write_zeros(uint32_t until);

    VolumeState* volume_ = nullptr;
    uint64_t entry_position_ = 0;
    uint32_t first_ = 0;
    uint32_t size_ = 0;
    uint32_t pos_ = 0;
    uint32_t cached_index_ = 0;    // the cluster_for walk resumes here
    uint32_t cached_cluster_ = 0;
    bool changed_ = false;
};

class Volume {
public:
    // Reads and checks the boot sector (and FSInfo on FAT32). The stream must outlive
    // the volume and the files opened on it.
    static Result<Volume> mount(Stream& stream, Access access);

    Volume(Volume&&) noexcept;
    Volume& operator=(Volume&&) noexcept;
    ~Volume();  // unmounts when still mounted, dropping a failure

    // Marks a writable volume clean and writes back its FAT and FSInfo.
    Status unmount();

    FatType type() const;
    uint32_t cluster_count() const;
    uint32_t cluster_bytes() const;
    // From FSInfo when it holds a plausible count, else by scanning the FAT.
    Result<uint32_t> free_clusters();
    Result<uint64_t> free_bytes();

    // Paths are "/"-separated from the root; leading and doubled "/" are skipped.
    Result<Dir> open_dir(std::string_view path);
    // The entries without "." and "..", deleted ones and volume labels, in their order.
    Result<std::vector<Entry>> read_dir(Dir dir);
    // Creates the directory, whose parent must exist, or opens it when it exists.
    Result<Dir> create_dir(std::string_view path);
    // Opens a file; with `create` a missing one is made empty in its existing folder.
    Result<File> open_file(std::string_view path, bool create);
    // The whole content of a file.
    Result<std::vector<uint8_t>> read_file(std::string_view path);

private:
    explicit Volume(std::unique_ptr<VolumeState> state);
    std::unique_ptr<VolumeState> state_;
};

}  // namespace korvale::fat
