// The channels between the emulation thread and the ESP's network threads: many
// senders, one receiver, never blocking the emulation thread. A channel may be
// bounded; a full one refuses a value rather than waiting. It closes for the
// receiver when the last sender has gone and the queue is empty, and for the
// senders when the receiver has gone.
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

namespace korvale::frontend {

namespace detail {
template <class T>
struct EspChannelState {
    explicit EspChannelState(size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    size_t capacity;
    size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

enum class SendResult { Sent, Full, Closed };

template <class T>
class EspSender {
public:
    explicit EspSender(std::shared_ptr<detail::EspChannelState<T>> s) : state_(std::move(s)) {}
    EspSender(const EspSender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    EspSender(EspSender&&) noexcept = default;
    EspSender& operator=(const EspSender& other) { return *this = EspSender(other); }
    EspSender& operator=(EspSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EspSender() { close(); }

    SendResult try_send(T value) {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return SendResult::Closed;
        if (state_->queue.size() >= state_->capacity) return SendResult::Full;
        state_->queue.push_back(std::move(value));
        state_->changed.notify_all();
        return SendResult::Sent;
    }
    // Waits at most `timeout` for room; true when there is room (or the receiver has
    // gone, which the next send reports).
    bool wait_for_room(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] {
            return !state_->receiver_alive || state_->queue.size() < state_->capacity;
        });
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
    std::shared_ptr<detail::EspChannelState<T>> state_;
};

template <class T>
struct Received {
    std::optional<T> value;
    bool closed = false;  // no value, and none will come: every sender has gone
};

template <class T>
class EspReceiver {
public:
    explicit EspReceiver(std::shared_ptr<detail::EspChannelState<T>> s) : state_(std::move(s)) {}
    EspReceiver(EspReceiver&&) noexcept = default;
    EspReceiver& operator=(EspReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EspReceiver() { close(); }

    Received<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        return take();
    }
    Received<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return take();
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
    std::shared_ptr<detail::EspChannelState<T>> state_;
};

template <class T>
std::pair<EspSender<T>, EspReceiver<T>> make_esp_channel(size_t capacity = kUnbounded) {
    auto state = std::make_shared<detail::EspChannelState<T>>(capacity);
    return {EspSender<T>(state), EspReceiver<T>(state)};
}

}  // namespace korvale::frontend
