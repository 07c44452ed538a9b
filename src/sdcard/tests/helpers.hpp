// Test helpers: command bytes, byte-by-byte exchanges, a store whose answers a test
// controls, and images with a chosen sector pattern.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sdcard/card.hpp"
#include "sdcard/crc.hpp"

namespace korvale::sdcard::sdtest {

using Bytes = std::vector<uint8_t>;

inline Bytes cmd(uint8_t index, uint32_t arg = 0) {
    Bytes b = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24), static_cast<uint8_t>(arg >> 16),
               static_cast<uint8_t>(arg >> 8), static_cast<uint8_t>(arg)};
    b.push_back(static_cast<uint8_t>(crc7_shifted(b) | 1));
    return b;
}

inline Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

inline Bytes ff(size_t n) { return Bytes(n, 0xFF); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes transfer(SdCard& card, const Bytes& in) {
    Bytes out;
    out.reserve(in.size());
    for (uint8_t b : in) out.push_back(card.exchange_byte(b));
    return out;
}

// The bytes of sector n in the test images: a pattern that differs per sector.
inline Bytes sector_bytes(uint32_t n, uint8_t salt = 0) {
    Bytes s(512);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(n * 7 + i * 13 + salt);
    return s;
}

inline Bytes image_bytes(uint32_t sectors) {
    Bytes img;
    for (uint32_t n = 0; n < sectors; ++n) {
        auto s = sector_bytes(n);
        img.insert(img.end(), s.begin(), s.end());
    }
    return img;
}

// The read packet of a sector's bytes: 0xFF, 0xFE, the bytes, the CRC-16.
inline Bytes packet(const Bytes& data) {
    const uint16_t crc = crc16_xmodem(data);
    return cat({{0xFF, 0xFE}, data, {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}});
}

// A store held in memory whose failures and pending flush a test sets.
class FakeStore final : public CardStore {
public:
    explicit FakeStore(uint32_t sectors) : image(image_bytes(sectors)), count(sectors) {}

    bool read_sector(uint32_t sector, std::span<uint8_t> buffer) const override {
        if (fail_reads || sector >= count) return false;
        std::copy_n(image.begin() + sector * 512, buffer.size(), buffer.begin());
        return true;
    }
    bool write_sector(uint32_t sector, std::span<const uint8_t> data) override {
        if (fail_writes || sector >= count) return false;
        std::copy(data.begin(), data.end(), image.begin() + sector * 512);
        return true;
    }
    void flush() override {
        ++flushes;
        if (hold_flushes) pending = true;
    }
    bool sync_pending() const override { return pending; }
    Status wait_synced() override { return ok(); }
    uint64_t sectors() const override { return count; }
    bool is_read_only() const override { return false; }
    std::optional<Error> flush_failure() const override { return failure; }

    Bytes sector(uint32_t n) const { return Bytes(image.begin() + n * 512, image.begin() + (n + 1) * 512); }

    Bytes image;
    uint32_t count;
    bool fail_reads = false;
    bool fail_writes = false;
    bool hold_flushes = false;  // a flush stays pending until the test clears `pending`
    bool pending = false;
    int flushes = 0;
    std::optional<Error> failure;
};

}  // namespace korvale::sdcard::sdtest

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "sdcard/writeback.hpp"

namespace korvale::sdcard::sdtest {

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An injected sync that blocks until the test releases it, and records who ran it.
class SyncGate {
public:
    SyncFn fn() {
        return [this]() -> Status {
            std::unique_lock lock(mutex_);
            const int me = ++started_;
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ >= me; });
            return result_;
        };
    }
    void release(int n = 1) {
        std::lock_guard lock(mutex_);
        released_ += n;
        changed_.notify_all();
    }
    // Waits (at most 5 s) until n syncs have begun.
    bool wait_started(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= n; });
    }
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::thread::id thread_of(int n) const {
        std::lock_guard lock(mutex_);
        return threads_.at(n);
    }
    void fail_with(Error e) {
        std::lock_guard lock(mutex_);
        result_ = std::move(e);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
    std::vector<std::thread::id> threads_;
    Status result_ = ok();
};

}  // namespace korvale::sdcard::sdtest
