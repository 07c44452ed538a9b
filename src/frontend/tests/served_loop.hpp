// A real machine's frame loop served on loopback, and the two kinds of client that
// talk to it, for the tests that drive the debug servers as a debugger would.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/debug_channels.hpp"
#include "frontend/frame_loop.hpp"
#include "test_support/dzrp_client.hpp"
#include "test_support/line_client.hpp"

namespace korvale::frontend::testing {

using test_support::DzrpClient;
using test_support::LineClient;

// The frame loop of `machine` running in real time on a thread of its own, with both
// servers on ports the system picks.
struct ServedLoop {
    std::optional<DebugChannels> channels;  // dropped after the loop
    UiSharedHandle ui = UiSharedHandle::create();
    std::optional<FrameLoop> loop;
    std::thread thread;
    uint16_t hdp_port = 0, dzrp_port = 0;

    explicit ServedLoop(std::unique_ptr<machines::Machine> machine) {
        Args args;
        args.hdp = args.dzrp = true;
        args.hdp_port = args.dzrp_port = 0;
        Result<DebugChannels> started = start_debug_servers(args, ui);
        if (!started) return;
        channels.emplace(std::move(*started));
        for (const DebugEndpoint& e : ui.lock()->debug_endpoints) (e.name == "HDP" ? hdp_port : dzrp_port) = e.port;
        loop.emplace(ui, std::move(machine), system_loop_clock());
        loop->debug = std::move(channels->ends);
        thread = std::thread([this] { frame_loop_run(*loop); });
    }
    ~ServedLoop() {
        ui.lock()->close_requested = true;
        if (thread.joinable()) thread.join();
        loop.reset();
    }
};

// An HDP text client: replies without their blank line, stop events waited for.
struct Hdp {
    LineClient client;
    explicit Hdp(uint16_t port) : client(port) { (void)client.read_frame(); }  // the banner

    static std::string body(const std::optional<std::string>& frame) {
        if (!frame) return "(nothing)";
        return frame->substr(0, frame->size() - 2);
    }
    std::string ask(const std::string& line) {
        if (!client.send(line + "\n")) return "(not sent)";
        return body(client.read_frame());
    }
    std::string stop() { return body(client.read_frame()); }
    uint32_t frame() {
        const std::string reply = ask("frame");
        return reply.starts_with("frame ") ? uint32_t(std::stoul(reply.substr(6))) : 0;
    }
};

// A DZRP client's view: replies read past the pause notifications that come between,
// which are kept for pause().
struct Dzrp {
    DzrpClient client;
    uint8_t seq = 0;
    std::deque<std::vector<uint8_t>> notifications;
    explicit Dzrp(uint16_t port) : client(port) {}

    static bool is_notification(const std::vector<uint8_t>& f) { return f.size() >= 6 && f[4] == 0 && f[5] == 1; }
    std::optional<std::vector<uint8_t>> ask(uint8_t command, const std::vector<uint8_t>& payload = {}) {
        seq = uint8_t(seq % 250 + 1);
        if (!client.send(seq, command, payload)) return std::nullopt;
        for (int k = 0; k < 64; ++k) {
            std::optional<std::vector<uint8_t>> f = client.read_frame();
            if (!f) return std::nullopt;
            if (is_notification(*f)) {
                notifications.push_back(std::move(*f));
                continue;
            }
            if (f->size() < 5 || (*f)[4] != seq) return std::nullopt;
            return std::vector<uint8_t>(f->begin() + 5, f->end());
        }
        return std::nullopt;
    }
    // The next pause notification: pc, break reason, page byte, text.
    struct Pause {
        uint16_t pc = 0;
        uint8_t reason = 0, page = 0;
        std::string text;
    };
    std::optional<Pause> pause() {
        std::optional<std::vector<uint8_t>> f;
        if (!notifications.empty()) {
            f = std::move(notifications.front());
            notifications.pop_front();
        } else {
            f = client.read_frame();
        }
        if (!f || !is_notification(*f) || f->size() < 11) return std::nullopt;
        const std::vector<uint8_t>& b = *f;
        return Pause{uint16_t(b[7] | b[8] << 8), b[6], b[9], std::string(b.begin() + 10, b.end() - 1)};
    }
    std::optional<std::vector<uint8_t>> read_mem(uint16_t address, uint16_t size) {
        return ask(8, {0, uint8_t(address), uint8_t(address >> 8), uint8_t(size), uint8_t(size >> 8)});
    }
};

}  // namespace korvale::frontend::testing
