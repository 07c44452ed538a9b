// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "desktop/tests/x11_probe.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"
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


// ---- the tool windows, driven as a user would: keys on the main window, through xdotool ----

// The output of an X tool, or none when it failed (a search that found nothing fails).
std::optional<std::string> x_tool(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The shown window of the process whose title ends with `suffix`; none yet.
std::optional<std::string> shown_window(const Program& program, const std::string& suffix) {
    const std::optional<std::string> found = x_tool(
        "xdotool search --onlyvisible --pid " + std::to_string(program.pid()) + " --name '" + suffix + "$'");
    if (!found || found->empty()) return std::nullopt;
    return found->substr(0, found->find('\n'));
}

void press_keys(testing::XWindowId window, const std::string& keys) {
    ASSERT_TRUE(x_tool("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 80 " + keys));
}

// Waits for the menus and the tick's title of the main window (F1 is a menu accelerator).
TEST(Program, DISABLED_F1OpensTheDebuggerAndPausesF5ResumesF1HidesIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> main = program.wait_for_window(x);
    ASSERT_TRUE(main) << program.log();
    const auto paused = [&] { return x.title(*main).ends_with(" [PAUSED]"); };

    press_keys(*main, "F1");
    std::optional<std::string> debugger;
    ASSERT_TRUE(eventually([&] { return bool(debugger = shown_window(program, "Korvale — Debugger")); }, kLimit))
        << program.log();
    EXPECT_TRUE(eventually(paused, 2s)) << x.title(*main);

    press_keys(*main, "F5");
    EXPECT_TRUE(eventually([&] { return !paused(); }, 3s)) << x.title(*main);

    press_keys(*main, "F1");
    EXPECT_TRUE(eventually([&] { return !shown_window(program, "Korvale — Debugger"); }, 3s));

    x.press_close_box(*main);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Waits for the menu bar: View ▸ Sprite RAM… is reached from the keyboard, the sixth
// item of the menu under its mnemonic.
TEST(Program, DISABLED_SpriteRamWindowOnTheNextOpensAndClosesToHidden) {
    TempFolder tmp("windowed");
    std::vector<uint8_t> loop(8192, 0);
    loop[0] = 0x18, loop[1] = 0xFE;  // JR $: a boot ROM that stays put
    tmp.bytes(fs::path("roms") / "tbblue_loader.rom", loop);
    const fs::path card = tmp.sized_file("card.img", 512 * 64);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", (tmp / "roms").string(), "--machine",
                          "next", "--sd", card.string()},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> main = program.wait_for_window(x);
    ASSERT_TRUE(main) << program.log();

    press_keys(*main, "alt+v Down Down Down Down Down Return");
    std::optional<std::string> sprite;
    ASSERT_TRUE(eventually([&] { return bool(sprite = shown_window(program, "Korvale — Sprite RAM")); }, kLimit))
        << program.log();
    const std::optional<std::string> geometry = x_tool("xdotool getwindowgeometry --shell " + *sprite);
    ASSERT_TRUE(geometry);
    EXPECT_NE(geometry->find("WIDTH=360\n"), std::string::npos) << *geometry;
    EXPECT_NE(geometry->find("HEIGHT=440\n"), std::string::npos) << *geometry;

    x.press_close_box(std::stoul(*sprite));
    EXPECT_TRUE(eventually([&] { return !shown_window(program, "Korvale — Sprite RAM"); }, 5s));
    // Korvale runs on: its main window is still there, and closes as ever.
    int status = 0;
    EXPECT_EQ(waitpid(program.pid(), &status, WNOHANG), 0);
    EXPECT_EQ(x.window_of(program.pid()), main);
    x.press_close_box(*main);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

}  // namespace
}  // namespace korvale::desktop
