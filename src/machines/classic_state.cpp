#include "machines/classic_state.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <type_traits>

#include "base/text.hpp"
#include "spectrum/snapshot.hpp"

namespace korvale::machines {

void encode_tape_blocks(codec::Encoder& e, const std::deque<spectrum::TapBlock>& blocks) {
    e.length(blocks.size());
    for (const spectrum::TapBlock& b : blocks) {
        e.u8(b.flag);
        e.bytes(b.data);
        e.u8(b.checksum);
    }
}

Result<std::deque<spectrum::TapBlock>> decode_tape_blocks(codec::Decoder& d) {
    const uint64_t count = TRY(d.length());
    std::deque<spectrum::TapBlock> blocks;
    // Each block takes at least three bytes, so a count the data cannot hold ends at
    // the data's end rather than in a long loop.
    for (uint64_t i = 0; i < count; ++i) {
        spectrum::TapBlock b;
        b.flag = TRY(d.u8());
        b.data = TRY(d.bytes());
        b.checksum = TRY(d.u8());
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void encode_joystick(codec::Encoder& e, const std::array<uint8_t, 8>& joystick) {
    for (uint8_t v : joystick) e.u8(v ? 1 : 0);
}

Result<std::array<uint8_t, 8>> decode_joystick(codec::Decoder& d, JoystickForm form) {
    std::array<uint8_t, 8> out{};
    for (uint8_t& v : out) {
        if (form == JoystickForm::Bools) v = TRY(d.boolean()) ? 1 : 0;
        else v = TRY(d.u8()) ? 1 : 0;
    }
    return out;
}

Result<uint8_t> decode_joystick_interface(codec::Decoder& d, bool bounded) {
    if (bounded) return static_cast<uint8_t>(TRY(d.enum_index(4)));
    const uint8_t v = TRY(d.u8());
    return v <= 3 ? v : uint8_t{0};
}

void encode_tape_path(codec::Encoder& e, const std::optional<std::filesystem::path>& path) {
    e.option_tag(path.has_value());
    if (!path) return;
    const std::string& native = path->native();
    if (text::is_valid_utf8(native)) e.text(native);
    else e.text(text::utf8_lossy(native));
}

Result<std::optional<std::filesystem::path>> decode_tape_path(codec::Decoder& d) {
    if (!TRY(d.option_tag())) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(TRY(d.text())));
}

Status check_common(const ClassicCommon& s, const spectrum::VideoTiming& timing, uint32_t frame_t_states) {
    if (!raster_fits(s.raster, timing))
        return Error(fmt::format(
            "savestate raster does not fit this machine: position ({}, {}) in a frame of {}x{} half T-states and "
            "lines, where this machine has {}x{}",
            s.raster.hc, s.raster.vc, s.raster.timing.hc_max + 1, s.raster.timing.vc_max + 1, timing.hc_max + 1,
            timing.vc_max + 1));
    if (s.cpu.frame_ts >= frame_t_states)
        return Error(fmt::format("savestate bus clock {} lies beyond the frame of {} T-states", s.cpu.frame_ts,
                                 frame_t_states));
    return ok();
}

std::string program_extension(const std::filesystem::path& path) {
    const std::string ext = spectrum::path_extension(path.native()).value_or("");
    if (!text::is_valid_utf8(ext)) return {};
    return text::to_lower(ext);
}

void encode_tape_deck(codec::Encoder& e, const TapeDeck& deck) {
    encode_edge_timeline(e, deck.player);
    e.option_tag(deck.name.has_value());
    if (deck.name) e.text(*deck.name);
    encode_tape_path(e, deck.path);
    e.enum_index(uint32_t(deck.mode));
    e.boolean(deck.playing);
    e.u64(deck.elapsed_t_states);
    e.u64(deck.origin);
}

Result<TapeDeck> decode_tape_deck(codec::Decoder& d) {
    TapeDeck tape;
    tape.player = TRY(decode_edge_timeline(d));
    if (TRY(d.option_tag())) tape.name = TRY(d.text());
    tape.path = TRY(decode_tape_path(d));
    tape.mode = TapeMode(TRY(d.enum_index(2)));
    tape.playing = TRY(d.boolean());
    tape.elapsed_t_states = TRY(d.u64());
    tape.origin = TRY(d.u64());
    // Where the blocks lie is not saved: it is found again from the tape.
    tape.player.rebuild_spans();
    return tape;
}

void apply_z80_ay_state(spectrum::AyChip& ay, std::string_view extension, std::span<const uint8_t> file) {
    std::string ext(extension);
    while (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != "z80" || file.size() < 55) return;
    if (file[6] != 0 || file[7] != 0) return;
    const unsigned extra = unsigned(file[30]) | unsigned(file[31]) << 8;
    if (extra < 23) return;
    for (uint8_t r = 0; r < 16; ++r) {
        ay.select(r);
        ay.write(file[39 + r]);
    }
    ay.select(file[38] & 0x0F);
}

namespace {

// A record's fields by name, an enumeration as its number.
struct PlainFields {
    nlohmann::ordered_json& out;
    template <class T>
    void operator()(std::string_view name, T& v) {
        if constexpr (std::is_enum_v<T>) out[std::string(name)] = int(v);
        else out[std::string(name)] = v;
    }
};

}  // namespace

nlohmann::ordered_json classic_state_json(const ClassicStateView& view, const Machine& machine) {
    using Json = nlohmann::ordered_json;
    Json j = Json::object();
    j["machine"] = std::string(machine_id(view.kind));
    Json cpu = Json::object();
    PlainFields registers{cpu};
    const_cast<z80::Z80Registers&>(view.cpu.registers).visit(registers);
    cpu["halted"] = view.cpu.halted();
    cpu["int_line"] = view.int_line;
    j["cpu"] = std::move(cpu);
    j["frame"] = view.frame;
    j["bus_clock"] = view.bus_clock;
    j["ula"] = Json{{"border", view.ula.border}, {"mic", view.ula.mic}, {"ear_out", view.ula.ear_out},
                    {"ear_in", view.ula.ear_in}, {"key_rows", view.ula.rows}};
    Json pages = Json::array();
    for (const uint8_t p : view.slot_pages) pages.push_back(p == 0xFF ? Json(nullptr) : Json(p));
    j["memory"] = Json{{"slot_pages", std::move(pages)}};
    if (const std::optional<TapeMode> mode = machine.tape_mode()) {
        Json tape = Json::object();
        tape["mode"] = std::string(kTapeModeNames[size_t(*mode) & 1]);
        const std::optional<TapeProgress> p = machine.tape_progress();
        tape["name"] = p ? Json(p->name) : Json(nullptr);
        tape["playing"] = p && p->playing;
        tape["fraction_played"] = p ? p->fraction_played : 0.0f;
        tape["queued_blocks"] = machine.queued_tape_blocks().value_or(0);
        j["tape"] = std::move(tape);
    }
    return j;
}

}  // namespace korvale::machines
