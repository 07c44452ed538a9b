// fuzz-deps: korvale::machines
// Any bytes: the savestate container gives an error value or a payload no larger than
// its limit, and a payload it returns survives encode/decode unchanged, raw and
// compressed. The shared component records are decoded from the payload as a classic
// payload holds them; whatever decodes survives a re-encode and decode unchanged.
//
// The first byte picks the running machine's marker (bits 0-2) and how the rest is
// used: as a whole file (bit 3 clear), or as a payload that is wrapped in a compressed
// container and then damaged (bit 3 set: the next two bytes give a cut length and a
// byte to flip), which reaches the zstd paths with frames a mutator would rarely build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "machines/savestate_container.hpp"

namespace {

using namespace korvale;
using Bytes = std::vector<uint8_t>;

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "savestate_fuzz: %s\n", what);
        std::abort();
    }
}

// Decodes the records in payload order. A decoded record re-encodes to bytes that
// decode to a record with the same encoding (the input itself may hold non-minimal
// varints, which are accepted, so it is not compared byte for byte).
template <class T, class Enc, class Dec>
void check_stable(const T& value, Enc encode_one, Dec decode_one) {
    Bytes first;
    codec::Encoder e(first);
    encode_one(e, value);
    require(e.status().has_value(), "a decoded record failed to encode");
    codec::Decoder d(first);
    auto again = decode_one(d);
    require(again.has_value() && d.at_end(), "a re-encoded record does not decode");
    Bytes second;
    codec::Encoder e2(second);
    encode_one(e2, *again);
    require(second == first, "a record changed in a round trip");
}

void check_records(std::span<const uint8_t> payload) {
    using namespace korvale::machines;
    codec::Decoder d(payload);
    auto cpu = decode_cpu_state(d);
    if (!cpu) return;
    check_stable(*cpu, encode_cpu_state, decode_cpu_state);
    auto ram = read_block_16k(d);
    if (!ram) return;
    require(ram->size() == 16384, "a 16K block of another size");
    auto port = decode_ula_port(d);
    if (!port) return;
    require(port->border_events.size() == 1 && port->attr_events.empty(), "port logs not fresh");
    check_stable(*port, encode_ula_port, decode_ula_port);
    auto raster = decode_ula_raster(d);
    if (!raster) return;
    check_stable(*raster, encode_ula_raster, decode_ula_raster);
    auto tape = decode_edge_timeline(d);
    if (!tape) return;
    check_stable(*tape, encode_edge_timeline, decode_edge_timeline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t marker = static_cast<uint8_t>(1 + (mode & 7) % 6);
    std::span<const uint8_t> rest(data + 1, size - 1);

    Bytes built;
    std::span<const uint8_t> file = rest;
    if (mode & 8) {
        if (rest.size() < 2) return 0;
        const uint8_t cut = rest[0], flip = rest[1];
        auto wrapped = machines::savestate_encode(marker, rest.subspan(2), true);
        require(wrapped.has_value(), "encoding a small payload failed");
        built = std::move(*wrapped);
        if (cut && cut < built.size()) built.resize(built.size() - cut);
        if (flip && built.size() > 14) built[14 + flip % (built.size() - 14)] ^= static_cast<uint8_t>(mode | 1);
        file = built;
    }

    auto payload = machines::savestate_decode(file, marker);
    if (!payload) {
        require(!payload.error().message().empty(), "an error without a text");
        return 0;
    }
    require(payload->size() <= machines::kMaxSavestatePayload, "payload above the limit");

    for (bool compress : {false, true}) {
        auto again = machines::savestate_encode(marker, *payload, compress);
        require(again.has_value(), "re-encoding a decoded payload failed");
        auto back = machines::savestate_decode(*again, marker);
        require(back.has_value() && *back == *payload, "payload changed in a round trip");
    }
    check_records(*payload);
    return 0;
}
