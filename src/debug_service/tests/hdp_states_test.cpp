// savestate, loadstate and loadsnapshot on a real 48K and on the fake.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "debug_service/hdp/states.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::debug_service::hdp {
namespace {

using test_support::TempFolder;
using testing::HdpMachineRig;
using testing::HdpRig;

// Checks that machine states and snapshots survive the trip through a file, and that a refused
// file or a failed save changes neither the machine nor what is on disk. The real 48K serves where
// registers and memory have to be compared; the fake serves where its call log and step count are
// enough. Raw bytes are read and written by two small helpers, so a test can cut a state short,
// build a snapshot or compare a file before and after. Files are made in a temporary folder
// belonging to the test.
std::vector<uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next line opens it.
void spit(const std::filesystem::path& p, std::span<const uint8_t> bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(HdpStates, SaveStepLoadRestoresARealMachine) {
    KORVALE_REQUIRE_48K_ROM(boot);
    auto made = testing::hdp_rig_48k(boot.path);
    ASSERT_TRUE(made);
    HdpMachineRig& rig = *made;
    TempFolder t("hdp-states");
    for (int i = 0; i < 3; ++i) rig.machine->run_frame_hooked();
    rig.line("mem write 8000 11 22");
    const std::string state = (t / "s.state").string();
    const machines::RegisterSnapshot saved_regs = rig.machine->registers();

    ASSERT_EQ(rig.line("savestate " + state), HdpReply::ok("saved " + state));
    // Registers and memory are both moved away from the saved state, so the load has to restore
    // both. The ASSERT_NE below confirms that the registers really differ.
    for (int i = 0; i < 20; ++i) rig.machine->step();
    rig.line("mem write 8000 33 44");
    ASSERT_NE(rig.machine->registers(), saved_regs);
    EXPECT_EQ(rig.line("loadstate " + state), HdpReply::ok("loaded " + state));
    EXPECT_EQ(rig.machine->registers(), saved_regs);
    EXPECT_EQ(rig.line("mem 8000 2").text, "8000  11 22\n");
    EXPECT_FALSE(rig.session.paused);  // loading a state neither pauses nor resumes

    // A savestate cut short is refused and the machine stays exactly as it was.
    const std::vector<uint8_t> whole = slurp(state);
    spit(t / "cut.state", std::span(whole).first(whole.size() / 2));
    // The machine must differ from the file again: 8000 now holds 55 where the saved state has 11,
    // so even a partly applied load would show.
    rig.line("mem write 8000 55");
    for (int i = 0; i < 7; ++i) rig.machine->step();
    const machines::RegisterSnapshot before = rig.machine->registers();
    // 4000 plus C000 bytes reaches the top of the address space, so this covers all RAM the
    // processor sees.
    const std::vector<uint8_t> ram_before = rig.machine->read_memory(0x4000, 0xC000);
    const HdpReply refused = rig.line("loadstate " + (t / "cut.state").string());
    EXPECT_EQ(refused.outcome, HdpOutcome::Failed);
    EXPECT_TRUE(refused.text.starts_with("error: ")) << refused.text;
    EXPECT_EQ(rig.machine->registers(), before);
    EXPECT_EQ(rig.machine->read_memory(0x4000, 0xC000), ram_before);
}

TEST(HdpStates, LoadRefusesWhatItMustNotRead) {
    HdpRig rig;
    TempFolder t("hdp-states");
    const std::string fifo = (t / "pipe").string();
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // load that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream big(t / "big.state", std::ios::binary);
        // Seeking to the limit and writing one byte makes the file one byte too long, 67108864 + 1
        // = 67108865, without writing the 64 MiB before it. The enclosing block closes the stream,
        // so the size is final when the cases run.
        big.seekp(std::streamoff(kClientFileLimit));
        big.put('\0');
    }
    const std::string big = (t / "big.state").string();
    const std::string missing = (t / "missing.state").string();
    struct Case { std::string line; HdpReply reply; };
    // The file type has to be checked as well as the size, since reading /dev/zero meets no end of
    // file.
    const Case cases[] = {
        {"loadstate " + missing, HdpReply::failed("error: " + missing + ": No such file or directory")},
        {"loadstate /dev/zero", HdpReply::failed("error: /dev/zero is a character device, not a regular file")},
        {"loadstate " + fifo, HdpReply::failed("error: " + fifo + " is a FIFO, not a regular file")},
        {"loadstate " + t.path().string(), HdpReply::failed("error: " + t.path().string() + ": Is a directory")},
        {"loadstate " + big, HdpReply::failed("error: " + big + " is larger than 64 MiB (67108865 bytes)")},
        {"LOADSNAP /dev/zero", HdpReply::failed("error: /dev/zero is a character device, not a regular file")},
        {"loadsnapshot " + fifo, HdpReply::failed("error: " + fifo + " is a FIFO, not a regular file")},
        {"loadstate", HdpReply::usage("usage: loadstate <file>")},
        {"savestate", HdpReply::usage("usage: savestate <file>")},
        {"loadsnapshot", HdpReply::usage("usage: loadsnapshot <file.sna|snx|z80|nex>")},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.line(c.line), c.reply) << c.line;
    // None of these lines got as far as the machine: the file is judged first.
    EXPECT_TRUE(rig.machine.calls.empty());

    // What the machine itself refuses keeps its own prefix, and nothing pauses.
    EXPECT_EQ(rig.line("loadsnapshot game.foo"), HdpReply::failed("load error: cannot load game.foo"));
    // An ordinary small file passes the file checks, so here the machine does the refusing: the
    // fake's states are four bytes long, not three.
    spit(t / "odd.state", std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(rig.line("loadstate " + (t / "odd.state").string()),
              HdpReply::failed("error: " + (t / "odd.state").string() + ": not a savestate of this machine"));
    EXPECT_FALSE(rig.session.paused);
}

TEST(HdpStates, ASaveThatFailsLeavesThePreviousFileWhole) {
    HdpRig rig;
    TempFolder t("hdp-states");
    // The step count is all that the fake saves, so 7 marks the contents of the first file.
    rig.machine.steps = 7;
    // The quotes keep a path with a space in one piece, and the reply gives it without them.
    const std::string quoted = "savestate \"" + (t / "my save.kvst").string() + "\"";
    EXPECT_EQ(rig.line(quoted).text, "saved " + (t / "my save.kvst").string());
    const std::vector<uint8_t> good = slurp(t / "my save.kvst");
    ASSERT_EQ(good.size(), 4u);

    // With a different count, a file overwritten by the failing save would no longer equal the
    // good one.
    rig.machine.steps = 9;
    rig.machine.fail_save = true;
    EXPECT_EQ(rig.line(quoted), HdpReply::failed("error: savestate refused"));
    rig.machine.fail_save = false;
    // A folder in the way is refused, not renamed over; nothing is left beside it.
    std::filesystem::create_directory(t / "folder");
    EXPECT_TRUE(rig.line("savestate " + (t / "folder").string()).text.starts_with("error: "));
    EXPECT_EQ(slurp(t / "my save.kvst"), good);
    EXPECT_EQ(t.entries(), (std::vector<std::string>{"folder", "my save.kvst"}));
    const std::string nowhere = (t / "no" / "such" / "folder.kvst").string();
    EXPECT_TRUE(rig.line("savestate " + nowhere).text.starts_with("error: " + nowhere + ": "))
        << "the reply names the file";

    EXPECT_EQ(rig.line("loadstate \"" + (t / "my save.kvst").string() + "\"").text,
              "loaded " + (t / "my save.kvst").string());
    // Getting 7 back and not 9 confirms that the file still holds the first save.
    EXPECT_EQ(rig.machine.steps, 7u);
}

// A path a client names reaches the file it names and no other: a symbolic link at its
// end is refused by every verb that reads or writes a file, and the file the link
// points at is neither read nor changed.
TEST(HdpStates, AClientPathIsNotFollowedThroughALinkAtItsEnd) {
    HdpRig rig;
    TempFolder t("hdp-states");
    const auto secret = t.file("secret", "root only");
    const std::string link = (t / "link").string();
    std::filesystem::create_symlink(secret, link);
    const std::string refused = link + ": is a symbolic link, which is not followed";
    // The sld line is refused for the same reason but keeps its own prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"savestate " + link, "error: " + refused},
        {"loadstate " + link, "error: " + refused},
        {"loadsnapshot " + link, "error: " + refused},
        {"screenshot " + link, "error: " + refused},
        {"sld " + link, "sld error: " + refused},
    };
    for (const auto& [line, reply] : cases) EXPECT_EQ(rig.line(line), HdpReply::failed(reply)) << line;
    EXPECT_TRUE(rig.machine.calls.empty());
    EXPECT_EQ(test_support::read_text(secret), "root only");
    // A save that renamed a finished file over this path would have replaced the link itself,
    // leaving the target untouched, so the link has to be checked separately.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(t.entries(), (std::vector<std::string>{"link", "secret"}));
}

TEST(HdpStates, LoadSnapshotPausesAndArms) {
    {
        HdpRig fake;
        // The fake reports this address as its program counter after a load, and the reply repeats
        // it.
        fake.machine.program_pc = 0x8000;
        fake.machine.armed = false;
        EXPECT_EQ(fake.line("loadsnapshot game.nex").text, "loaded game.nex; paused pc=8000");
        EXPECT_TRUE(fake.machine.armed);
        EXPECT_TRUE(fake.session.paused);
        EXPECT_EQ(fake.session.stop_reason, "pause");
    }
    KORVALE_REQUIRE_48K_ROM(boot);
    auto made = testing::hdp_rig_48k(boot.path);
    ASSERT_TRUE(made);
    HdpMachineRig& rig = *made;
    TempFolder t("hdp-states");
    // A 48K SNA: 27 header bytes, then RAM from 4000; the program counter is popped
    // from the stack at SP = 8000.
    std::vector<uint8_t> sna(27 + 49152, 0);
    // Header bytes 23 and 24 hold the stack pointer, low byte first: 00 80 is 8000.
    sna[23] = 0x00, sna[24] = 0x80;
    // RAM begins at 4000, so address 8000 lies 4000 hex bytes past the header. The bytes 34 12
    // there are popped as 1234.
    sna[27 + 0x4000] = 0x34, sna[27 + 0x4001] = 0x12;
    spit(t / "Game.SNA", sna);
    const std::string path = (t / "Game.SNA").string();
    // The file name's upper-case extension is accepted, as is the command in capitals.
    EXPECT_EQ(rig.line("LOADSNAP " + path), HdpReply::ok("loaded " + path + "; paused pc=1234"));
    EXPECT_TRUE(rig.session.paused);
    EXPECT_EQ(rig.session.stop_reason, "pause");
    // Popping the program counter moved the stack pointer up by two, from 8000 to 8002. The first
    // 15 characters cover just these two fields.
    EXPECT_EQ(rig.line("state").text.substr(0, 15), "pc=1234 sp=8002");
}

}  // namespace
}  // namespace korvale::debug_service::hdp
