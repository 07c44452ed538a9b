// One request from the HDP server to the emulation thread, and the one-shot channel
// its answer goes back on. The server's notice that a connection has ended travels as
// a request kind of its own, so no line a client sends can stand in for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"

namespace korvale::debugger::hdp {

struct HdpAnswer {
    std::string text;
    bool close = false;  // the client asked to end its connection; the text is not sent
    friend bool operator==(const HdpAnswer&, const HdpAnswer&) = default;
};

// The sending end of a one-shot channel: answered at most once; dropping it without
// an answer tells the waiting side that none will come. The deliver function is made
// by the waiting side and is called exactly once, on the answering thread.
class HdpReplySender {
public:
    HdpReplySender() = default;
    explicit HdpReplySender(std::function<void(std::optional<HdpAnswer>)> deliver) : deliver_(std::move(deliver)) {}
    HdpReplySender(HdpReplySender&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    HdpReplySender& operator=(HdpReplySender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            deliver_ = std::exchange(other.deliver_, nullptr);
        }
        return *this;
    }
    HdpReplySender(const HdpReplySender&) = delete;
    HdpReplySender& operator=(const HdpReplySender&) = delete;
    ~HdpReplySender() { finish(std::nullopt); }

    void send(HdpAnswer answer) { finish(std::move(answer)); }

private:
    void finish(std::optional<HdpAnswer> answer) {
        if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(answer));
    }
    std::function<void(std::optional<HdpAnswer>)> deliver_;
};

enum class HdpRequestKind : uint8_t {
    Line,          // a request line, trimmed and never empty
    Disconnected,  // the served connection has ended; nobody waits for the answer
};

struct HdpRequest {
    HdpRequestKind kind = HdpRequestKind::Line;
    std::string line;
    HdpReplySender reply;
};

using HdpRequestSender = base::Sender<HdpRequest>;
using HdpRequestReceiver = base::Receiver<HdpRequest>;

}  // namespace korvale::debugger::hdp
