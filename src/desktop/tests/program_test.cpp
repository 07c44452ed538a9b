// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "desktop/tests/x11_probe.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/scoped_env.hpp"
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

// One start of the 48K with its ROM: the window, the one display line, the close box,
// and the configuration as it was but for the window it gained.
void run_48k_and_close(const std::vector<std::string>& env, const std::string& display_line) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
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


// ---- keys typed into the running machine, and the dialogs they open

// Runs a tool to its end, its output into `out` when given: its exit status, -1 when
// it could not start.
int run_tool(std::vector<std::string> args, const fs::path& out = {}) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window's contents as the X server shows them.
std::optional<test_support::DecodedPng> window_shot(testing::XWindowId w, const fs::path& file) {
    if (run_tool({"import", "-window", fmt::format("{:#x}", w), "-depth", "8", "ppm:" + file.string()}) != 0) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    uint32_t width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    if (magic != "P6" || max != 255) return std::nullopt;
    test_support::DecodedPng png{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    in.read(reinterpret_cast<char*>(png.rgb.data()), std::streamsize(png.rgb.size()));
    if (!in) return std::nullopt;
    return png;
}

// The text on the machine's screen in the window: the picture is the bounding box of
// the window's commonest colour (border and paper alike at boot), shown at scale 1.
std::vector<std::string> canvas_text(const test_support::DecodedPng& shot, const fs::path& rom) {
    std::map<uint32_t, size_t> counts;
    auto colour = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x) ++counts[colour(x, y)];
    if (counts.empty()) return {};
    const uint32_t common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    uint32_t left = shot.width, top = shot.height, right = 0, bottom = 0;
    for (uint32_t y = 0; y < shot.height; ++y)
        for (uint32_t x = 0; x < shot.width; ++x)
            if (colour(x, y) == common) {
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
            }
    // Shown at any other scale, the glyphs cannot be matched pixel for pixel.
    if (right + 1 - left != 352 || bottom + 1 - top != 296) return {};
    test_support::DecodedPng picture{352, 296, {}};
    for (uint32_t y = 0; y < 296; ++y) {
        const uint8_t* row = &shot.rgb[(size_t(top + y) * shot.width + left) * 3];
        picture.rgb.insert(picture.rgb.end(), row, row + 352 * 3);
    }
    return test_support::picture_text(picture, rom);
}

bool has_line(const std::vector<std::string>& rows, const std::string& text) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const auto& r : rows) all += r + "\n";
    return all;
}

// A 48K on its ROM with the window at scale 1 and the keyboard on its canvas.
struct Booted48K {
    explicit Booted48K(const fs::path& rom_path)
        : tmp("keys"), rom(rom_path), program(start(tmp, rom_path)) {}

    static Program start(const TempFolder& tmp, const fs::path& rom) {
        const fs::path roms = tmp.folder("roms");
        fs::copy_file(rom, roms / "48.rom");
        frontend::Config config;
        config.view.scale = 1;
        // Without the bars the canvas is the picture's own size, and text is read at scale 1.
        config.view.show_statusbar = false;
        config.view.show_toolbar = false;
        save_config(tmp / "c.json", config);
        return Program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                       {"KORVALE_NO_GL="});
    }

    // Waits for the copyright line, then gives the window the keyboard.
    bool boot() {
        if (!x.ok() || !(window = program.wait_for_window(x))) return false;
        // The frame's own window, which the toolkit's hidden leader window is not.
        const fs::path out = tmp / "windows.txt";
        if (run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())}, out) != 0)
            return false;
        shown = std::stoul(file_text(out));
        if (!wait_for_text("1982 Sinclair Research Ltd")) return false;
        return run_tool({"xdotool", "windowfocus", std::to_string(shown)}) == 0;
    }
    std::vector<std::string> text() {
        const auto shot = window_shot(shown, tmp / "shot.ppm");
        return shot ? canvas_text(*shot, rom) : std::vector<std::string>{};
    }
    bool wait_for_text(const std::string& line) {
        const auto until = std::chrono::steady_clock::now() + kLimit;
        while (!has_line(rows = text(), line))
            if (std::chrono::steady_clock::now() > until) return false;
        return true;
    }
    // Each key held for four frames, as the ROM scans the keyboard once a frame.
    bool keys(const std::vector<std::string>& chords) {
        std::vector<std::string> args{"xdotool"};
        for (const std::string& chord : chords)
            args.insert(args.end(), {"keydown", chord, "sleep", "0.08", "keyup", chord, "sleep", "0.08"});
        return run_tool(args) == 0;
    }

    TempFolder tmp;
    fs::path rom;
    Program program;
    testing::X11Probe x;
    std::optional<testing::XWindowId> window;
    testing::XWindowId shown = 0;
    std::vector<std::string> rows;
};

TEST(Program, TypedKeysReachTheMachine) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    // PRINT 1+1: P is the keyword in the ROM's K mode, Shift+= types "+".
    ASSERT_TRUE(m.keys({"p", "1", "shift+equal", "1", "Return"}));
    ASSERT_TRUE(m.wait_for_text("0 OK, 0:1")) << joined(m.rows);
    EXPECT_EQ(m.rows.front(), "2") << joined(m.rows);
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
}

// Whether the program shows a window with this title.
bool shows_window(pid_t pid, const std::string& title) {
    return run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", title}) == 0;
}

// Waits for the menus and the tick's request dispatch, which the main window gains with
// its menu bar: Ctrl+O goes to the menus even while the canvas has the keyboard.
TEST(Program, DISABLED_CtrlOOpensTheFileDialogAndEscapeClosesIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    ASSERT_TRUE(m.keys({"ctrl+o"}));
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!shows_window(m.program.pid(), "Open snapshot, tape, disk or .nex"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << m.program.log();
    ASSERT_TRUE(m.keys({"Escape"}));
    while (shows_window(m.program.pid(), "Open snapshot, tape, disk or .nex"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << m.program.log();
    // The machine runs on: it still takes keys.
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", std::to_string(m.shown)}) == 0);
    ASSERT_TRUE(m.keys({"p", "1", "Return"}));
    EXPECT_TRUE(m.wait_for_text("0 OK, 0:1")) << joined(m.rows);
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
}

// Waits for the menus and the tick's request dispatch: File ▸ Save State… is reached
// through the File menu's mnemonic.
TEST(Program, DISABLED_SavingStateOverAFileAsksFirstAndCancelKeepsIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    const fs::path target = m.tmp.file("kept.kvst", "not a state");
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    ASSERT_TRUE(m.keys({"alt+f"}));
    // Open…, Reset, Save Screenshot…, Save State…
    ASSERT_TRUE(m.keys({"Down", "Down", "Down", "Return"}));
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!shows_window(m.program.pid(), "Save State"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << m.program.log();
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+a"}), 0);
    ASSERT_EQ(run_tool({"xdotool", "type", "--delay", "20", target.string()}), 0);
    ASSERT_TRUE(m.keys({"Return"}));
    // The replace question is a window of its own above the file dialog.
    auto visible_windows = [&] {
        const fs::path out = m.tmp / "windows.txt";
        run_tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(m.program.pid())}, out);
        return occurrences(file_text(out), "\n");
    };
    const int before = visible_windows();
    while (visible_windows() <= before) ASSERT_LT(std::chrono::steady_clock::now(), until) << m.program.log();
    ASSERT_TRUE(m.keys({"Escape"}));  // not replaced
    ASSERT_TRUE(m.keys({"Escape"}));  // and the file dialog cancelled
    while (shows_window(m.program.pid(), "Save State"))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << m.program.log();
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
    EXPECT_EQ(file_text(target), "not a state");
}

}  // namespace
}  // namespace korvale::desktop
