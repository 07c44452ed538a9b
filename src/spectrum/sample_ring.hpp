// The lock-free single-producer, single-consumer ring of f32 samples between a model's
// frame end (the producer, on the emulation thread) and the audio output (the consumer,
// on the audio thread). The producer never waits: a sample that finds the ring full is
// dropped. Releasing the producer marks the ring closed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include <boost/lockfree/spsc_queue.hpp>

namespace korvale::spectrum {

namespace detail {
struct SampleRingShared {
    explicit SampleRingShared(size_t capacity) : queue(capacity), capacity(capacity) {}
    boost::lockfree::spsc_queue<float> queue;
    size_t capacity;
    std::atomic<bool> closed{false};
    // Samples the producer had to drop: only the producer adds, anyone may read.
    std::atomic<uint64_t> dropped{0};
};
}  // namespace detail

class SampleProducer {
public:
    SampleProducer() = default;
    explicit SampleProducer(std::shared_ptr<detail::SampleRingShared> s) : shared_(std::move(s)) {}
    SampleProducer(SampleProducer&&) noexcept = default;
    SampleProducer& operator=(SampleProducer&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    SampleProducer(const SampleProducer&) = delete;
    SampleProducer& operator=(const SampleProducer&) = delete;
    ~SampleProducer() { release(); }

    explicit operator bool() const { return shared_ != nullptr; }
    // False when the ring is full (the sample is dropped) or there is no ring.
    bool push(float sample) {
        if (!shared_) return false;
        if (shared_->queue.push(sample)) return true;
        shared_->dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Pushes in order until the ring is full; returns how many went in.
    size_t push(std::span<const float> samples) {
        if (!shared_) return 0;
        const size_t pushed = shared_->queue.push(samples.data(), samples.size());
        if (pushed < samples.size()) shared_->dropped.fetch_add(samples.size() - pushed, std::memory_order_relaxed);
        return pushed;
    }
    // Pushes whole frames of `channels` interleaved samples in order while they fit and
    // drops the rest; a frame is never split, so a drop cannot swap the reader's
    // channels. Returns how many samples went in.
    size_t push_frames(std::span<const float> samples, size_t channels) {
        if (!shared_ || channels == 0) return 0;
        const size_t room = shared_->queue.write_available();
        const size_t n = std::min(room, samples.size()) / channels * channels;
        const size_t pushed = n ? shared_->queue.push(samples.data(), n) : 0;
        if (pushed < samples.size()) shared_->dropped.fetch_add(samples.size() - pushed, std::memory_order_relaxed);
        return pushed;
    }
    size_t capacity() const { return shared_ ? shared_->capacity : 0; }

    // Marks the ring closed and lets go of it.
    void release() {
        if (shared_) {
            shared_->closed.store(true, std::memory_order_release);
            shared_.reset();
        }
    }

private:
    std::shared_ptr<detail::SampleRingShared> shared_;
};

class SampleConsumer {
public:
    SampleConsumer() = default;
    explicit SampleConsumer(std::shared_ptr<detail::SampleRingShared> s) : shared_(std::move(s)) {}

    explicit operator bool() const { return shared_ != nullptr; }
    // Takes up to out.size() samples, oldest first; returns how many.
    size_t pop(std::span<float> out) { return shared_ ? shared_->queue.pop(out.data(), out.size()) : 0; }
    size_t available() const { return shared_ ? shared_->queue.read_available() : 0; }
    size_t capacity() const { return shared_ ? shared_->capacity : 0; }
    // Samples the producer dropped because the ring was full.
    uint64_t dropped() const { return shared_ ? shared_->dropped.load(std::memory_order_relaxed) : 0; }
    // True once the producer is gone: what is left can still be read, nothing more comes.
    bool closed() const { return !shared_ || shared_->closed.load(std::memory_order_acquire); }

private:
    std::shared_ptr<detail::SampleRingShared> shared_;
};

// A new ring holding `capacity` samples (at least 1), split into its two ends.
inline std::pair<SampleProducer, SampleConsumer> audio_ring_split(size_t capacity) {
    auto shared = std::make_shared<detail::SampleRingShared>(capacity ? capacity : 1);
    return {SampleProducer(shared), SampleConsumer(shared)};
}

// The classic models' ring size for a host rate: max(2,048, rate * 185 / 1,000).
inline size_t classic_ring_capacity(uint32_t rate) {
    const size_t n = size_t(rate) * 185 / 1000;
    return n < 2048 ? 2048 : n;
}

}  // namespace korvale::spectrum
