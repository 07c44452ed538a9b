// The pieces the classic payloads (16K, 48K, 128K, +2A/+3) are built from. Every classic
// model saves the same groups of fields, in an order of its own and with its own fields
// between them: each model's payload is a record whose `visit` lists its fields once, in
// file order, and that one list drives both the writer and the reader. The fields whose
// saved shape differs from a plain codec field are the adapters of `saved` below.
//
// A restore decodes every field into a ClassicCommon (and the model's own locals) and
// installs nothing until all of them decoded, so a failed restore leaves the machine as
// it was.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "machines/savestate_container.hpp"
#include "machines/tape_deck.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/ula_port.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines {

// How the eight joystick bytes are read back: the 16K stores them as plain bytes, the
// larger models as bools (a byte above 1 is refused). Both are written as 0 or 1.
enum class JoystickForm : uint8_t { Bytes, Bools };

// The fields every classic model holds, as a restore decodes them.
struct ClassicCommon {
    CpuState cpu;  // the core, int_line and bus_clock
    spectrum::UlaPort port;
    spectrum::UlaRaster raster;
    std::deque<spectrum::TapBlock> tape_blocks;
    std::array<uint8_t, 8> joystick{};
    bool kempston = false;
    uint8_t joystick_interface = 0;
    uint32_t access_t_state = 0;
};

// The trap loader's queue: the block count, then each block's flag (u8), data (byte
// sequence) and checksum (u8).
void encode_tape_blocks(codec::Encoder& e, const std::deque<spectrum::TapBlock>& blocks);
Result<std::deque<spectrum::TapBlock>> decode_tape_blocks(codec::Decoder& d);

// Eight bytes without a count, each written as 0 or 1; read back normalised to 0 or 1.
void encode_joystick(codec::Encoder& e, const std::array<uint8_t, 8>& joystick);
Result<std::array<uint8_t, 8>> decode_joystick(codec::Decoder& d, JoystickForm form);

// The joystick interface byte (0 none, 1 Sinclair 1, 2 Sinclair 2, 3 cursor). With
// `bounded`, a value above 3 is refused (the models that save it as a variant number);
// without, it is read as a plain byte and reduced to 0 when above 3, as the setter does.
Result<uint8_t> decode_joystick_interface(codec::Decoder& d, bool bounded);

// An optional file path saved as optional text. A path whose bytes are not UTF-8 is
// saved with each bad sequence replaced by U+FFFD: the savestate stays loadable and the
// machine stays savable, at the price of a path that no longer names the file.
void encode_tape_path(codec::Encoder& e, const std::optional<std::filesystem::path>& path);
Result<std::optional<std::filesystem::path>> decode_tape_path(codec::Decoder& d);

// The tape deck apart from its block queue (which each model saves where its payload
// wants it): player, name (optional text), path, mode, playing, elapsed T-states, origin.
void encode_tape_deck(codec::Encoder& e, const TapeDeck& deck);
Result<TapeDeck> decode_tape_deck(codec::Decoder& d);

// ---- the saved shapes of the shared fields, for the models' visit lists

namespace saved {

// A memory image saved with its count, which must be the image's size when read back.
struct Image {
    std::span<uint8_t> bytes;
    void codec_write(codec::Encoder& e) const { e.bytes(bytes); }
    Status codec_read(codec::Decoder& d) {
        const std::vector<uint8_t> image = TRY(d.block(bytes.size()));
        std::copy(image.begin(), image.end(), bytes.begin());
        return ok();
    }
};

// Border, mic, ear_out, ear_in and the eight key rows.
struct Port {
    spectrum::UlaPort& port;
    void codec_write(codec::Encoder& e) const { encode_ula_port(e, port); }
    Status codec_read(codec::Decoder& d) {
        port = TRY(decode_ula_port(d));
        return ok();
    }
};

struct Raster {
    spectrum::UlaRaster& raster;
    void codec_write(codec::Encoder& e) const { encode_ula_raster(e, raster); }
    Status codec_read(codec::Decoder& d) {
        raster = TRY(decode_ula_raster(d));
        return ok();
    }
};

// The trap loader's queue (encode_tape_blocks).
struct TapeBlocks {
    std::deque<spectrum::TapBlock>& blocks;
    void codec_write(codec::Encoder& e) const { encode_tape_blocks(e, blocks); }
    Status codec_read(codec::Decoder& d) {
        blocks = TRY(decode_tape_blocks(d));
        return ok();
    }
};

struct Joystick {
    std::array<uint8_t, 8>& joystick;
    JoystickForm form;
    void codec_write(codec::Encoder& e) const { encode_joystick(e, joystick); }
    Status codec_read(codec::Decoder& d) {
        joystick = TRY(decode_joystick(d, form));
        return ok();
    }
};

// Written as a byte; `bounded` as decode_joystick_interface reads it.
struct JoystickInterface {
    uint8_t& value;
    bool bounded;
    void codec_write(codec::Encoder& e) const { e.u8(value); }
    Status codec_read(codec::Decoder& d) {
        value = TRY(decode_joystick_interface(d, bounded));
        return ok();
    }
};

// The deck apart from its block queue (encode_tape_deck).
struct Deck {
    TapeDeck& deck;
    void codec_write(codec::Encoder& e) const { encode_tape_deck(e, deck); }
    Status codec_read(codec::Decoder& d) {
        deck = TRY(decode_tape_deck(d));
        return ok();
    }
};

}  // namespace saved

// Reads a payload record's fields in its list's order; the first failure, as the
// field's reader gave it, ends the reading and is kept.
struct PayloadReader {
    codec::Decoder& d;
    Status status = ok();
    template <class T>
    void operator()(std::string_view, T&& field) {
        if (status) status = codec::read(d, field);
    }
};

template <class Payload>
Status read_payload(codec::Decoder& d, Payload& payload) {
    PayloadReader reader{d};
    payload.visit(reader);
    return reader.status;
}

// A version 2 or 3 Z80 file keeps the AY's selected register at byte 38 and its sixteen
// registers at bytes 39-54 (PC 0 in the first header marks those versions). Writes them
// into `ay` when `file` is such a file; any other file leaves it as it is.
void apply_z80_ay_state(spectrum::AyChip& ay, std::string_view extension, std::span<const uint8_t> file);

// The checks a model makes on decoded common fields before installing them: the raster
// must fit the model's video timing and the bus clock must lie inside the frame (a real
// save is always taken between frames or at a stop inside one).
Status check_common(const ClassicCommon& s, const spectrum::VideoTiming& timing, uint32_t frame_t_states);

// What a classic model's state JSON is made of; the machine's tape comes through its
// Machine operations.
struct ClassicStateView {
    MachineKind kind;
    const z80::Z80& cpu;
    bool int_line;
    uint32_t bus_clock;
    uint32_t frame;
    const spectrum::UlaPort& ula;
    std::array<uint8_t, 8> slot_pages;  // the 8 KiB page at each slot; 0xFF where nothing is
};
// The state of a classic model as JSON: "machine", "cpu" (the registers, halted, the INT
// line), "frame" and "bus_clock", "ula" and "memory" (the page at each 8 KiB slot), then
// "tape" when the model has a deck.
nlohmann::ordered_json classic_state_json(const ClassicStateView& view, const Machine& machine);

// The extension of a program file: the text after the last "." of its file name, when
// that "." is not the first character and the name is not ".."; ASCII lower-cased. Empty
// when there is none or it is not valid UTF-8.
std::string program_extension(const std::filesystem::path& path);

}  // namespace korvale::machines
