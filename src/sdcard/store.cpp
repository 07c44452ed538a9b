/*
 * Backs a card with either a raw image file or bytes in memory. Raw writes go straight to the
 * file, and flush makes them durable, through the write-back thread if there is one and otherwise
 * in the calling thread. Sync failures are kept for wait_synced and flush_failure to report.
 */
#include "sdcard/store.hpp"

#include <cstring>

#include "base/log.hpp"

namespace korvale::sdcard {

namespace {
constexpr std::string_view kTarget = "sdcard::store";
}

std::unique_ptr<RawImageStore> RawImageStore::create(std::shared_ptr<platform::File> file, uint64_t sectors,
                                                     bool read_only, SyncFn sync) {
    if (!sync) sync = [f = file] { return f->sync_data(); };
    // sync is copied here, not moved, because the thread below needs it too. The store keeps its
    // own for flushes without a thread and for the destructor.
    std::unique_ptr<RawImageStore> store(new RawImageStore(std::move(file), sectors, read_only, sync));
    if (!read_only) {
        // The thread holds the file through `sync`, so the file stays open while either side needs it.
        auto wb = WriteBack::start(std::move(sync));
        if (wb) store->write_back_ = std::move(*wb);
        else logging::warn("sdcard::writeback", "[sdcard] no writeback thread ({}); flushes will block",
                           wb.error().to_string());
    }
    return store;
}

RawImageStore::RawImageStore(std::shared_ptr<platform::File> file, uint64_t sectors, bool read_only, SyncFn sync)
    : file_(std::move(file)), sectors_(sectors), read_only_(read_only), sync_(std::move(sync)) {}

// The write-back is let go first, then a last sync covers writes that no flush had asked for. Its
// result is dropped, as a destructor has no caller to tell.
RawImageStore::~RawImageStore() {
    if (read_only_) return;
    write_back_.reset();
    (void)sync_();
}

bool RawImageStore::read_sector(uint32_t sector, std::span<uint8_t> buffer) const {
    // The offset is computed in 64 bits: sector 8388608 starts at byte 4294967296, which 32 bits
    // cannot hold.
    return static_cast<bool>(file_->read_exact_at(uint64_t{sector} * kSectorBytes, buffer));
}

bool RawImageStore::write_sector(uint32_t sector, std::span<const uint8_t> data) {
    if (read_only_) return false;
    // Writing past the end would lengthen the image file, so the last sector accepted is sectors_
    // - 1.
    if (sector >= sectors_) {
        logging::warn(kTarget, "[sdcard] raw-image write refused at sector {}: the image has {} sectors", sector,
                      sectors_);
        return false;
    }
    if (!file_->write_all_at(uint64_t{sector} * kSectorBytes, data)) {
        logging::warn(kTarget, "[sdcard] raw-image write failed at sector {}", sector);
        return false;
    }
    return true;
}

void RawImageStore::flush() {
    if (read_only_) return;
    if (write_back_) {
        write_back_->request();
        return;
    }
    Status st = sync_();
    if (!st) {
        logging::warn("sdcard::writeback", "[sdcard] sync_data failed: {}", st.error().to_string());
        // The first failure is kept, and a later successful sync does not clear it.
        if (!sync_failure_) sync_failure_ = st.error();
    }
}

bool RawImageStore::sync_pending() const { return write_back_ && write_back_->pending(); }

// Without a thread flush has already synced when it returns, so there is nothing to wait for, only
// a kept failure to report.
Status RawImageStore::wait_synced() {
    if (write_back_) return write_back_->wait_synced();
    if (sync_failure_) return *sync_failure_;
    return ok();
}

std::optional<Error> RawImageStore::flush_failure() const {
    if (write_back_) return write_back_->failure();
    return sync_failure_;
}

bool MemoryImageStore::read_sector(uint32_t sector, std::span<uint8_t> buffer) const {
    const uint64_t start = uint64_t{sector} * kSectorBytes;
    // The sector test must come first: with 2048 bytes, sector 5 would start at 2560 and the
    // subtraction would wrap to a huge value.
    if (sector >= sectors_ || buffer.size() > bytes_.size() - start) return false;
    std::memcpy(buffer.data(), bytes_.data() + start, buffer.size());
    return true;
}

}  // namespace korvale::sdcard
