// The DZRP server: the network end of the binary debug protocol. It serves one client
// at a time (others are closed with nothing written), cuts what the client sends into
// frames, answers at once what needs no machine, hands every other request to the
// emulation thread and waits for its answer before it takes the next frame, and
// between replies writes the pause notifications the emulation side publishes. It
// interprets no answer beyond turning it into reply bytes and never touches the machine.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/broadcast.hpp"
#include "base/channel.hpp"
#include "base/reply.hpp"
#include "debugger/dzrp/requests.hpp"
#include "debugger/server_runtime.hpp"

namespace korvale::debugger::dzrp {

// The port start-up listens on.
inline constexpr uint16_t kDzrpPort = 11000;
// The places of the pause-notification broadcast.
inline constexpr size_t kNotificationCapacity = 64;

// Answered once on the emulation thread, or dropped to say that no answer will come.
using DzrpReplySender = base::ReplySender<DzrpAnswer>;

// One request on its way to the emulation thread. A CLOSE, and the server's own notice
// that the client has gone, carry an empty reply sender: nobody waits for them.
struct QueuedDzrpRequest {
    DzrpRequest request;
    DzrpReplySender reply;
};

using DzrpRequestSender = base::Sender<QueuedDzrpRequest>;
using DzrpRequestReceiver = base::Receiver<QueuedDzrpRequest>;
using DzrpNotificationSender = base::BroadcastSender<DzrpNotification>;

// Binds a listener on address:port (port 0 lets the system choose) and serves on the
// runtime until it stops. Answers the port that was bound. With `owner_only`, a client
// whose socket another user of this machine owns is closed with nothing written.
std::expected<uint16_t, ListenError> start_dzrp_server(ServerRuntime& runtime, const std::string& address,
                                                       uint16_t port, DzrpRequestSender requests,
                                                       const DzrpNotificationSender& notifications,
                                                       bool owner_only = true);

}  // namespace korvale::debugger::dzrp
