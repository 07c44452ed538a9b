// A broadcast between threads: every receiver gets its own copy of every value sent
// after it subscribed. The channel keeps only the last `capacity` values, so a sender
// never waits; a receiver that falls further behind is told how many it missed and
// goes on with the oldest value still kept. It closes once the last sender has gone
// (after the receivers have taken what is left).
//
// A receiver may name a wake function, called (on the sender's thread, with no lock
// held) after each send and at the close, so that an event loop can wait on it
// without polling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace korvale::base {

struct Lagged {
    uint64_t missed = 0;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct BroadcastClosed {
    friend bool operator==(const BroadcastClosed&, const BroadcastClosed&) = default;
};
struct BroadcastEmpty {
    friend bool operator==(const BroadcastEmpty&, const BroadcastEmpty&) = default;
};

// What one look at a receiver gives.
template <class T>
using BroadcastItem = std::variant<T, Lagged, BroadcastClosed, BroadcastEmpty>;

namespace detail {
template <class T>
struct BroadcastState {
    explicit BroadcastState(size_t cap) : ring(cap == 0 ? 1 : cap) {}
    std::mutex mutex;
    std::vector<T> ring;  // the value numbered n sits at n % ring.size()
    uint64_t sent = 0;    // how many values were ever sent: the next one's number
    size_t senders = 1;
    std::list<std::shared_ptr<const std::function<void()>>> wakers;

    // Called with the lock not held: the wake functions may take locks of their own.
    void wake_all(std::unique_lock<std::mutex>& lock) {
        std::vector<std::shared_ptr<const std::function<void()>>> to_wake(wakers.begin(), wakers.end());
        lock.unlock();
        for (const auto& w : to_wake)
            if (*w) (*w)();
    }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
public:
    // A new channel keeping the last `capacity` values (at least one).
    explicit BroadcastSender(size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(const BroadcastSender& other) { return *this = BroadcastSender(other); }
    BroadcastSender& operator=(BroadcastSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Never waits. Without a receiver the value is dropped.
    void send(const T& value) const {
        std::unique_lock lock(state_->mutex);
        if (state_->wakers.empty()) return;
        state_->ring[state_->sent % state_->ring.size()] = value;
        ++state_->sent;
        state_->wake_all(lock);
    }

    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->wakers.size();
    }

private:
    void release() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) {
            state_->wake_all(lock);
        }
        state_.reset();
    }
    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept = default;
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            waker_ = std::move(other.waker_);
            next_ = other.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    // The next value, the number missed since the last look (the next look gives the
    // oldest value kept), closed once every sender has gone and nothing is left, or empty.
    BroadcastItem<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        const uint64_t size = state_->ring.size();
        const uint64_t oldest = state_->sent > size ? state_->sent - size : 0;
        if (next_ < oldest) {
            const uint64_t missed = oldest - next_;
            next_ = oldest;
            return Lagged{missed};
        }
        if (next_ < state_->sent) return state_->ring[next_++ % size];
        if (state_->senders == 0) return BroadcastClosed{};
        return BroadcastEmpty{};
    }

    // Replaces the wake function; an empty one wakes nobody. A send on another thread
    // may still be calling the old one, so a wake function must stay safe to call after
    // its receiver has gone.
    void set_waker(std::function<void()> wake) {
        auto fresh = std::make_shared<const std::function<void()>>(std::move(wake));
        std::lock_guard lock(state_->mutex);
        for (auto& w : state_->wakers)
            if (w == waker_) w = fresh;
        waker_ = std::move(fresh);
    }

private:
    friend class BroadcastSender<T>;
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s)
        : state_(std::move(s)), waker_(std::make_shared<const std::function<void()>>()) {
        std::lock_guard lock(state_->mutex);
        next_ = state_->sent;
        state_->wakers.push_back(waker_);
    }
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->wakers.remove(waker_);
        }
        state_.reset();
    }
    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::shared_ptr<const std::function<void()>> waker_;
    uint64_t next_ = 0;
};

}  // namespace korvale::base
