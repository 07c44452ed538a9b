// Ctrl-C, kill and a closed terminal during a capture, through the built program: the
// run ends in order, with nothing half-written under any name and the disk's changes
// kept, and its status tells that it was interrupted. A disk that can no longer take
// the guest's changes ends the run the same orderly way, failed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/tests/helpers.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/tests/disk_builder.hpp"
#include "test_support/dzrp_client.hpp"
#include "test_support/testdata.hpp"

namespace korvale::cli {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempFolder;

using testing::file_bytes;

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    return out;
}

// Polls until `ready` holds, for at most `limit`.
template <class Ready>
bool wait_until(Ready ready, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> capture_args(const TempFolder& tmp, const fs::path& roms, std::vector<std::string> more) {
    std::vector<std::string> args = {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(),
                                     "--screenshot-frames", "1000000"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A +3 formatted blank disk: the format record (geometry and directory size) in the first
// sector, the rest 0xE5.
spectrum::DiskImage blank_plus3_disk() {
    spectrum::DiskImage d = spectrum::testing::plus3_disk(40, 1);
    for (auto& track : d.tracks)
        for (auto& sector : track) std::fill(sector.data.begin(), sector.data.end(), 0xE5);
    const uint8_t format_record[] = {0x00, 0x00, 0x28, 0x09, 0x02, 0x01, 0x03, 0x02, 0x2A, 0x52};
    std::copy(std::begin(format_record), std::end(format_record), d.track(0, 0)->at(0).data.begin());
    return d;
}

// The +3's ROMs in a folder of their own and a blank disk beside them, and the
// program started on both with keys that SAVE "a" to the disk from +3 BASIC.
struct Plus3Save {
    TempFolder tmp;
    fs::path roms, dir, disk, shot;
    testing::Started started;

    // The disk's directory names the file "a".
    static bool holds_the_file(const fs::path& image) {
        auto d = spectrum::parse_disk_image(file_bytes(image));
        if (!d) return false;
        const std::vector<uint8_t>& directory = d->track(1, 0)->at(0).data;
        return std::string(directory.begin() + 1, directory.begin() + 12) == "A          ";
    }

    // The keys begin `later` frames after the menu is up.
    void start(const fs::path& data, int later = 0) {
        roms = tmp.folder("roms");
        for (int i = 0; i < 4; ++i) {
            const std::string rom = "plus3-" + std::to_string(i) + ".rom";
            fs::copy_file(data / "roms" / rom, roms / rom);
        }
        dir = tmp.folder("disks");
        disk = dir / "work.dsk";
        auto bytes = spectrum::serialize_disk_image(blank_plus3_disk(), spectrum::DiskKind::Extended);
        ASSERT_TRUE(bytes);
        std::ofstream(disk, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                    std::streamsize(bytes->size()));
        // The menu's +3 BASIC, then SAVE "a" letter by letter, as the +3 editor reads it.
        std::string keys;
        for (const auto& [frame, key] : std::initializer_list<std::pair<int, const char*>>{
                 {200, "caps+6"}, {215, "enter"}, {330, "s"}, {345, "a"}, {360, "v"}, {375, "e"}, {390, "space"},
                 {405, "sym+p"}, {420, "a"}, {435, "sym+p"}, {450, "enter"}})
            keys += (keys.empty() ? "" : " ") + std::to_string(frame + later) + ":" + key;
        shot = tmp / "out.png";
        started = testing::start_program(
            capture_args(tmp, roms, {"--machine", "plus3", "--keys", keys, "--screenshot", shot.string(), disk.string()}),
            tmp, {"HOME=" + tmp.folder("home").string()});
    }
};

// +3 BASIC saves a file; once it is on the disk file, SIGINT ends the run, whose status
// says so; the disk keeps the file and no temporary file is left beside it.
TEST(Signals, InterruptedPlus3RunKeepsTheSavedFileOnItsDisk) {
    KORVALE_REQUIRE_TESTDATA(data);
    Plus3Save run;
    ASSERT_NO_FATAL_FAILURE(run.start(data));
    const fs::path &tmp = run.tmp.path(), &dir = run.dir, &disk = run.disk, &shot = run.shot;
    const testing::Started& started = run.started;
    const auto saved = [&] { return Plus3Save::holds_the_file(disk); };
    const bool on_disk = wait_until(saved, std::chrono::seconds(120));
    ::kill(started.pid, SIGINT);
    const RunResult r = testing::wait_program(started, std::chrono::seconds(60));
    ASSERT_TRUE(on_disk) << r.err;
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_NE(r.err.find("headless capture interrupted by SIGINT"), std::string::npos) << r.err;
    EXPECT_TRUE(saved());
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
    EXPECT_EQ(temporary_files(tmp), std::vector<std::string>{});
}

// The disk's file turns read-only once the program has it in the drive: the guest's
// SAVE goes through, and when the drive has been quiet a while the changed image
// cannot go back. The run ends there with status 1, naming the file and the copy of the
// changed image kept beside it, which holds the saved file; the disk's file is as it
// was, and no screenshot is written.
TEST(Plus3WriteBack, AFailedOneEndsTheRunWithStatus1AndTheChangedImageKept) {
    KORVALE_REQUIRE_TESTDATA(data);
    Plus3Save run;
    // The file turns read-only after the program says it has the disk and well before
    // the SAVE: some 1,700 frames of emulation lie between the two.
    ASSERT_NO_FATAL_FAILURE(run.start(data, 1000));
    const bool inserted = testing::wait_for_output(run.started, "inserted disk " + run.disk.string());
    const std::vector<uint8_t> before = file_bytes(run.disk);
    fs::permissions(run.disk, fs::perms(0444));
    const RunResult r = testing::wait_program(run.started, std::chrono::seconds(120));
    ASSERT_TRUE(inserted) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string head = "headless capture failed: disk: failed to write disk image back to " + run.disk.string() +
                             ": it is read-only now; the changed image is kept as ";
    const size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t end = r.err.find('\n', at);
    const fs::path kept = r.err.substr(at + head.size(), end == std::string::npos ? end : end - at - head.size());
    EXPECT_EQ(kept.parent_path(), run.dir);
    const std::string name = kept.filename().string();
    EXPECT_TRUE(name.size() == std::string("work.kept-").size() + 16 + 4 && name.starts_with("work.kept-") &&
                name.ends_with(".dsk"))
        << name;
    EXPECT_TRUE(Plus3Save::holds_the_file(kept)) << "the guest's SAVE is in the kept image";
    EXPECT_EQ(file_bytes(run.disk), before) << "the read-only file is not touched";
    EXPECT_FALSE(fs::exists(run.shot));
    EXPECT_EQ(temporary_files(run.dir), std::vector<std::string>{});
}

// A video being written when SIGTERM comes is thrown away whole; a second signal ends
// the program at once, and still no temporary file stays behind.
TEST(Signals, TerminatedVideoRunLeavesNoPartialFile) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(boot.path, roms / "48.rom");
    const fs::path out = tmp.folder("out");
    for (int signals : {1, 2}) {
        const fs::path video = out / "v.png";
        const auto started = testing::start_program(
            capture_args(tmp, roms, {"--machine", "48k", "--video", video.string()}), tmp,
            {"HOME=" + tmp.folder("home").string()});
        // The encoder has started once its temporary file is there.
        const bool recording = wait_until([&] { return !temporary_files(out).empty(); }, std::chrono::seconds(60));
        for (int i = 0; i < signals; ++i) {
            // Apart, so that the two are not merged into one pending signal.
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::kill(started.pid, SIGTERM);
        }
        const RunResult r = testing::wait_program(started, std::chrono::seconds(60));
        ASSERT_TRUE(recording) << r.err;
        EXPECT_EQ(r.status, 128 + SIGTERM) << signals << ": " << r.err;
        EXPECT_FALSE(fs::exists(video)) << signals;
        EXPECT_EQ(temporary_files(out), std::vector<std::string>{}) << signals;
        if (signals == 1) {
            EXPECT_NE(r.err.find("interrupted by SIGTERM"), std::string::npos) << r.err;
        }
    }
}

// A debugger's EXEC_ASM of code that never returns (DI; JR $) runs between frames, where
// nothing else is served: it is abandoned after a frame's T-states, and a SIGTERM sent
// while such requests keep coming ends the server in order, as one between frames does.
TEST(Signals, TerminatedDuringEndlessExecAsmTheServerStopsInOrder) {
    KORVALE_REQUIRE_48K_ROM(boot);
    constexpr uint16_t kPort = 11000;  // fixed: the protocol's own port
    {
        test_support::DzrpClient probe(kPort, std::chrono::milliseconds(200));
        if (probe.connected()) GTEST_SKIP() << "port 11000 is taken by another program on this machine";
    }
    TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(boot.path, roms / "48.rom");
    const auto program = testing::start_program(
        {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(), "--machine", "48k", "--headless",
         "--debug-protocol", "dzrp"},
        tmp, {"HOME=" + tmp.folder("home").string()});
    ASSERT_GT(program.pid, 0);
    struct KillOnExit {
        pid_t pid;
        bool waited = false;
        ~KillOnExit() {
            if (waited) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } kill_on_exit{program.pid};
    ASSERT_TRUE(testing::wait_for_output(program, "dzrp: listening on port 11000"));
    test_support::DzrpClient c(kPort);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.ask(1, 1, {2, 1, 0, 't', 0}));  // INIT pauses the machine

    using Bytes = std::vector<uint8_t>;
    const Bytes endless = {0xF3, 0x18, 0xFE};
    const std::optional<Bytes> first = c.ask(2, 22, endless);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 9u);
    EXPECT_EQ((*first)[0], 3) << "abandoned";
    // One more on its way when the signal comes.
    ASSERT_TRUE(c.send(3, 22, endless));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(program, std::chrono::seconds(60));
    kill_on_exit.waited = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dzrp: EXEC_ASM snippet did not return after 5825 instructions"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("headless: stopped after"), std::string::npos) << r.err;
    std::printf("SIGTERM to exit: %.3f s\n", seconds);
}

}  // namespace
}  // namespace korvale::cli
