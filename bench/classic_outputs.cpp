// bench-deps: korvale::machines
// Fingerprints of everything the classic models produce, for comparing two builds: a
// change made for speed must leave every line of this output as it was.
//
// For each model: a program that writes the AY's registers, the border and the
// attributes many times a frame (so mid-frame changes and every AY feature run), then
// LD-BYTES loading a block from tape in real time and through the loader trap. Each
// line gives the hashes of the pictures and the mixed sound of a stretch of frames; the
// end of each run adds the savestate, the registers and the loaded bytes.
// Usage: classic_outputs [ROM folder] > out.txt, then diff against another build's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvale;

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    }
    void add_floats(std::span<const float> f) {
        add({reinterpret_cast<const uint8_t*>(f.data()), f.size() * sizeof(float)});
    }
};

// At 0x6000 (RAM on every model), interrupts off: AY register (counter & 15, below 14) gets h ^ l, the
// border, MIC and EAR h ^ l, the attribute at 0x5800 + (hl & 0x2FF) gets l, then a short wait.
constexpr uint8_t kNoiseProgram[] = {
    0xF3,                    // di: the ROMs' own work stays out of it
    0x21, 0x00, 0x00,        // ld hl,0
    0x23,                    // loop: inc hl
    0x7D, 0xE6, 0x0F,        // ld a,l / and 15
    0xFE, 0x0E, 0x30, 0xF8,  // cp 14 / jr nc,loop
    0x01, 0xFD, 0xFF,        // ld bc,0xFFFD
    0xED, 0x79,              // out (c),a
    0x7C, 0xAD,              // ld a,h / xor l
    0x06, 0xBF, 0xED, 0x79,  // ld b,0xBF / out (c),a
    0xE6, 0x1F, 0xD3, 0xFE,  // and 0x1F / out (0xFE),a: border, MIC and EAR
    0x7C, 0xE6, 0x03, 0xF6, 0x58, 0x57, 0x5D, 0x7D, 0x12,  // ld (0x5800 + (hl & 0x2FF)),l
    0x7D, 0xE6, 0x3F, 0x3C, 0x47, 0x10, 0xFE,              // ld b,(l & 63) + 1 / djnz $
    0x18, 0xD7,              // jr loop
};

// At 0x6000: the 48 BASIC ROM paged in (ports the 48K ignores), then LD-BYTES of 300
// bytes with flag 0xFF to 0x6800; the flags it returns are pushed, then a loop.
constexpr uint8_t kLoadProgram[] = {
    0x3E, 0x04, 0x01, 0xFD, 0x1F, 0xED, 0x79,  // ld a,4 / ld bc,0x1FFD / out (c),a
    0x3E, 0x10, 0x01, 0xFD, 0x7F, 0xED, 0x79,  // ld a,0x10 / ld bc,0x7FFD / out (c),a
    0x31, 0x00, 0x62,                          // ld sp,0x6200
    0xDD, 0x21, 0x00, 0x68,                    // ld ix,0x6800
    0x11, 0x2C, 0x01,                          // ld de,300
    0x3E, 0xFF, 0x37,                          // ld a,0xFF / scf
    0xCD, 0x56, 0x05,                          // call 0x0556
    0xF5, 0x18, 0xFE,                          // push af / jr $
};

void print_state(const char* label, machines::Machine& m) {
    Fnv state, regs;
    if (auto s = m.save_state(false)) {
        state.add(*s);
        // KORVALE_OUTPUTS_KEEP=folder keeps each savestate there, to find what differs.
        if (const char* keep = std::getenv("KORVALE_OUTPUTS_KEEP"))
            if (FILE* f = std::fopen((fs::path(keep) / (std::string(label) + ".kvst")).c_str(), "wb")) {
                std::fwrite(s->data(), 1, s->size(), f);
                std::fclose(f);
            }
    }
    else std::printf("%s: save failed: %s\n", label, s.error().to_string().c_str());
    const machines::RegisterSnapshot r = m.registers();
    regs.add({reinterpret_cast<const uint8_t*>(&r), sizeof r});
    std::printf("%s: savestate %016llx registers %016llx pc %04x\n", label, (unsigned long long)state.h,
                (unsigned long long)regs.h, m.pc());
}

// Runs `frames` frames, one line of picture and sound hashes every 50.
void run_frames(const char* label, machines::Machine& m, spectrum::SampleConsumer& consumer, long frames) {
    Fnv video, audio;
    std::vector<float> drain(4096);
    for (long i = 1; i <= frames; ++i) {
        m.run_frame_hooked();
        video.add(m.framebuffer());
        while (size_t n = consumer.pop(drain)) audio.add_floats({drain.data(), n});
        if (i % 50 == 0 || i == frames)
            std::printf("%s: frame %4ld picture %016llx sound %016llx\n", label, i, (unsigned long long)video.h,
                        (unsigned long long)audio.h);
    }
}

std::vector<uint8_t> tape_block() {
    std::vector<uint8_t> tap = {0x2E, 0x01, 0xFF};  // 302 bytes: flag, 300 data, checksum
    uint8_t check = 0xFF;
    for (int i = 0; i < 300; ++i) {
        const uint8_t b = uint8_t(i * 37 + (i >> 3));
        tap.push_back(b);
        check ^= b;
    }
    tap.push_back(check);
    return tap;
}

template <class Make>
int scenarios(const char* name, Make&& make, const fs::path& scratch) {
    const std::string n(name);
    {
        auto made = make();
        if (!made) {
            std::fprintf(stderr, "%s: %s\n", name, made.error().to_string().c_str());
            return 1;
        }
        machines::Machine& m = **made;
        auto consumer = m.set_audio_rate(44'100);
        run_frames((n + " boot").c_str(), m, consumer, 150);
        m.write_memory(0x6000, kNoiseProgram);
        m.set_register(0, 0x6000);
        run_frames((n + " noise").c_str(), m, consumer, 400);
        print_state((n + " noise").c_str(), m);
    }
    const fs::path tap = scratch / "block.tap";
    const std::vector<uint8_t> block = tape_block();
    if (FILE* f = std::fopen(tap.c_str(), "wb")) {
        std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    for (const machines::TapeMode mode : {machines::TapeMode::Edge, machines::TapeMode::Trap}) {
        const std::string label = n + (mode == machines::TapeMode::Edge ? " tape edges" : " tape trap");
        auto made = make();
        if (!made) return 1;
        machines::Machine& m = **made;
        auto consumer = m.set_audio_rate(48'000);
        run_frames((label + " boot").c_str(), m, consumer, 150);
        if (Status s = m.insert_tape(tap); !s) {
            std::fprintf(stderr, "%s: %s\n", label.c_str(), s.error().to_string().c_str());
            return 1;
        }
        m.set_tape_mode(mode);
        m.set_tape_playing(true);
        m.write_memory(0x6000, kLoadProgram);
        m.set_register(0, 0x6000);
        run_frames(label.c_str(), m, consumer, mode == machines::TapeMode::Edge ? 400 : 20);
        Fnv loaded;
        loaded.add(m.read_memory(0x6800, 300));
        std::printf("%s: loaded %016llx flags %02x\n", label.c_str(), (unsigned long long)loaded.h,
                    m.read_memory(0x61FE, 1)[0]);
        print_state(label.c_str(), m);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path roms = argc > 1 ? fs::path(argv[1]) : fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata" / "roms";
    // One fixed folder: the savestates keep the tape's path, which must not vary by run.
    const fs::path scratch = fs::temp_directory_path() / "korvale-outputs";
    fs::create_directories(scratch);
    using namespace korvale::machines;
    const fs::path rom48 = roms / "48.rom";
    int rc = scenarios("16K", [&] { return Spectrum16K::from_rom_file(rom48); }, scratch);
    if (!rc) rc = scenarios("48K", [&] { return Spectrum48K::from_rom_file(rom48); }, scratch);
    if (!rc) rc = scenarios("128K", [&] { return Spectrum128K::from_rom_folder(roms); }, scratch);
    if (!rc) rc = scenarios("+2A", [&] { return SpectrumPlus2A::from_rom_folder(roms, false); }, scratch);
    if (!rc) rc = scenarios("+3", [&] { return SpectrumPlus2A::from_rom_folder(roms, true); }, scratch);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return rc;
}
