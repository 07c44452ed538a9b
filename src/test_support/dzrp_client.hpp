// A blocking DZRP client on loopback for the tests: frames written whole, replies and
// notifications read back by their length field. Every read waits at most a few
// seconds, so a server that says nothing fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support/line_client.hpp"

namespace korvale::test_support {

class DzrpClient {
public:
    explicit DzrpClient(uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
        : line_(port, timeout) {}

    bool connected() const { return line_.connected(); }
    LineClient& stream() { return line_; }

    // A request frame: the length counts the payload only.
    static std::vector<uint8_t> frame(uint8_t seq, uint8_t command, const std::vector<uint8_t>& payload) {
        return frame_with_length(uint32_t(payload.size()), seq, command, payload);
    }
    static std::vector<uint8_t> frame_with_length(uint32_t length, uint8_t seq, uint8_t command,
                                                  const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> out{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24),
                                 seq, command};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

    bool send_bytes(const std::vector<uint8_t>& bytes) {
        return line_.send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    bool send(uint8_t seq, uint8_t command, const std::vector<uint8_t>& payload = {}) {
        return send_bytes(frame(seq, command, payload));
    }

    // The next frame the server writes, length field included; none when the stream
    // ends or nothing comes in time.
    std::optional<std::vector<uint8_t>> read_frame() {
        const std::optional<std::string> head = line_.read_bytes(4);
        if (!head) return std::nullopt;
        const auto* h = reinterpret_cast<const uint8_t*>(head->data());
        const uint32_t n = uint32_t(h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24);
        const std::optional<std::string> body = line_.read_bytes(n);
        if (!body) return std::nullopt;
        std::vector<uint8_t> out(h, h + 4);
        out.insert(out.end(), body->begin(), body->end());
        return out;
    }

    // A reply's payload, after checking that its frame carries `seq`.
    std::optional<std::vector<uint8_t>> read_reply(uint8_t seq) {
        std::optional<std::vector<uint8_t>> f = read_frame();
        if (!f || f->size() < 5 || (*f)[4] != seq) return std::nullopt;
        return std::vector<uint8_t>(f->begin() + 5, f->end());
    }

    // Sends a request and reads its reply's payload.
    std::optional<std::vector<uint8_t>> ask(uint8_t seq, uint8_t command, const std::vector<uint8_t>& payload = {}) {
        if (!send(seq, command, payload)) return std::nullopt;
        return read_reply(seq);
    }

    bool at_end() { return line_.at_end(); }

private:
    LineClient line_;
};

}  // namespace korvale::test_support
