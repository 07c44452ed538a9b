// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <fstream>
#include <thread>

#include "desktop/tests/x11_probe.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/screen_text.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

extern char** environ;

namespace korvale::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempFolder;

// Runs are slow under the sanitizers; a limit only keeps a hung run from holding the suite.
constexpr auto kLimit = 90s;

std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Program {
public:
    Program(const TempFolder& tmp, std::vector<std::string> args, std::vector<std::string> env = {})
        : err_(tmp / "stderr.txt") {
        args.insert(args.begin(), KORVALE_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        env.push_back("HOME=" + tmp.folder("home").string());
        for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, (tmp / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string log() const { return file_text(err_); }

    bool wait_for_log(const std::string& text) const {
        return poll([&] { return log().find(text) != std::string::npos; });
    }
    std::optional<testing::XWindowId> wait_for_window(testing::X11Probe& x) const {
        std::optional<testing::XWindowId> w;
        poll([&] { return bool(w = x.window_of(pid_)); });
        return w;
    }
    // The exit status; none when it did not end in time.
    std::optional<int> wait_exit() {
        int status = 0;
        const bool ended = poll([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    template <class F>
    bool poll(F&& done) const {
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    fs::path err_;
    pid_t pid_ = -1;
};

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

frontend::Config load_config(const fs::path& path) {
    platform::ConfigStore store(path);
    return frontend::Config::load(store);
}

void save_config(const fs::path& path, const frontend::Config& config) {
    platform::ConfigStore store(path);
    ASSERT_TRUE(config.save(store));
}

// Opens the window, checks it, presses its close box and waits for the end. Runs that
// are not about the display take the device-context canvas, which starts faster.
void run_and_close(Program& program, const std::string& title) {
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    EXPECT_EQ(x.title(*w), title);
    EXPECT_EQ(x.icon_size(*w), (std::pair<long, long>{256, 256}));
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// A ROM folder holding the 48K's ROM.
fs::path folder_with_rom(const TempFolder& tmp, const std::string& name, const fs::path& rom) {
    const fs::path folder = tmp.folder(name);
    fs::copy_file(rom, folder / "48.rom");
    return folder;
}

// One start of the 48K with its ROM: the window, the one display line, the close box,
// and the configuration as it was but for the window it gained.
void run_48k_and_close(const std::vector<std::string>& env, const std::string& display_line) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "roms", rom.path);
    frontend::Config before;
    before.view.scale = 1;
    before.audio.master = 0.25f;
    save_config(tmp / "c.json", before);
    before.roms_dir = roms;  // --roms-dir is the one option that is kept

    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    env);
    run_and_close(program, "Korvale — 48K — 100%");
    const std::string log = program.log();
    EXPECT_EQ(occurrences(log, "display: "), 1) << log;
    EXPECT_EQ(occurrences(log, display_line), 1) << log;

    frontend::Config after = load_config(tmp / "c.json");
    ASSERT_TRUE(after.window);
    EXPECT_EQ(after.window->width, 352);  // no window manager: no frame around it
    after.window.reset();
    EXPECT_EQ(after, before) << file_text(tmp / "c.json");
}

TEST(Program, WindowedRunOnOpenGl) { run_48k_and_close({}, "display: presenting through wxGLCanvas"); }

TEST(Program, WindowedRunWithOpenGlSwitchedOff) {
    run_48k_and_close({"KORVALE_NO_GL="}, "display: OpenGL disabled by KORVALE_NO_GL — using the DC path");
}

TEST(Program, WithoutRomsTheWindowOpensAndCloses) {
    TempFolder tmp("windowed");
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    ASSERT_TRUE(program.wait_for_log("cannot start — Missing ROMs")) << program.log();
    run_and_close(program, "Korvale — 48K — 100%");
}

TEST(Program, ACardNamedOnTheCommandLineIsNotSaved) {
    TempFolder tmp("windowed");
    const fs::path a = tmp.file("a.img", std::string(512, '\0'));
    frontend::Config before;
    before.paths.sd0 = tmp / "b.img";
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "next", "--sd", a.string()},
                    {"KORVALE_NO_GL="});
    ASSERT_TRUE(program.wait_for_log("cannot start — ")) << program.log();
    run_and_close(program, "Korvale — Next — 100%");
    EXPECT_EQ(load_config(tmp / "c.json").paths.sd0, tmp / "b.img");
}

TEST(Program, PlayerModeLeavesViewAndWindowAsTheyWere) {
    TempFolder tmp("windowed");
    frontend::Config before;
    before.view.scale = 3;
    before.view.show_toolbar = false;
    before.window = frontend::Window{5, 6, 700, 500};
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k", "--player"},
                    {"KORVALE_NO_GL="});
    run_and_close(program, "Korvale — 48K — 100%");
    const frontend::Config after = load_config(tmp / "c.json");
    EXPECT_EQ(after.view, before.view);
    EXPECT_EQ(after.window, before.window);
}

// Runs xdotool on the test's display; whether it succeeded.
bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Gives the keyboard to the program's visible window whose title matches, once it is up.
bool focus_window(pid_t pid, const std::string& title_regex) {
    return xdotool("search --sync --onlyvisible --pid " + std::to_string(pid) + " --name '" + title_regex +
                   "' windowfocus --sync");
}

// The Spectrum screen's text as the window shows it: the most common colour is the
// paper and border, whose width gives the scale; the text's first dark pixel column is
// screen column 0 (the copyright sign starts its cell), and the screen's top is found
// by trying each row.
std::string canvas_text(testing::X11Probe& x, testing::XWindowId w, const std::vector<uint8_t>& font) {
    const auto grabbed = x.pixels(w);
    if (!grabbed) return {};
    const auto& [pixels, width] = *grabbed;
    const int height = int(pixels.size()) / width;
    std::map<uint32_t, int> counts;
    for (const uint32_t p : pixels) ++counts[p];
    uint32_t paper = 0;
    for (const auto& [colour, n] : counts)
        if (n > counts[paper]) paper = colour;
    const auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 192; };
    int left = width, top = height, bottom = -1, paper_left = width, paper_right = -1;
    for (int y = 0; y < height; ++y)
        for (int xx = 0; xx < width; ++xx) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(xx)];
            if (p == paper) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                paper_left = std::min(paper_left, xx);
                paper_right = std::max(paper_right, xx);
            }
        }
    // The picture is 352 pixels wide at scale 1.
    const int z = std::max(1, (paper_right - paper_left + 1 + 176) / 352);
    for (int y = std::max(top, 0); y <= bottom; ++y)
        for (int xx = 0; xx < width; ++xx)
            if (dark(pixels[size_t(y) * size_t(width) + size_t(xx)])) left = std::min(left, xx);
    std::string best;
    for (int oy = std::max(top, 0); oy + 192 * z <= bottom + 1 && left + 256 * z <= width; ++oy) {
        std::vector<uint8_t> screen(6144, 0);
        for (int y = 0; y < 192; ++y)
            for (int xx = 0; xx < 256; ++xx)
                if (dark(pixels[size_t(oy + y * z) * size_t(width) + size_t(left + xx * z)]))
                    screen[size_t(((y & 0xC0) << 5) | ((y & 7) << 8) | ((y & 0x38) << 2) | (xx >> 3))] |=
                        uint8_t(0x80 >> (xx & 7));
        std::string text = test_support::screen_text_joined(screen, font);
        if (text.find("1982") != std::string::npos || text.find("1981") != std::string::npos) return text;
        if (best.empty()) best = text;
    }
    return best;
}

// A new user without ROMs: the first-run setup closed with Escape, then the "Missing
// ROMs" question answered with Preferences…, the folder typed and OK pressed by keys.
// Waits for the first-run setup dialog, the start-up prompt and its dispatch of the
// Preferences request into show_preferences_dialog.
TEST(Program, DISABLED_MissingRomsFixedInPreferencesBootsThe48K) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "my roms", rom.path);
    frontend::Config before;
    before.view.scale = 1;
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--machine", "48k"}, {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();

    ASSERT_TRUE(focus_window(program.pid(), "first-run setup")) << program.log();
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(focus_window(program.pid(), "^Missing ROMs$")) << program.log();
    ASSERT_TRUE(xdotool("key --delay 50 Tab space"));
    ASSERT_TRUE(focus_window(program.pid(), "^Preferences$")) << program.log();
    ASSERT_TRUE(xdotool("type --delay 5 '" + roms.string() + "'"));
    ASSERT_TRUE(xdotool("key --delay 50 shift+Tab shift+Tab space"));

    const std::string rom_bytes = file_text(rom.path);
    ASSERT_GE(rom_bytes.size(), size_t(test_support::kRomFontAddress + test_support::kFontBytes));
    const std::vector<uint8_t> font(rom_bytes.begin() + test_support::kRomFontAddress,
                                    rom_bytes.begin() + test_support::kRomFontAddress + test_support::kFontBytes);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while ((text = canvas_text(x, *w, font)).find(rom.banner) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(text.find(rom.banner), std::string::npos) << text << "\n" << program.log();
    EXPECT_EQ(load_config(tmp / "c.json").roms_dir, roms);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Waits for the menus' Ctrl+, accelerator of Preferences and its dispatch.
TEST(Program, DISABLED_PreferencesOpenedAndEscapedLeaveTheFileByteForByte) {
    TempFolder tmp("windowed");
    frontend::Config before;
    before.view.scale = 1;
    before.update.last_check = "2026-01-02";
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    ASSERT_TRUE(program.wait_for_log("cannot start — Missing ROMs")) << program.log();
    const std::string text = file_text(tmp / "c.json");
    ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(*w) + " key ctrl+comma"));
    ASSERT_TRUE(focus_window(program.pid(), "^Preferences$")) << program.log();
    ASSERT_TRUE(xdotool("key Escape"));
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (xdotool("search --onlyvisible --pid " + std::to_string(program.pid()) + " --name '^Preferences$' >/dev/null"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the dialog stayed open";
    EXPECT_EQ(file_text(tmp / "c.json"), text);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

}  // namespace
}  // namespace korvale::desktop
