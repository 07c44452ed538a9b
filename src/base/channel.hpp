// A queue between threads: any number of senders, one receiver. A channel may be
// bounded; a sender chooses whether a full one refuses the value (`try_send`, for a
// thread that must never wait, such as the emulation thread) or waits for room
// (`send`). It closes for the receiver once the last sender has gone and the queue is
// empty, and for the senders as soon as the receiver has gone, which drops what was
// still queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvale::base {

namespace detail {
template <class T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    size_t capacity;
    size_t senders = 1;
    bool receiver_alive = true;

    bool has_room() const { return !receiver_alive || queue.size() < capacity; }
};
}  // namespace detail

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

enum class SendResult { Sent, Full, Closed };

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender& other) { return *this = Sender(other); }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { close(); }

    SendResult try_send(T value) {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return SendResult::Closed;
        if (state_->queue.size() >= state_->capacity) return SendResult::Full;
        state_->queue.push_back(std::move(value));
        state_->changed.notify_all();
        return SendResult::Sent;
    }
    // Waits while the channel is full. False (and the value dropped) when the
    // receiver has gone.
    bool send(T value) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->has_room(); });
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->changed.notify_all();
        return true;
    }
    // Waits at most `timeout` for room; true when there is room (or the receiver has
    // gone, which the next send reports).
    bool wait_for_room(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->has_room(); });
    }
    bool receiver_gone() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->changed.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Received {
    std::optional<T> value;
    bool closed = false;  // no value, and none will come: every sender has gone
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    Received<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        return take();
    }
    Received<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take();
    }
    // Waits for the next value; none once every sender has gone and the queue is empty.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take().value;
    }
    // Throws away everything queued so far.
    void clear() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            dropped.swap(state_->queue);
        }
        state_->changed.notify_all();
    }

private:
    Received<T> take() {
        if (state_->queue.empty()) return {std::nullopt, state_->senders == 0};
        Received<T> r{std::move(state_->queue.front()), false};
        state_->queue.pop_front();
        state_->changed.notify_all();
        return r;
    }
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->changed.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = kUnbounded) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace korvale::base
