// One request from the HDP server to the emulation thread, and the one-shot channel
// its answer goes back on. The server's notice that a connection has ended travels as
// a request kind of its own, so no line a client sends can stand in for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/reply.hpp"

namespace korvale::debugger::hdp {

struct HdpAnswer {
    std::string text;
    bool close = false;  // the client asked to end its connection; the text is not sent
    friend bool operator==(const HdpAnswer&, const HdpAnswer&) = default;
};

// Answered once on the answering thread, or dropped to say that no answer will come.
using HdpReplySender = base::ReplySender<HdpAnswer>;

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
