// Where a card keeps its sectors: a raw image file (written in place, made durable by
// the write-back thread) or an image unpacked into memory (read-only), with the
// copy-on-write overlay that every card keeps in front of its store.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"
#include "sdcard/writeback.hpp"

namespace korvale::sdcard {

inline constexpr size_t kSectorBytes = 512;

class CardStore {
public:
    virtual ~CardStore() = default;

    // Fills the buffer from the sector's first bytes; false when it could not be
    // filled (what was read stays in the buffer).
    virtual bool read_sector(uint32_t sector, std::span<uint8_t> buffer) const = 0;
    // False when the data was not written.
    virtual bool write_sector(uint32_t sector, std::span<const uint8_t> data) = 0;
    // Asks for the image to be made durable; does not wait.
    virtual void flush() = 0;
    // A requested flush has not finished yet.
    virtual bool sync_pending() const = 0;
    // Returns when every requested flush has finished, with the first flush failure
    // ever met: once a flush has failed, earlier writes may not be on the disk.
    virtual Status wait_synced() = 0;
    virtual uint64_t sectors() const = 0;
    virtual bool is_read_only() const = 0;
    // The first flush failure, without waiting (for the media status).
    virtual std::optional<Error> flush_failure() const = 0;
};

// A raw image file, served in whole sectors. A writable store refuses sectors at or
// past the end of the image, so a guest can never grow the file.
class RawImageStore final : public CardStore {
public:
    // A writable store starts its write-back thread; when the system refuses one it
    // says so and flushes on the caller's thread instead. `sync` replaces the
    // file's own sync_data (tests).
    static std::unique_ptr<RawImageStore> create(std::shared_ptr<platform::File> file, uint64_t sectors,
                                                 bool read_only, SyncFn sync = {});
    // A writable store stops its thread (which serves what is owed) and syncs once more.
    ~RawImageStore() override;

    bool read_sector(uint32_t sector, std::span<uint8_t> buffer) const override;
    bool write_sector(uint32_t sector, std::span<const uint8_t> data) override;
    void flush() override;
    bool sync_pending() const override;
    Status wait_synced() override;
    uint64_t sectors() const override { return sectors_; }
    bool is_read_only() const override { return read_only_; }
    std::optional<Error> flush_failure() const override;

    bool has_write_back() const { return write_back_ != nullptr; }

private:
    RawImageStore(std::shared_ptr<platform::File> file, uint64_t sectors, bool read_only, SyncFn sync);

    std::shared_ptr<platform::File> file_;
    uint64_t sectors_;
    bool read_only_;
    SyncFn sync_;
    std::unique_ptr<WriteBack> write_back_;
    std::optional<Error> sync_failure_;  // of flushes made on the caller's thread
};

// An image unpacked into memory: read-only, only whole sectors served.
class MemoryImageStore final : public CardStore {
public:
    explicit MemoryImageStore(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)), sectors_(bytes_.size() / kSectorBytes) {}

    bool read_sector(uint32_t sector, std::span<uint8_t> buffer) const override;
    bool write_sector(uint32_t, std::span<const uint8_t>) override { return false; }
    void flush() override {}
    bool sync_pending() const override { return false; }
    Status wait_synced() override { return ok(); }
    uint64_t sectors() const override { return sectors_; }
    bool is_read_only() const override { return true; }
    std::optional<Error> flush_failure() const override { return std::nullopt; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t sectors_;
};

// Sectors held in memory in front of the store, read before it and never written
// back to the image. Entries are only added or replaced.
class SectorOverlay {
public:
    using Map = std::map<uint32_t, std::vector<uint8_t>>;

    const std::vector<uint8_t>* find(uint32_t sector) const {
        auto it = map_.find(sector);
        return it == map_.end() ? nullptr : &it->second;
    }
    // The held sector's bytes over the start of `out` (as many as both hold), the rest
    // left as it was; false when the sector is not held. A held sector may be empty,
    // with no storage to copy from.
    bool read_into(uint32_t sector, std::span<uint8_t> out) const {
        const std::vector<uint8_t>* held = find(sector);
        if (!held) return false;
        std::copy_n(held->begin(), std::min(held->size(), out.size()), out.begin());
        return true;
    }
    void insert(uint32_t sector, std::span<const uint8_t> data) {
        map_.insert_or_assign(sector, std::vector<uint8_t>(data.begin(), data.end()));
    }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    // The saved form: an ordered map from sector number to bytes.
    Map& entries() { return map_; }
    const Map& entries() const { return map_; }

private:
    Map map_;
};

}  // namespace korvale::sdcard
