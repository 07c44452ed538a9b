// Building the configured classic model: ROMs from the folder, start-up tape, input settings.
#include "machines/build.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_dir.hpp"
#include "base/testdata.hpp"
#include "machines/spectrum16k.hpp"

namespace korvale::machines {
namespace {

// Builds a 16K machine from a set of options and checks that the tape, the joystick settings and
// the defaults reached it. The same options object is then pointed at a folder with a bad ROM, so
// the later refusals depend on what the earlier steps left in it.
TEST(BuildMachine, ClassicModelFromTheRomFolder) {
    KORVALE_REQUIRE_TESTDATA(data);
    testing::TempDir dir("build-machine");
    // One TAP block: length 3, flag 0xFF, one data byte, checksum.
    const char tap[] = {3, 0, char(0xFF), 0x12, char(0xED)};
    // The file is five bytes: a two-byte length and the three bytes it counts, the last being the
    // XOR of the others, 0xFF ^ 0x12 = 0xED.
    std::ofstream(dir.path() / "t.tap", std::ios::binary).write(tap, sizeof tap);

    ClassicBuildOptions o;
    o.kind = MachineKind::Spectrum16K;
    o.rom_folder = data / "roms";
    o.tape = dir.path() / "t.tap";
    o.kempston = true;
    o.joystick = "cursor";
    auto built = build_machine(o);
    ASSERT_TRUE(built) << built.error().to_string();
    // A cast to a reference throws when the machine is of another class, so a wrong model ends the
    // test here.
    auto& m = dynamic_cast<Spectrum16K&>(*built->machine);
    EXPECT_EQ(m.kind(), MachineKind::Spectrum16K);
    EXPECT_EQ(m.queued_tape_blocks(), 1u);
    EXPECT_TRUE(m.kempston);
    EXPECT_EQ(m.joystick_interface, 3);
    EXPECT_EQ(m.audio_rate, 44'100u);

    // Kempston has a flag of its own in the options, so its name gives 0, as an empty name does.
    for (const char* name : {"sinclair1", "sinclair2", "cursor", "kempston", ""})
        EXPECT_EQ(joystick_interface_number(name), std::string_view(name) == "sinclair1"   ? 1
                                                   : std::string_view(name) == "sinclair2" ? 2
                                                   : std::string_view(name) == "cursor"    ? 3
                                                                                           : 0);

    std::ofstream(dir.path() / "48.rom", std::ios::binary) << std::string(100, 'x');
    o.rom_folder = dir.path();
    // Without a tape, the ROM is what the build has left to refuse.
    o.tape.reset();
    auto short_rom = build_machine(o);
    ASSERT_FALSE(short_rom);
    EXPECT_EQ(short_rom.error().root_cause().message(), "ROM must be exactly 16384 bytes, got 100");
    o.kind = MachineKind::Spectrum128K;
    EXPECT_FALSE(build_machine(o));  // no 128-0.rom there
}

}  // namespace
}  // namespace korvale::machines
