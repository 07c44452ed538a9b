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

#include "desktop/present.hpp"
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

// The 352 x 296 picture read back from a canvas at (x0, y0) of the shot, cw x ch pixels,
// through the letterbox rule: each picture pixel from the first canvas pixel showing it.
std::optional<test_support::DecodedPng> picture_in(const testing::WindowShot& shot, uint32_t x0, uint32_t y0,
                                                   uint32_t cw, uint32_t ch) {
    constexpr uint32_t fw = 352, fh = 296;
    const PresentRect rect = present_rect(cw, ch, fw, fh, machines::MachineKind::Spectrum48K, true);
    if (rect.width < fw || rect.height < fh || x0 + cw > shot.width || y0 + ch > shot.height) return std::nullopt;
    test_support::DecodedPng png{fw, fh, std::vector<uint8_t>(size_t(fw) * fh * 3)};
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x) {
            const uint32_t i = (x * rect.width + fw - 1) / fw, r = (y * rect.height + fh - 1) / fh;
            const size_t from = (size_t(y0 + rect.y + r) * shot.width + x0 + rect.x + i) * 3;
            std::copy_n(&shot.rgb[from], 3, &png.rgb[(size_t(y) * fw + x) * 3]);
        }
    return png;
}

// The device-context canvas has no window of its own: in the main window's shot it is
// the longest run of black down the left edge, where the bars beside the picture lie.
std::optional<test_support::DecodedPng> picture_in_main_window(const testing::WindowShot& shot) {
    uint32_t best_top = 0, best_length = 0;
    for (uint32_t y = 0, run = 0; y < shot.height; ++y) {
        const uint8_t* p = &shot.rgb[size_t(y) * shot.width * 3];
        run = p[0] == 0 && p[1] == 0 && p[2] == 0 ? run + 1 : 0;
        if (run > best_length) {
            best_length = run;
            best_top = y + 1 - run;
        }
    }
    return picture_in(shot, 0, best_top, shot.width, best_length);
}

// A new user's first start on a 48K at twice the size: the ROM's start-up screen shows
// its copyright line on the canvas.
void copyright_shows(const std::vector<std::string>& env, bool gl) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    frontend::Config config;
    config.view.scale = 2;
    save_config(tmp / "c.json", config);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    env);
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    std::string text;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (text.find(rom.banner) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        std::optional<test_support::DecodedPng> picture;
        if (gl) {
            const std::optional<testing::XWindowId> canvas = x.largest_child(*w);
            const std::optional<testing::WindowShot> shot = canvas ? x.shoot(*canvas) : std::nullopt;
            if (shot) picture = picture_in(*shot, 0, 0, shot->width, shot->height);
        } else if (const std::optional<testing::WindowShot> shot = x.shoot(*w)) {
            picture = picture_in_main_window(*shot);
        }
        if (!picture) continue;
        text.clear();
        for (const std::string& line : test_support::picture_text(*picture, rom.path)) text += line + "\n";
    }
    EXPECT_NE(text.find(rom.banner), std::string::npos) << text << program.log();
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

TEST(Program, TheStartUpScreenShowsOnTheOpenGlCanvas) { copyright_shows({}, true); }

TEST(Program, TheStartUpScreenShowsOnTheDeviceContextCanvas) { copyright_shows({"KORVALE_NO_GL="}, false); }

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


// View ▸ Overlay over the booted 48K, as a new user tries it: the canvas's middle turns
// from the paper to the menu; Down, Return opens "Machine" and the menu grows; View ▸
// Overlay again hides it. Waits for the paint's overlay hook, the menu bar and the keys
// on the canvas to be merged (the overlay pass is OverlayPass::paint).
TEST(Program, DISABLED_ViewOverlayDrawsTheMenuOverThe48K) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("overlay");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    frontend::Config config;
    config.view.scale = 2;
    config.overlay.zoom = 1.0f;
    save_config(tmp / "c.json", config);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const auto w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    const std::string id = std::to_string(*w);
    const fs::path shot = tmp / "shot.png";
    // How many rows of the window's middle column are not the paper (205, 205, 205).
    auto covered = [&] {
        if (std::system(("import -window " + id + " " + shot.string()).c_str()) != 0) return -1;
        auto png = test_support::decode_png(shot);
        if (!png || png->width == 0) return -1;
        int rows = 0;
        for (uint32_t y = png->height / 4; y < png->height * 3 / 4; ++y) {
            const uint8_t* p = &png->rgb[(size_t(y) * png->width + png->width / 2) * 3];
            rows += p[0] == 205 && p[1] == 205 && p[2] == 205 ? 0 : 1;
        }
        return rows;
    };
    auto key = [&](const std::string& keys) { std::system(("xdotool key --window " + id + " " + keys).c_str()); };
    auto poll = [&](auto done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(poll([&] { return covered() == 0; })) << "the booted 48K's paper";
    key("alt+v Up Return");  // Overlay is the View menu's last item
    int top = 0;
    ASSERT_TRUE(poll([&] { return (top = covered()) > 0; })) << program.log();
    key("Down Return");
    EXPECT_TRUE(poll([&] { return covered() > top; })) << "Machine has more rows than the top level";
    key("alt+v Up Return");
    EXPECT_TRUE(poll([&] { return covered() == 0; })) << "the overlay hidden, the picture back";
}

}  // namespace
}  // namespace korvale::desktop
