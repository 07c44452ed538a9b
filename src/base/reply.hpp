// The sending end of a one-shot reply channel between threads: answered at most once;
// dropping it without an answer tells the waiting side that none will come. The
// deliver function is made by the waiting side and is called exactly once, on the
// answering thread (or wherever the sender is dropped).
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace korvale::base {

template <class T>
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::function<void(std::optional<T>)> deliver) : deliver_(std::move(deliver)) {}
    ReplySender(ReplySender&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            deliver_ = std::exchange(other.deliver_, nullptr);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { finish(std::nullopt); }

    void send(T answer) { finish(std::move(answer)); }

private:
    void finish(std::optional<T> answer) {
        if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(answer));
    }
    std::function<void(std::optional<T>)> deliver_;
};

}  // namespace korvale::base
