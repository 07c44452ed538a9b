#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "base/log.hpp"
#include "machines/spectrum_next/savestate.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "next/timing.hpp"
#include "sdcard/open.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;
using Bytes = std::vector<uint8_t>;

// Where each saved value lies in a payload, by its dotted path ("bus.mouse.pending_dx").
struct Span {
    size_t begin = 0, end = 0;
};
struct Layout {
    Bytes bytes;
    std::map<std::string, Span> at;
};

const Span& span_at(const Layout& l, const std::string& path) {
    const auto it = l.at.find(path);
    if (it == l.at.end()) ADD_FAILURE() << "no field " << path;
    static const Span none{};
    return it == l.at.end() ? none : it->second;
}

struct Locate {
    codec::Encoder& e;
    Layout& out;
    std::string prefix;
    template <class T>
    void operator()(std::string_view name, T&& field) {
        using U = std::remove_cvref_t<T>;
        const std::string path = prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
        const size_t begin = e.out().size();
        if constexpr (codec::Record<U> && !codec::CustomCodec<U>) {
            Locate sub{e, out, path};
            field.visit(sub);
        } else {
            codec::write(e, field);
        }
        out.at[path] = {begin, e.out().size()};
    }
};

Layout layout(SpectrumNext& m) {
    Layout l;
    codec::Encoder e(l.bytes);
    Locate v{e, l, ""};
    saved::State{m}.visit(v);
    EXPECT_EQ(l.bytes, encode_next_state(m).value());
    return l;
}

Bytes splice(const Layout& l, const std::string& path, const Bytes& with) {
    const Span s = span_at(l, path);
    Bytes out(l.bytes.begin(), l.bytes.begin() + ptrdiff_t(s.begin));
    out.insert(out.end(), with.begin(), with.end());
    out.insert(out.end(), l.bytes.begin() + ptrdiff_t(s.end), l.bytes.end());
    return out;
}

// The saved fields whose bytes differ between two machines, innermost first.
std::string differences(SpectrumNext& a, SpectrumNext& b) {
    const Layout la = layout(a), lb = layout(b);
    std::string out;
    int shown = 0;
    for (const auto& [path, s] : la.at) {
        const auto it = lb.at.find(path);
        if (it == lb.at.end()) continue;
        const Bytes x(la.bytes.begin() + ptrdiff_t(s.begin), la.bytes.begin() + ptrdiff_t(s.end));
        const Bytes y(lb.bytes.begin() + ptrdiff_t(it->second.begin), lb.bytes.begin() + ptrdiff_t(it->second.end));
        if (x != y && shown++ < 12) out += path + " ";
    }
    return out;
}

Bytes file_of(const Bytes& payload) { return savestate_encode(marker::spectrum_next, payload, false).value(); }

Bytes save(SpectrumNext& m) { return m.save_state(false).value(); }

// A Next that has run the flash-programming boot ROM for a while, with a card in slot 0.
std::unique_ptr<SpectrumNext> busy(Board board = Board::Ks3, int frames = 12) {
    auto m = std::make_unique<SpectrumNext>(test_rom("next_flash"), true, board, next::ram_for_board(board));
    (void)m->set_audio_rate(44'100);
    Bytes card(512 * 64, 0);
    card[0] = 0x42;
    EXPECT_TRUE(m->insert_sd_bytes(0, card));
    for (int i = 0; i < frames; ++i) m->run_frame_hooked();
    return m;
}

TEST(NextSavestate, SaveLoadSaveGivesTheSameBytesAndTheSameFuture) {
    auto a = busy();
    const Bytes first = save(*a);
    EXPECT_EQ(first[13], 0) << "uncompressed";

    auto b = bare();
    (void)b->set_audio_rate(44'100);
    const uint8_t* own_memory = b->map.ram.data();
    ASSERT_TRUE(b->load_state(first));
    EXPECT_TRUE(save(*b) == first) << differences(*a, *b);
    EXPECT_EQ(b->cpu.registers.pc, a->cpu.registers.pc);
    EXPECT_EQ(b->map.ram, a->map.ram);
    EXPECT_EQ(b->map.ram.data(), own_memory) << "the memory image is copied into the machine's own memory";
    EXPECT_TRUE(b->spi.sd0) << "the card's protocol state comes with the state";

    // Both run on alike: nothing that steers emulation was left out.
    for (int i = 0; i < 8; ++i) a->run_frame_hooked(), b->run_frame_hooked();
    EXPECT_TRUE(save(*b) == save(*a)) << differences(*a, *b);
    EXPECT_EQ(b->framebuffer().size(), a->framebuffer().size());
    EXPECT_TRUE(std::equal(a->framebuffer().begin(), a->framebuffer().end(), b->framebuffer().begin()));

    // Compressed files load the same; bytes after the last field are ignored.
    ASSERT_TRUE(b->load_state(a->save_state(true).value()));
    Bytes payload = encode_next_state(*a).value();
    payload.insert(payload.end(), {1, 2, 3});
    ASSERT_TRUE(b->load_state(file_of(payload)));
    EXPECT_TRUE(save(*b) == save(*a)) << differences(*a, *b);
}

TEST(NextSavestate, EveryCutOfThePayloadFailsAndLeavesTheMachineAlone) {
    auto src = busy(Board::Ks1, 3);
    const Layout l = layout(*src);
    auto m = busy(Board::Ks1, 5);
    const Bytes before = save(*m);
    // Every prefix through the first bytes, one inside each record and field of the top
    // level and the bus, and a stride through the bulk stores (which fail in the same way
    // anywhere inside).
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 40; ++n) cuts.push_back(n);
    for (const auto& [path, s] : l.at)
        if (std::count(path.begin(), path.end(), '.') <= 1) cuts.push_back(s.begin + (s.end - s.begin) / 2);
    for (size_t n = 0; n < l.bytes.size(); n += 300'007) cuts.push_back(n);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t n : cuts) {
        if (n >= l.bytes.size()) continue;
        const Status s = m->load_state(file_of(Bytes(l.bytes.begin(), l.bytes.begin() + ptrdiff_t(n))));
        ASSERT_FALSE(s) << "cut at " << n;
        ASSERT_EQ(s.error().message(), "Hit the end of buffer, expected more data") << "cut at " << n;
    }
    EXPECT_EQ(save(*m), before);
    // The container's own errors come back unchanged.
    Bytes other = savestate_encode(marker::spectrum_48k, l.bytes, false).value();
    EXPECT_EQ(m->load_state(other).error().message(),
              "savestate is for Spectrum 48K (created by Korvale 1.0.0), but the current machine is Spectrum Next");
}

TEST(NextSavestate, FieldVectorsOfTheFileFormat) {
    auto m = bare();
    m->mouse.pending_dx = -1;
    m->mouse.pending_dy = 1;
    m->mouse.pending_wheel = INT32_MIN;
    Layout l = layout(*m);
    const auto bytes_at = [&](const std::string& path) {
        const Span s = span_at(l, path);
        return Bytes(l.bytes.begin() + ptrdiff_t(s.begin), l.bytes.begin() + ptrdiff_t(s.end));
    };
    EXPECT_EQ(bytes_at("bus.mouse.pending_dx"), Bytes{0x01});
    EXPECT_EQ(bytes_at("bus.mouse.pending_dy"), Bytes{0x02});
    EXPECT_EQ(bytes_at("bus.mouse.pending_wheel"), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    const auto head = [&](const std::string& path) {
        const Bytes b = bytes_at(path);
        return Bytes(b.begin(), b.begin() + 2);
    };
    EXPECT_EQ(head("bus.layer2.palettes"), (Bytes{0x80, 0x10}));
    EXPECT_EQ(head("bus.bootloader_rom"), (Bytes{0x80, 0x40}));
    EXPECT_EQ(bytes_at("bus.spi.flash.part"), Bytes{0x00}) << "the KS3's 32 MB part is variant 0";
    EXPECT_EQ(bytes_at("bus.next_regs.board"), Bytes{0x02});

    const auto decode = [&](const Bytes& payload) { return decode_next_state(payload, *m); };
    const auto message = [&](const Bytes& payload) {
        auto r = decode(payload);
        return r ? std::string("decoded") : r.error().message();
    };
    const std::string generic = std::string(codec::decode_error_text(codec::DecodeErrorKind::Custom));
    const std::string varint = std::string(codec::decode_error_text(codec::DecodeErrorKind::BadVarint));

    // A u16 of three bytes is at most 0xFF 0xFF 0x03; a non-minimal 0 is accepted.
    auto wide = decode(splice(l, "bus.copper_last_vc", {0xFF, 0xFF, 0x03}));
    ASSERT_TRUE(wide);
    EXPECT_EQ((*wide)->copper_last_vc, 65535);
    EXPECT_EQ(message(splice(l, "bus.copper_last_vc", {0xFF, 0xFF, 0x04})), varint);
    auto zero = decode(splice(l, "bus.copper_last_vc", {0x80, 0x80, 0x00}));
    ASSERT_TRUE(zero);
    EXPECT_EQ((*zero)->copper_last_vc, 0);
    EXPECT_EQ(message(splice(l, "bus.spi.transfers", {0xFF, 0xFF, 0xFF, 0xFF, 0x10})), varint);

    struct Case {
        std::string path;
        Bytes with;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bus.mouse_enabled", {2}, "Found a bool that wasn't 0 or 1"},
        {"bus.flash_boot", {2}, "Found an Option discriminant that wasn't 0 or 1"},
        {"bus.dma.seq", {14}, generic},
        {"bus.im2.periph", {4}, generic},
        {"bus.ctc.ch", {0, 0, 0, 0, 5}, generic},
        {"bus.rtc.state", {5}, generic},
        {"bus.next_regs.board", {3}, generic},
        {"bus.spi.flash.part", {2}, generic},
        {"bus.memory.config", {3}, generic},
        {"tape_label", {1, 2, 0xC3, 0x28}, "Tried to parse invalid utf-8"},
        {"bus.uart.select", {2}, "Found a bool that wasn't 0 or 1"},
        {"bus.ay_select", {3}, "savestate field ay_select is 3, above 2"},
        {"bus.layer2.palette_sel", {2}, "savestate field layer2.palette_sel is 2, above 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(splice(l, c.path, c.with)), c.error) << c.path;

    // A block of the wrong length is refused only once its elements were read.
    Bytes rom(2 + 8191, 0);
    rom[0] = 0xFF, rom[1] = 0x3F;
    EXPECT_EQ(message(splice(l, "bus.bootloader_rom", rom)), generic);
    Bytes pal = bytes_at("bus.layer2.palettes");
    pal[0] = 0xFF, pal[1] = 0x0F;  // 2,047 entries
    pal.pop_back();
    EXPECT_EQ(message(splice(l, "bus.layer2.palettes", pal)), generic);
    // An entry of 0xFF 0x7F (16,383) is a u16 the decoder takes; the check then refuses
    // it, since an entry holds eleven bits.
    pal = bytes_at("bus.layer2.palettes");
    Bytes p2{0x80, 0x10, 0xFF, 0x7F};
    p2.insert(p2.end(), pal.begin() + 2 + 1, pal.end());  // entry 0 is 0x00, one byte
    const Bytes high = splice(l, "bus.layer2.palettes", p2);
    codec::Decoder dec(high);
    auto raw = bare();
    saved::State raw_state{*raw};
    ASSERT_TRUE(codec::read(dec, raw_state));
    EXPECT_EQ(raw->palettes.colours[0], 16383);
    EXPECT_EQ(message(splice(l, "bus.layer2.palettes", p2)),
              "savestate refused: layer2.palettes[0] is 16383; an entry holds 11 bits");
    // The flash's page buffer holds 256 entries.
    Bytes page{0xFF, 0x01};
    page.insert(page.end(), 255, 0);
    EXPECT_EQ(message(splice(l, "bus.spi.flash.page", page)),
              "savestate field spi.flash.page holds 255 entries; the flash's page buffer has 256");
}

TEST(NextSavestate, ValuesADeviceWouldTrustAreRefusedByName) {
    struct Case {
        const char* field;
        std::function<void(SpectrumNext&)> set;
    };
    const std::vector<Case> cases = {
        {"memory.ram", [](SpectrumNext& m) { m.map.ram.resize(1000); }},
        {"ctc.ch[1].tc", [](SpectrumNext& m) { m.ctc.channel[1].tc = 0; }},
        {"ctc.ch[2].down",
         [](SpectrumNext& m) {
             m.ctc.channel[2].state = next::CtcState::Run;
             m.ctc.channel[2].down = 0;
         }},
        {"ay[1].selected_reg", [](SpectrumNext& m) { m.ay.chip[1].selected_reg = 16; }},
        {"ay[0] has a sample period", [](SpectrumNext& m) { m.ay.chip[0].threshold = 0; }},
        {"uart.uarts[0]: receive FIFO", [](SpectrumNext& m) { m.uarts.uart[0].rx_head = 512; }},
        {"uart.uarts[1]: transmit FIFO", [](SpectrumNext& m) { m.uarts.uart[1].tx_stored = 65; }},
        {"sprites.attr_index", [](SpectrumNext& m) { m.sprites.attr_index = 1024; }},
        {"sprites.pattern_index", [](SpectrumNext& m) { m.sprites.pattern_index = 16384; }},
        {"sprites.mirror_index", [](SpectrumNext& m) { m.sprites.mirror_index = 8; }},
        {"spi.sd0.phase has 7 command bytes",
         [](SpectrumNext& m) { m.spi.sd0->phase = sdcard::card_phase::Collecting{7, {}}; }},
        {"spi.sd0.phase stands at byte 5 of a 4-byte response",
         [](SpectrumNext& m) { m.spi.sd0->phase = sdcard::card_phase::Responding{Bytes(4), 5}; }},
        {"spi.sd1.phase holds a 515-byte block",
         [](SpectrumNext& m) {
             m.spi.sd1.emplace();
             m.spi.sd1->phase = sdcard::card_phase::WriteMulti{3, true, Bytes(515)};
         }},
        {"spi.flash.header", [](SpectrumNext& m) { m.spi.flash.header.assign(6, 0); }},
        {"copper.exec_addr", [](SpectrumNext& m) { m.copper.exec_addr = 1024; }},
        {"layer2.palettes[7]", [](SpectrumNext& m) { m.palettes.colours[7] = 0x800; }},
        {"rtc.reg", [](SpectrumNext& m) { m.i2c.reg = 64; }},
        {"dma_held is active with no byte left", [](SpectrumNext& m) { m.dma_held.active = true; }},
        {"dma_stream moves", [](SpectrumNext& m) { m.dma_stream.remaining = 70'000; }},
        {"ula stands at", [](SpectrumNext& m) { m.ula.vc = 400; }},
    };
    {
        auto m = bare(Board::Ks1);
        ASSERT_TRUE(m->insert_sd_bytes(0, Bytes(512 * 4)));
        ASSERT_TRUE(decode_next_state(encode_next_state(*m).value(), *m)) << "the unchanged state loads";
    }
    for (const Case& c : cases) {
        auto m = bare(Board::Ks1);
        ASSERT_TRUE(m->insert_sd_bytes(0, Bytes(512 * 4)));
        c.set(*m);
        // The writer will not make such a payload; the record codec alone still does.
        const auto written = encode_next_state(*m);
        ASSERT_FALSE(written) << c.field;
        EXPECT_EQ(written.error().message().rfind("savestate not written: ", 0), 0u) << written.error().message();
        EXPECT_NE(written.error().message().find(c.field), std::string::npos) << written.error().message();
        auto r = decode_next_state(codec::encode(saved::State{*m}).value(), *m);
        ASSERT_FALSE(r) << c.field;
        EXPECT_NE(r.error().message().find(c.field), std::string::npos) << r.error().message();
        EXPECT_EQ(r.error().message().rfind("savestate refused: ", 0), 0u) << r.error().message();
    }
    // The largest values in range pass: a full FIFO, the last entry, a running count of 256.
    auto m = bare(Board::Ks1);
    m->uarts.uart[0].rx_stored = 512;
    m->ctc.channel[0].state = next::CtcState::Run;
    m->ctc.channel[0].down = 256;
    m->palettes.colours[0] = 0x7FF;
    EXPECT_TRUE(decode_next_state(encode_next_state(*m).value(), *m));
}

TEST(NextSavestate, DerivedValuesAndHostPartsAfterALoad) {
    auto a = busy();
    // A DMA halfway through WR0's parameters, a DAC at mid level, a core said to be a Z80.
    a->dma_port_write(0x6B, 0x7D);  // WR0 with port A and the length to follow
    a->dma_port_write(0x6B, 0x34);
    a->dma_port_write(0x6B, 0x12);
    ASSERT_EQ(a->dma.seq, next::DmaSeq::R0LenLo);
    a->dac.levels = {128, 128, 128, 128};
    a->cpu.variant = z80::CpuVariant::Z80;
    a->nr_03_machine_timing = 4;  // the Pentagon's timing, with a raster record that disagrees
    a->ula.hc = a->ula.vc = 0;
    const Bytes file = save(*a);

    auto b = bare();
    b->dac.left_level = b->dac.right_level = 1234;
    b->set_max_speed(1);
    b->set_rtc_enabled(false);
    b->hook_mask = 0xFF;
    ASSERT_TRUE(b->load_state(file));
    EXPECT_EQ(b->cpu.variant, z80::CpuVariant::Z80n);
    EXPECT_EQ(b->dac.left_level, 0);
    EXPECT_EQ(b->dac.right_level, 0);
    EXPECT_EQ(b->ula.timing.hc_max, next::next_video_timing(4, false).hc_max);
    EXPECT_EQ(b->ula.timing.vc_max, 319);
    EXPECT_EQ(b->timing_in_force, 4);
    EXPECT_EQ(b->max_speed, 1) << "host settings stay";
    EXPECT_FALSE(b->i2c.fitted);
    EXPECT_EQ(b->hook_mask, 0) << "no script hooks selected";
    EXPECT_TRUE(b->uarts.uart[0].flow_reporting) << "KS3";
    // The grammar goes on at the length's low byte in both.
    for (SpectrumNext* m : {a.get(), b.get()}) {
        m->dma_port_write(0x6B, 0x00);
        m->dma_port_write(0x6B, 0x01);
    }
    EXPECT_EQ(b->dma.port_a_start, 0x1234);
    EXPECT_EQ(b->dma.block_len, a->dma.block_len);
    EXPECT_EQ(b->dma.block_len, 0x0100);
    EXPECT_EQ(b->dma.seq, next::DmaSeq::Idle);
}

// The file carries the frame's clock and the raster apart, and nothing ties the one to
// the other: a state whose clock is a frame and a bit ahead of its raster (the raster
// just past a wrap) loads. Its frame would only end at the next wrap, nearly two frames
// on; it ends at twice the frame's length, with a warning, and the frames after it
// follow the raster again. (The execution history is recorded, as a debugger has it,
// so that every step is looked at: a quiet stretch runs to the raster's wrap.)
TEST(NextSavestate, AFrameClockAheadOfItsRasterEndsAtTwiceTheFrame) {
    auto a = busy();
    const uint32_t frame_t = a->ula.timing.frame_tstates();
    ASSERT_FALSE(a->frame_started);
    ASSERT_LT(a->ula.vc, 2) << "just past the wrap";
    a->frame_started = true;
    a->frame_clock = frame_t + 1000;
    const Bytes file = save(*a);

    auto b = bare();
    (void)b->set_audio_rate(44'100);
    b->set_history_enabled(true);
    ASSERT_TRUE(b->load_state(file));
    ASSERT_TRUE(b->frame_started);
    ASSERT_EQ(b->frame_clock, frame_t + 1000);
    const uint32_t frames = b->frame_count();
    {
        logging::CaptureSink log;
        b->run_frame_hooked();
        const std::vector<std::string> warnings = log.messages(logging::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u);
        unsigned frame = 0, reached = 0;
        ASSERT_EQ(std::sscanf(warnings[0].c_str(), "frame %u ran to %u T-states without its end; ended there", &frame,
                              &reached), 2)
            << warnings[0];
        EXPECT_EQ(frame, frames);
        EXPECT_GE(reached, 2 * frame_t);
        EXPECT_LT(reached, 2 * frame_t + 64) << "the step that reached it was the last";
    }
    EXPECT_FALSE(b->frame_started) << "the frame is closed";
    EXPECT_EQ(b->frame_clock, 0u);
    EXPECT_EQ(b->frame_count(), frames) << "the raster has not wrapped";
    EXPECT_GT(b->ula.vc, b->ula.timing.vc_max - 8) << "it stands just short of the wrap";
    {
        logging::CaptureSink log;
        b->run_frame_hooked();
        b->run_frame_hooked();
        EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{});
    }
    EXPECT_EQ(b->frame_count(), frames + 2) << "the next two frames end at the raster's wraps";
    EXPECT_LT(b->ula.vc, 2);
}

TEST(NextSavestate, CardsInTheSlotsAfterALoad) {
    TempFolder folder;
    logging::CaptureSink log(logging::Level::Warn);
    // A card in slot 1 loaded into a machine whose slot 1 is empty has no image: it reads 0xFF.
    auto a = bare();
    ASSERT_TRUE(a->insert_sd_bytes(1, Bytes(512 * 8, 0x5A)));
    auto b = bare();
    ASSERT_TRUE(b->load_state(save(*a)));
    ASSERT_TRUE(b->spi.sd1);
    EXPECT_FALSE(b->spi.sd1->store);
    const Bytes packet = b->spi.sd1->read_sector_packet(0);
    EXPECT_EQ(std::count(packet.begin(), packet.end(), 0x5A), 0);
    EXPECT_GE(std::count(packet.begin(), packet.end(), 0xFF), 512) << packet.size();
    EXPECT_FALSE(b->spi.sd0) << "a slot the state has empty is empty";

    // The live image stays with the machine. A state of this card keeps writing to it; a
    // state of another card (another size) only writes to the overlay, with a warning.
    const auto path = folder.bytes("card.img", Bytes(512 * 64, 0));
    auto live = bare();
    ASSERT_TRUE(live->attach_sd(0, path, false));
    const Bytes same = save(*live);
    auto other = bare();
    ASSERT_TRUE(other->insert_sd_bytes(0, Bytes(512 * 4096, 0)));
    const Bytes foreign = save(*other);
    log.clear();

    ASSERT_TRUE(live->load_state(same));
    ASSERT_TRUE(live->spi.sd0 && live->spi.sd0->store);
    EXPECT_EQ(live->spi.sd0->path, path);
    EXPECT_FALSE(live->spi.sd0->read_only);
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());

    ASSERT_TRUE(live->load_state(foreign));
    ASSERT_TRUE(live->spi.sd0 && live->spi.sd0->store);
    EXPECT_EQ(live->spi.sd0->store->sectors(), 64u);
    EXPECT_TRUE(live->spi.sd0->read_only);
    ASSERT_EQ(log.messages(logging::Level::Warn).size(), 1u);
    EXPECT_NE(log.messages(logging::Level::Warn)[0].find("SD slot 0"), std::string::npos);
    EXPECT_TRUE(live->spi.sd0->write_sector(3, Bytes(512, 0x77)));
    live.reset();
    const Bytes after = platform::read_file(path).value();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t x) { return x == 0; }))
        << "nothing of the other card reached the file";
}

TEST(NextSavestate, AnotherFlashPartStartsErasedAndDetachesTheFile) {
    TempFolder folder;
    auto ks1 = bare(Board::Ks1);
    const Bytes state = save(*ks1);
    const auto path = folder.bytes("flash.img", Bytes(4096, 0x11));
    {
        logging::CaptureSink log(logging::Level::Warn);
        auto m = bare(Board::Ks3);
        ASSERT_TRUE(m->attach_flash(path, false));
        ASSERT_TRUE(m->load_state(state));
        EXPECT_EQ(m->map.nextreg.board, Board::Ks1);
        EXPECT_EQ(m->spi.flash.part, next::FlashPart::W25q128jv);
        EXPECT_EQ(m->spi.flash.image.size(), 16u << 20);
        EXPECT_EQ(m->spi.flash.image[0], 0xFF) << "erased";
        EXPECT_FALSE(m->flash_media.attached());
        EXPECT_EQ(log.messages(logging::Level::Warn),
                  std::vector<std::string>{"flash: the savestate's board has another flash part; its flash starts "
                                           "erased and the image file is detached"});
        m->spi.flash.image[0] = 0;
        next::flash_mark_dirty(m->spi.flash, 0, 1);
        m->next_frame_end(0);
    }
    EXPECT_EQ(platform::read_file(path).value(), Bytes(4096, 0x11)) << "the detached file is left alone";
    {
        logging::CaptureSink log(logging::Level::Warn);
        auto m = bare(Board::Ks3);
        ASSERT_TRUE(m->load_state(state));
        EXPECT_TRUE(log.messages(logging::Level::Warn).empty()) << "no file, no warning";
    }
    // The same part keeps the image and its file.
    auto m = bare(Board::Ks1);
    ASSERT_TRUE(m->attach_flash(path, false));
    ASSERT_TRUE(m->load_state(state));
    EXPECT_TRUE(m->flash_media.writable());
    EXPECT_EQ(m->spi.flash.image[0], 0x11);
}

// The writer's encodings at their edges, byte for byte.
TEST(NextSavestate, WriterEdgeBytes) {
    struct Case {
        const char* what;
        Board board;
        std::function<void(SpectrumNext&)> set;
        std::string path;
        Bytes bytes;
    };
    const auto none = [](SpectrumNext&) {};
    const std::vector<Case> cases = {
        {"a vu16 of 0x00FF takes two bytes", Board::Ks3, [](SpectrumNext& m) { m.copper_last_vc = 0x00FF; },
         "bus.copper_last_vc", {0xFF, 0x01}},
        {"a NextREG value of 0xFF is one byte", Board::Ks3, [](SpectrumNext& m) { m.port_ff = 0xFF; }, "bus.port_ff",
         {0xFF}},
        {"-1 zigzags to 1", Board::Ks3, [](SpectrumNext& m) { m.mouse.pending_dx = -1; }, "bus.mouse.pending_dx",
         {0x01}},
        {"an empty SD slot", Board::Ks3, none, "bus.spi.sd1", {0x00}},
        {"a KS1 with 2 MB", Board::Ks1TwoMb, none, "bus.next_regs.board", {0x00, 0x01}},
        {"a KS1 with 1 MB", Board::Ks1, none, "bus.next_regs.board", {0x00, 0x00}},
        {"a KS3", Board::Ks3, none, "bus.next_regs.board", {0x02}},
        {"no tape label", Board::Ks3, none, "tape_label", {0x00}},
        {"no tape path", Board::Ks3, none, "tape_path", {0x00}},
        {"the tape stopped", Board::Ks3, none, "tape_playing", {0x00}},
        {"no tape: no edges, nothing rendered", Board::Ks3, none, "tape",
         Bytes{0, 0, 0, 0, 0, 0, 0, 0, /* source */ 0, /* is_48k */ 0,
               /* cursor */ 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a path that is not UTF-8 keeps U+FFFD in the place of its bad byte", Board::Ks3,
         [](SpectrumNext& m) { m.tape_path = std::filesystem::path("t\xFF.tap"); }, "tape_path",
         {0x01, 0x08, 't', 0xEF, 0xBF, 0xBD, '.', 't', 'a', 'p'}},
    };
    for (const Case& c : cases) {
        auto m = bare(c.board);
        c.set(*m);
        const Layout l = layout(*m);
        const Span s = span_at(l, c.path);
        EXPECT_EQ(Bytes(l.bytes.begin() + ptrdiff_t(s.begin), l.bytes.begin() + ptrdiff_t(s.end)), c.bytes) << c.what;
    }

    // A card that wrote nothing saves an empty overlay: its last fields are the count 0,
    // the CSD and no last command.
    auto m = bare();
    ASSERT_TRUE(m->insert_sd_bytes(1, Bytes(512 * 4)));
    const Layout l = layout(*m);
    const Span s = span_at(l, "bus.spi.sd1");
    Bytes tail(l.bytes.begin() + ptrdiff_t(s.end) - 18, l.bytes.begin() + ptrdiff_t(s.end));
    EXPECT_EQ(tail[0], 0x00) << "no written sectors";
    EXPECT_TRUE(std::equal(m->spi.sd1->csd.begin(), m->spi.sd1->csd.end(), tail.begin() + 1));
    EXPECT_EQ(tail[17], 0x00) << "no command yet";
}

TEST(NextSavestate, SavingIsRepeatableAndNeverMakesWhatTheReaderRefuses) {
    auto m = busy(Board::Ks3, 4);
    const Bytes raw = save(*m);
    EXPECT_EQ(save(*m), raw) << "nothing depends on the host or the time";
    EXPECT_EQ(m->save_state(true).value(), m->save_state(true).value());
    EXPECT_EQ(raw[12], marker::spectrum_next);
    const Bytes packed = m->save_state(true).value();
    EXPECT_EQ(packed[13], kSavestateCompressed);
    EXPECT_LT(packed.size(), raw.size() / 4);
    EXPECT_EQ(savestate_decode(packed, marker::spectrum_next).value(),
              savestate_decode(raw, marker::spectrum_next).value());

    // A tape path that is not UTF-8 no longer stops a save, and the file loads.
    m->tape_path = std::filesystem::path("/tapes/b\xC3(.tzx");
    m->tape_label = "b.tzx";
    const Bytes with_tape = save(*m);
    auto b = bare();
    ASSERT_TRUE(b->load_state(with_tape));
    EXPECT_EQ(b->tape_path->native(), "/tapes/b\xEF\xBF\xBD(.tzx");
    EXPECT_EQ(b->tape_label, "b.tzx");

    // A value the reader would refuse fails the save, which then produces nothing.
    m->ay.ay_select = 3;
    const auto refused = m->save_state(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "savestate not written: the machine's state cannot be restored (savestate refused: ay_select is 3, "
              "above 2)");
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
