/*
 * Builds machines from ROM, tape, SD card and flash files laid out in a temporary folder, then
 * applies run options to the built machines. A build is judged either by its exact error text or
 * by the machine it returns together with the log it wrote. The option tests need a successful
 * build first, because apply_run_options works on an existing machine. A capture sink is created,
 * or cleared, just before the call whose messages are compared, so that messages of earlier steps
 * do not mix in.
 */
#include "frontend/build_machine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/log.hpp"
#include "frontend/run_options.hpp"
#include "machines/capabilities.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;

MachineInputs inputs(MachineKind kind, const std::filesystem::path& roms) {
    MachineInputs in;
    in.kind = kind;
    in.roms_dir = roms;
    return in;
}

// Folds both outcomes into one string. An unexpected success compares as "built" and shows up in
// the failure text, and error() is not read from a result that holds a machine.
std::string build_error(const MachineInputs& in) {
    auto r = build_machine(in);
    return r ? std::string("built") : r.error().to_string();
}

TEST(BuildMachine, RefusesMissingAndMisSizedRoms) {
    const test_support::ScopedEnv no_system_roms("KORVALE_SYSTEM_ROMS", "");  // no free ROM stands in
    TempFolder roms;
    const std::string dir = roms.path().string();
    EXPECT_EQ(build_error(inputs(MachineKind::Spectrum16K, roms.path())),
              "failed to read ROM: " + dir + "/48.rom: No such file or directory");
    // One byte under and, further down, one byte over 16384: the size has to match exactly, not
    // merely reach a minimum. The 16K and 48K models are used in turn because both read 48.rom.
    roms.sized_file("48.rom", 16383);
    EXPECT_EQ(build_error(inputs(MachineKind::Spectrum16K, roms.path())), "ROM " + dir + "/48.rom must be exactly 16384 bytes, got 16383");
    roms.sized_file("48.rom", 16385);
    EXPECT_EQ(build_error(inputs(MachineKind::Spectrum48K, roms.path())), "ROM " + dir + "/48.rom must be exactly 16384 bytes, got 16385");

    // With the first ROM in place the error has to name the second. This check compares message(),
    // which ends at the path, while the to_string() text of the first check goes on with the
    // system's reason.
    roms.sized_file("128-0.rom", 16384);
    EXPECT_EQ(build_machine(inputs(MachineKind::Spectrum128K, roms.path())).error().message(),
              "failed to read ROM: " + dir + "/128-1.rom");

    // The gap is in the middle of the set, so the error has to name the file that is really
    // absent, plus3-2.rom, and not simply the first or the last of the four.
    roms.sized_file("plus3-0.rom", 16384);
    roms.sized_file("plus3-1.rom", 16384);
    roms.sized_file("plus3-3.rom", 16384);
    // The +2A and the +3 read the same four files, so their errors differ only in the model name
    // put in front of this shared tail.
    const std::string lacks2 = "plus3-0.rom through plus3-3.rom\nfailed to read ROM: " + dir + "/plus3-2.rom";
    EXPECT_EQ(build_error(inputs(MachineKind::SpectrumPlus3, roms.path())), "Spectrum +3 requires four ROM files: " + lacks2);
    EXPECT_EQ(build_error(inputs(MachineKind::SpectrumPlus2A, roms.path())),
              "Spectrum +2A requires four ROM files: " + lacks2);
}

TEST(BuildMachine, PagedModelsBuildFromTheirRomSets) {
    TempFolder roms;
    // One folder serves three models: the 128K takes the two 128 files, and the +2A and +3 share
    // the four plus3 files.
    for (const char* name : {"128-0.rom", "128-1.rom", "plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"})
        roms.sized_file(name, 16384);
    auto built128 = build_machine(inputs(MachineKind::Spectrum128K, roms.path()));
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(built128) << built128.error().message();
    EXPECT_EQ(built128->machine->kind(), MachineKind::Spectrum128K);
    for (MachineKind kind : {MachineKind::SpectrumPlus2A, MachineKind::SpectrumPlus3}) {
        auto built = build_machine(inputs(kind, roms.path()));
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(built->machine->kind(), kind);
    }
}

TEST(BuildMachine, TheNextNeedsItsBootRomAndAttachesItsMedia) {
    TempFolder roms;
    const std::string missing = build_error(inputs(MachineKind::SpectrumNext, roms.path()));
    // Only the start of the text is fixed here: the reason and the full path of the boot ROM on
    // the next line. Whatever follows the path may change freely.
    EXPECT_TRUE(missing.starts_with("could not load the ZX Spectrum Next boot ROM from\n" +
                                    (roms.path() / "tbblue_loader.rom").string()))
        << missing;
    roms.sized_file("tbblue_loader.rom", 8192);
    MachineInputs in = inputs(MachineKind::SpectrumNext, roms.path());
    in.board.model = Board::Model::Ks1;
    // Nothing creates game.tap. A tape that cannot be read does not end the build: the machine is
    // still returned and the failure appears as a single Error message.
    in.tape = roms / "game.tap";
    logging::CaptureSink log;
    auto built = build_machine(in);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->machine->kind(), MachineKind::SpectrumNext);
    EXPECT_EQ(built->machine->frame_size(), (machines::FrameSize{640, 256}));
    EXPECT_EQ(log.messages(logging::Level::Error),
              std::vector<std::string>{"failed to load tape " + (roms / "game.tap").string() +
                                       ": failed to read tape: " + (roms / "game.tap").string() +
                                       ": No such file or directory"});
    // Without this the builds below would report the unreadable tape again.
    in.tape.reset();

    // Only slot 1 given: slot 1 is attached and slot 0 stays empty.
    const auto card = roms.sized_file("card.img", 512 * 64);
    in.sd1 = card;
    in.sd1_read_only = true;
    // The sink still holds the messages of the first build. Clearing it leaves just those of the
    // build with the card.
    log.clear();
    auto with_card = build_machine(in);
    ASSERT_TRUE(with_card) << with_card.error().to_string();
    const auto status = machines::media_status_json(*with_card->machine);
    EXPECT_TRUE(status["slots"][0].is_null());
    EXPECT_EQ(status["slots"][1]["path"], card.string());
    EXPECT_EQ(status["slots"][1]["read_only"], true);
    const auto info = log.messages(logging::Level::Info);
    // Searched for rather than compared as a whole list, since the build may write other Info
    // messages around this one.
    EXPECT_NE(std::find(info.begin(), info.end(), "attached SD slot 1 (read-only): " + card.string()), info.end());
    // Destroys the machine that has card.img attached before the next build is given the same file
    // for slot 0.
    with_card.value().machine.reset();

    // Slot 0 attaches first, but a slot-1 image that cannot be opened ends the build.
    in.sd0 = card;
    in.sd1 = roms / "absent.img";
    // An unexpected success would give "built", which does not contain the file name either, so
    // this one search covers both ways of going wrong.
    const std::string absent = build_error(in);
    EXPECT_NE(absent.find("absent.img"), std::string::npos) << absent;

    // The flash image is read into the chip; one larger than the chip is refused.
    in.sd0.reset(), in.sd1.reset();
    in.flash = roms.sized_file("flash.img", 1000);
    log.clear();
    ASSERT_TRUE(build_machine(in));
    // back() requires the flash message to be the last Info message of the build, with the size
    // taken from the 1000-byte file.
    EXPECT_EQ(log.messages(logging::Level::Info).back(), "flash: " + in.flash->string() + " (1000 bytes, writable)");
    // 16u << 20 is 16777216, the capacity of the chip. One byte more gives 16777217, the smallest
    // size that has to be refused.
    in.flash = roms.sized_file("big.img", (16u << 20) + 1);
    EXPECT_EQ(build_error(in), in.flash->string() + ": flash image is 16777217 bytes; the flash holds 16777216");
}

TEST(BuildMachine, ClassicModelsBootTheFortyEightKRomAndIgnoreCards) {
    TempFolder roms;
    roms.sized_file("48.rom", 16384);
    for (MachineKind kind : {MachineKind::Spectrum16K, MachineKind::Spectrum48K}) {
        // A new sink for each model, so the exact message lists below hold the output of one
        // build.
        logging::CaptureSink log;
        MachineInputs in = inputs(kind, roms.path());
        // card.img is not created. The build succeeds all the same, because a model without SD
        // slots leaves the path alone and only notes at Debug level that no card was attached.
        in.sd1 = roms / "card.img";
        in.board.model = Board::Model::Ks1;
        in.tape = roms / "absent.tap";
        auto built = build_machine(in);
        ASSERT_TRUE(built) << built.error().to_string();
        EXPECT_EQ(built->machine->kind(), kind);
        EXPECT_EQ(built->sample_rate, DEFAULT_SAMPLE_RATE);
        EXPECT_EQ(log.messages(logging::Level::Debug),
                  std::vector<std::string>{fmt::format("sd: no card attached — {} has no SD slots",
                                                       machine_variant_name(kind))});
        const auto errors = log.messages(logging::Level::Error);
        // An assertion that ends the test, because errors[0] below must not be read from an empty
        // list.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("failed to load tape " + (roms / "absent.tap").string() + ": "))
            << errors[0];
    }
}

TEST(RunOptions, NextOnlyOptionsWarnOnAClassicModel) {
    TempFolder roms;
    roms.sized_file("48.rom", 16384);
    auto built = build_machine(inputs(MachineKind::Spectrum16K, roms.path()));
    ASSERT_TRUE(built);
    Args args;
    // Five options are set but only two warnings are expected. As the whole list is compared, the
    // ESP endpoint, the memory-wait option and the speed limit have to pass without a warning on a
    // classic model.
    args.pc_trace = roms / "trace.txt";
    args.esxdos_trace = true;
    args.esp = EspEndpointKind::Bridge;
    args.no_mem_wait = true;
    args.max_speed = 3;
    logging::CaptureSink log;
    ASSERT_TRUE(apply_run_options(*built->machine, args, DEFAULT_SAMPLE_RATE));
    EXPECT_EQ(log.messages(logging::Level::Warn),
              (std::vector<std::string>{
                  "--pc-trace is only available on the Next; " + args.pc_trace->string() + " will not be written",
                  "--esxdos-trace is only available on the Next; nothing will be traced"}));
    // The warning says that the file will not be written. This confirms that it was not even
    // created empty.
    EXPECT_FALSE(std::filesystem::exists(*args.pc_trace));

    // Neither a bridge nor a loopback is made for a model with no ESP UART, and nothing is said.
    log.clear();
    args = Args{};
    args.esp = EspEndpointKind::Loopback;
    ASSERT_TRUE(apply_run_options(*built->machine, args, DEFAULT_SAMPLE_RATE));
    EXPECT_TRUE(log.messages().empty());
}

TEST(RunOptions, TheNextTakesTheLoopbackEndpoint) {
    TempFolder roms;
    roms.sized_file("tbblue_loader.rom", 8192);
    auto built = build_machine(inputs(MachineKind::SpectrumNext, roms.path()));
    ASSERT_TRUE(built);
    Args args;
    args.esp = EspEndpointKind::Loopback;
    logging::CaptureSink log;
    ASSERT_TRUE(apply_run_options(*built->machine, args, DEFAULT_SAMPLE_RATE));
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());

    // What the guest sends through the ESP UART comes back.
    machines::Machine& m = *built->machine;
    // Writing port 0x133B sends a byte, and bit 0 read from the same port tells that one has
    // arrived. The byte needs emulated time to come back, so the loop steps the machine until the
    // bit is set. The limit of 2000 steps turns a lost byte into a failed test instead of an
    // endless loop.
    m.write_port(0x133B, 0x3C);
    for (int i = 0; i < 2000 && !(m.read_port(0x133B) & 1); ++i) m.step();
    EXPECT_EQ(m.read_port(0x143B), 0x3C);
    // The echoed byte counts as received, not as sent, so the counter stays at 1.
    EXPECT_EQ(m.serial_status()->tx_bytes, 1u);
}

TEST(RunOptions, TheNextTracesTheEsxdosCallsOfItsBootRom) {
    // DI; LD SP,0xC000; JR 0x0014, with an esxDOS stand-in at 0x0008 that returns past
    // the call number with carry clear, an F_OPEN of GAME.NEX at 0x0014 and its name at 0x0020.
    std::vector<uint8_t> rom(8192, 0x00);
    // Each part is an offset and the bytes placed there; the rest of the ROM stays zero. A part
    // must end before the next one starts, or the later copy overwrites it: six bytes from 0x0000
    // end at 0x0005, five from 0x0008 at 0x000C, and seven from 0x0014 at 0x001A.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> parts = {
        {0x0000, {0xF3, 0x31, 0x00, 0xC0, 0x18, 0x0E}},
        {0x0008, {0xE3, 0x23, 0xE3, 0xB7, 0xC9}},
        {0x0014, {0x21, 0x20, 0x00, 0xCF, 0x9A, 0x18, 0xFE}},
        {0x0020, {'G', 'A', 'M', 'E', '.', 'N', 'E', 'X', 0x00}},
    };
    for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), rom.begin() + ptrdiff_t(at));
    TempFolder roms;
    roms.bytes("tbblue_loader.rom", rom);
    auto built = build_machine(inputs(MachineKind::SpectrumNext, roms.path()));
    ASSERT_TRUE(built);
    Args args;
    args.esxdos_trace = true;
    logging::CaptureSink log(logging::Level::Info);
    ASSERT_TRUE(apply_run_options(*built->machine, args, DEFAULT_SAMPLE_RATE));
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
    const std::vector<std::string> told = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(told.begin(), told.end(), "esxdos-trace: on"), told.end());
    // Drops the messages written while the options were applied, so that what follows comes from
    // the frame alone.
    log.clear();
    built->machine->run_frame_hooked();
    std::vector<std::string> lines;
    for (const logging::Record& r : log.records())
        if (r.target == "machines::spectrum_next::instruction_hooks") lines.push_back(r.message);
    // One esxDOS call gives two lines, "->" when it is made and "<-" when it returns. Messages
    // from other log targets were filtered out above.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[esxdos] f0     9A:F_OPEN       -> A=FF ")) << lines[0];
    // HL holds 0020, the address where the ROM keeps the file name, and the trace has to follow it
    // to print GAME.NEX.
    EXPECT_NE(lines[0].find(" HL=0020 IX="), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" \"GAME.NEX\"")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[esxdos] f0     9A:F_OPEN       <- ok  A=FF ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" \"GAME.NEX\"]")) << lines[1];
}

}  // namespace
}  // namespace korvale::frontend
