// The emulated ESP8266's AT engine on arbitrary guest bytes, clock steps and worker
// events. Its workers are the fuzzer's own channel ends, so no socket is opened.
// Whatever the guest types, the engine never reserves more than one send's worth, its
// output drains in bounded time, and a reset always comes back to accepting commands.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/esp_at.hpp"
#include "fuzz_support.hpp"

using namespace korvale::frontend;
using korvale::fuzz::require;

namespace {

// More than any reply, the boot output and a full event queue of the largest receives.
constexpr size_t kDrainBound = 4096 + kEspEventQueueLimit * 2100;

size_t drain(EspAt& at, size_t most) {
    size_t n = 0;
    while (n < most && at.read_byte()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvale::fuzz::quiet_logging();
    std::vector<EspWorkerEnds> workers;
    EspAt at([&](const std::string&, uint16_t, bool) -> std::optional<EspConnection> {
        // Every third start finds no worker.
        if (workers.size() % 3 == 2) {
            workers.emplace_back(make_esp_connection().second);
            return std::nullopt;
        }
        auto [engine, worker] = make_esp_connection();
        workers.push_back(std::move(worker));
        return std::move(engine);
    });
    // 0xF0 and up are controls taking one argument byte; everything else is typed.
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 0xF0 || i + 1 == size) {
            at.write_byte(b);
            continue;
        }
        const uint8_t arg = data[++i];
        switch (b) {
            case 0xF0: at.advance(uint64_t(arg) * 1'000'000); break;  // up to 9 s at a time
            case 0xF1: require(drain(at, kDrainBound) < kDrainBound, "output does not drain"); break;
            case 0xF2:
                if (!workers.empty()) {
                    const auto kind = EspSocketEventKind(arg % 5);
                    (void)workers.back().events.try_send({kind, std::vector<uint8_t>(arg * 8u, uint8_t(arg))});
                }
                break;
            case 0xF3:
                if (!workers.empty()) workers.erase(workers.begin() + arg % workers.size());
                break;
            case 0xF4: at.close_connection(); break;
            default: at.write_byte(b); at.write_byte(arg); break;
        }
    }
    require(drain(at, kDrainBound) < kDrainBound, "output does not drain");

    // A reset always ends in a module that answers, once any boot under way is over.
    at.advance(60'000'000);
    drain(at, kDrainBound);
    at.close_connection();
    for (char c : std::string("\r\nAT+RST\r\n")) at.write_byte(uint8_t(c));
    at.advance(3'000'000);
    drain(at, kDrainBound);
    require(at.boot_state() == EspAt::BootState::Ready, "a reset does not finish");
    require(!at.connected(), "a reset leaves a connection");
    for (char c : std::string("AT\r\n")) at.write_byte(uint8_t(c));
    std::string reply;
    while (auto r = at.read_byte()) reply.push_back(char(*r));
    require(reply == "AT\r\r\n\r\nOK\r\n", "AT after a reset is not answered with OK");
    return 0;
}
