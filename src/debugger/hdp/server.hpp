// The HDP server: the network end of the text and JSON debug protocol. It serves one
// client at a time (others read a busy notice), greets it, hands each request line to
// the emulation thread and writes back the answer, and between answers writes the
// stop reports and, once the client has sent a JSON request, the script output. It
// interprets no command and never touches the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "debugger/hdp/events.hpp"
#include "debugger/hdp/request.hpp"
#include "debugger/server_runtime.hpp"

namespace korvale::debugger::hdp {

inline constexpr std::string_view kBanner = "Korvale debug protocol (HDP) -- type 'help'\n\n";
inline constexpr std::string_view kBusy = "*busy -- HDP serves one client at a time\n\n";
inline constexpr std::string_view kBye = "bye\n\n";
inline constexpr std::string_view kLineTooLong = "error: line too long\n\n";
inline constexpr std::string_view kOtherUser = "*refused -- this HDP serves only the user running Korvale\n\n";
// A line longer than this (without its line end) is answered with kLineTooLong and
// ends the connection, so a peer that never ends a line cannot fill memory.
inline constexpr size_t kMaxLineBytes = 128 * 1024;

using debugger::ListenError;

// Binds a listener on address:port (port 0 lets the system choose) and serves on the
// runtime until it stops. Answers the port that was bound. With `owner_only`, a client
// whose socket another user of this machine owns reads kOtherUser and is closed.
std::expected<uint16_t, ListenError> start_hdp_server(ServerRuntime& runtime, const std::string& address,
                                                      uint16_t port, HdpRequestSender requests,
                                                      const DebugEventSender& stop_events,
                                                      const DebugEventSender& script_output, bool owner_only = true);

// A reply as it goes on the wire: every empty line inside it becomes a single space, so
// that the empty line that ends a reply is the only one; then one line end when the
// reply ends with one, else two.
std::string frame_hdp_reply(std::string_view reply);

}  // namespace korvale::debugger::hdp
