// The runtime the debug servers run on: one network thread with its event loop,
// joined when the runtime is dropped. Other threads reach the loop only through
// `post`, which does nothing once the runtime is stopping, so a reply or an event
// that comes late is dropped rather than handed to a loop that has gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace korvale::debugger {

// Why a debug server could not listen.
struct ListenError {
    bool address_in_use = false;
    std::string message;  // the system's text
};

class ServerRuntime {
public:
    ServerRuntime();
    ~ServerRuntime();
    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    asio::io_context& context();

    // A function that runs `work` on the network thread, callable from any thread and
    // after the runtime itself has gone.
    using Poster = std::function<void(std::function<void()> work)>;
    Poster poster() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::debugger
