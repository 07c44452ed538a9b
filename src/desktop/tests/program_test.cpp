// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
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


// The ids of the shown top-level windows with this exact title. GTK writes the title
// in a form xdotool's search cannot read, and xwininfo can.
std::vector<std::string> windows_titled(const std::string& title) {
    std::vector<std::string> ids;
    FILE* out = popen("xwininfo -root -children 2>/dev/null", "r");
    if (!out) return ids;
    const std::string quoted = "\"" + title + "\": (";
    char line[1024];
    while (fgets(line, sizeof line, out)) {
        const std::string text(line);
        if (text.find(quoted) == std::string::npos) continue;
        const size_t start = text.find("0x");
        if (start != std::string::npos) ids.push_back(text.substr(start, text.find(' ', start) - start));
    }
    pclose(out);
    return ids;
}

std::optional<std::string> window_titled(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        if (std::vector<std::string> ids = windows_titled(title); !ids.empty()) return ids.front();
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

// A key pressed in a window, as the user would after clicking into it.
void press_key(const std::string& window, const std::string& key) {
    const std::string command = "xdotool windowfocus --sync " + window + " key --clearmodifiers " + key;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Waits for the program's windows to show this title no more.
bool window_gone(const std::string& title) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!windows_titled(title).empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Waits for the main window's tick to call first_run_step and to show the start-up
// prompt: enabled once the tick is merged with the dialogs.
TEST(Program, DISABLED_ANewUserMeetsTheSetupThenTheMissingRomsAndQuits) {
    TempFolder tmp("windowed");
    frontend::Config config;
    config.update.check_enabled = false;
    save_config(tmp / "c.json", config);
    // No --roms-dir: the home has no ROMs, so start-up offers the setup.
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--machine", "48k"}, {"KORVALE_NO_GL="});
    const std::optional<std::string> setup = window_titled("Korvale — first-run setup");
    ASSERT_TRUE(setup) << program.log();
    press_key(*setup, "Escape");
    ASSERT_TRUE(window_gone("Korvale — first-run setup"));
    const std::optional<std::string> prompt = window_titled("Missing ROMs");
    ASSERT_TRUE(prompt) << program.log();
    press_key(*prompt, "Escape");  // "Quit"
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Waits for the menus (Help ▸ About Korvale) and the request dispatch that opens the
// About dialog: enabled once both are merged with the dialogs.
TEST(Program, DISABLED_AboutFromTheHelpMenuWithChecksOffFetchesNothing) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    frontend::Config config;
    config.update.check_enabled = false;
    config.update.last_check = "2026-01-02";
    save_config(tmp / "c.json", config);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    const std::optional<std::string> main = window_titled("Korvale — 48K — 100%");
    ASSERT_TRUE(main) << program.log();
    press_key(*main, "alt+h");
    press_key(*main, "a");  // "About Korvale"
    const std::optional<std::string> about = window_titled("About Korvale");
    ASSERT_TRUE(about) << program.log();
    press_key(*about, "Escape");
    ASSERT_TRUE(window_gone("About Korvale"));
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
    EXPECT_EQ(program.log().find("update check:"), std::string::npos) << program.log();
    EXPECT_EQ(load_config(tmp / "c.json").update.last_check, "2026-01-02");
}

}  // namespace
}  // namespace korvale::desktop
