// Hostile inputs through the built program, as a user would give them: whatever stands
// where a tape, disk, snapshot, savestate, ROM or settings file should be, the run ends
// soon, within bounded memory, fails with status 1 and names the file.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tests/helpers.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/tests/disk_builder.hpp"
#include "test_support/next_stand_in_rom.hpp"
#include "test_support/testdata.hpp"

namespace korvale::cli {
namespace {

// What a refused input may cost at most. AddressSanitizer's shadow memory and its
// quarantine of freed blocks count in the resident size too, so a sanitized build gets
// more room: a plain 48K screenshot run alone takes about 190 MiB there, so the bound sits
// a little over that, still below what reading the 65 MiB file whole would add; either
// bound is far below what reading /dev/zero into memory would take.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakMemoryKib = 240 * 1024;
#else
constexpr long kPeakMemoryKib = 100 * 1024;
#endif


namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempFolder;

enum class Form { Fifo, DevZeroLink, Empty, Folder, Garbage, Truncated };

const char* form_name(Form f) {
    switch (f) {
        case Form::Fifo: return "FIFO";
        case Form::DevZeroLink: return "link to /dev/zero";
        case Form::Empty: return "empty";
        case Form::Folder: return "folder";
        case Form::Garbage: return "garbage";
        case Form::Truncated: return "truncated";
    }
    return "?";
}

using testing::file_bytes;

// Puts the bad thing at the path; `whole` is a good file of the kind, cut for Truncated.
void make_bad(const fs::path& path, Form form, const std::vector<uint8_t>& whole) {
    std::error_code ec;
    fs::remove_all(path, ec);
    switch (form) {
        case Form::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
        case Form::DevZeroLink: fs::create_symlink("/dev/zero", path); return;
        case Form::Empty: std::ofstream(path, std::ios::binary).flush(); return;
        case Form::Folder: fs::create_directory(path); return;
        case Form::Garbage: {
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < 3000; ++i) out.put(char(0x5A ^ (i * 37)));
            return;
        }
        case Form::Truncated: {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() / 3));
            return;
        }
    }
}

struct Kind {
    std::string name;
    std::string file;      // the input's file name, in the scratch folder or the ROM folder
    bool in_rom_folder;    // the bad file is a ROM the machine reads at start
    std::vector<std::string> args;  // {} stands for the input's path
    std::vector<Form> forms;
};

TEST(BadInput, EveryInputKindEndsSoonWithStatusOneNamingTheFile) {
    KORVALE_REQUIRE_TESTDATA(data);
    TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    for (const char* rom : {"48.rom", "plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"})
        fs::copy_file(data / "roms" / rom, roms / rom);
    const fs::path shot = tmp / "out.png";

    // Good files of each kind, for the truncated cases.
    std::vector<uint8_t> tap = {19, 0, 0x00, 3};  // a header block: "hello", 5 bytes at 0x8000
    for (char c : std::string("hello     ")) tap.push_back(uint8_t(c));
    for (uint8_t b : {5, 0, 0, 0x80, 0, 0x80}) tap.push_back(b);
    tap.push_back(0);
    const std::vector<uint8_t> sna = testing::sna48_fixture();
    std::vector<uint8_t> kvst = {'S', 'V', 'S', 'T', 23, 0, 0, 2, 0};
    kvst.resize(4000, 0x11);
    const std::vector<uint8_t> dsk =
        *spectrum::serialize_disk_image(spectrum::testing::plus3_disk(40, 1), spectrum::DiskKind::Extended);
    const std::vector<uint8_t> rom = file_bytes(data / "roms" / "48.rom");
    const std::vector<uint8_t> config(2000, ' ');

    const std::vector<Form> all = {Form::Fifo,   Form::DevZeroLink, Form::Empty,
                                   Form::Folder, Form::Garbage,     Form::Truncated};
    // An empty TAP is a tape with no blocks; a damaged settings file is kept aside and
    // replaced by the defaults. Neither is a failure.
    const std::vector<Form> unreadable = {Form::Fifo, Form::DevZeroLink, Form::Folder};
    std::vector<Form> tape_forms = all;
    std::erase(tape_forms, Form::Empty);
    const Kind kinds[] = {
        {"tape", "in.tap", false, {"--machine", "48k", "--tape", "{}"}, tape_forms},
        {"snapshot", "in.sna", false, {"--machine", "48k", "--load", "{}"}, all},
        {"savestate", "in.kvst", false, {"--machine", "48k", "--loadstate", "{}"}, all},
        {"disk", "in.dsk", false, {"--machine", "plus3", "{}"}, all},
        {"ROM", "48.rom", true, {"--machine", "48k"}, all},
        {"settings", "in.json", false, {"--config", "{}", "--machine", "48k"}, unreadable},
    };
    const std::vector<uint8_t>* good[] = {&tap, &sna, &kvst, &dsk, &rom, &config};

    for (size_t k = 0; k < std::size(kinds); ++k) {
        const Kind& kind = kinds[k];
        const fs::path path = (kind.in_rom_folder ? roms : tmp.path()) / kind.file;
        for (Form form : kind.forms) {
            make_bad(path, form, *good[k]);
            fs::remove(shot);
            std::vector<std::string> args;
            if (kind.name != "settings") args = {"--config", (tmp / "config.json").string()};
            for (const auto& a : kind.args) args.push_back(a == "{}" ? path.string() : a);
            args.insert(args.end(), {"--roms-dir", roms.string(), "--screenshot-frames", "1", "--screenshot",
                                     shot.string()});
            const RunResult r = testing::wait_program(
                testing::start_program(args, tmp, {"HOME=" + tmp.folder("home").string()}), std::chrono::seconds(30));
            const std::string what = kind.name + " as " + form_name(form);
            EXPECT_FALSE(r.timed_out) << what;
            // Well inside the wait's limit, not a measure of speed: a busy machine may be slow.
            EXPECT_LT(r.seconds, 25.0) << what;
            EXPECT_EQ(r.status, 1) << what << ": " << r.err;
            EXPECT_NE(r.err.find(path.string()), std::string::npos) << what << ": " << r.err;
            EXPECT_LT(r.err.size(), 4000u) << what;
            EXPECT_LT(r.max_rss_kib, kPeakMemoryKib) << what;
            EXPECT_FALSE(fs::exists(shot)) << what;
            // What stood there is left as it was.
            if (form == Form::Fifo) {
                EXPECT_TRUE(fs::is_fifo(path)) << what;
            }
            if (form == Form::DevZeroLink) {
                EXPECT_TRUE(fs::is_symlink(path)) << what;
            }
        }
        std::error_code ec;
        fs::remove_all(path, ec);
        if (kind.in_rom_folder) fs::copy_file(data / "roms" / kind.file, path);
    }
}

// Without --machine a fresh configuration runs the Next, whose program and savestate
// loaders are still to come; a file that is no snapshot or savestate is still reported
// as what it is, not as a missing feature.
TEST(BadInput, GarbageOnTheDefaultMachineIsReportedAsWhatItIs) {
    TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    tmp.bytes("roms/tbblue_loader.rom", test_support::next_stand_in_rom(test_support::StandIn::Restless));
    const std::vector<uint8_t> garbage(3000, 0x5A);
    const fs::path sna = tmp.bytes("junk.sna", garbage);
    const fs::path kvst = tmp.bytes("junk.kvst", garbage);
    struct Case {
        std::vector<std::string> args;
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {{"--load", sna.string()}, sna, "unrecognised SNA size 3000"},
        {{kvst.string()}, kvst, "not a Korvale savestate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(),
                                         "--screenshot-frames", "1", "--screenshot", (tmp / "out.png").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = testing::run_program(args, tmp, {"HOME=" + tmp.folder("home").string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.path.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not available yet"), std::string::npos) << r.err;
    }
}

// A symbol file that cannot be read fails the capture with status 1, naming the file and
// the reason, and no picture is written; what stands there never holds it up. A file past
// the cap is refused from its size, unread, and no line of a large file is quoted whole.
TEST(BadInput, SymbolFilesThatCannotBeReadAreToldAndBounded) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(boot.path, roms / "48.rom");
    const fs::path path = tmp / "in.sld";
    const fs::path big = tmp / "big.sld";
    {
        std::ofstream out(big, std::ios::binary);
        out.seekp((65 << 20) - 1);
        out.put(0);
    }
    const fs::path long_line = tmp / "long.sld";
    {
        std::ofstream out(long_line, std::ios::binary);
        out << "|SLD.data.version|1\n" << std::string(1 << 20, 'x') << "\n";
    }
    struct Case {
        Form form;
        fs::path at;
        std::string reason;
    };
    const Case cases[] = {
        {Form::Fifo, path, "is a FIFO, not a regular file"},
        {Form::DevZeroLink, path, "is a character device, not a regular file"},
        {Form::Folder, path, "Is a directory"},
        {Form::Garbage, big, "is 68157440 bytes, more than the cap of 64 MiB"},
        {Form::Garbage, long_line, "line 2: expected at least 7 fields, found 1: xxx"},
    };
    for (const auto& c : cases) {
        if (c.at == path) make_bad(path, c.form, {});
        const RunResult r = testing::wait_program(
            testing::start_program({"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(),
                                    "--machine", "48k", "--screenshot-frames", "1", "--screenshot",
                                    (tmp / "out.png").string(), "--sld", c.at.string()},
                                   tmp, {"HOME=" + tmp.folder("home").string()}),
            std::chrono::seconds(30));
        EXPECT_FALSE(r.timed_out) << c.reason;
        EXPECT_LT(r.seconds, 25.0) << c.reason;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(fs::exists(tmp / "out.png")) << c.reason;
        EXPECT_NE(r.err.find(c.at.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 4000u) << c.reason;
        EXPECT_LT(r.max_rss_kib, kPeakMemoryKib) << c.reason;
    }
}

}  // namespace
}  // namespace korvale::cli
