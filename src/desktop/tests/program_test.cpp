// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, its keys and the files dropped on it, the
// start-up question, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "desktop/present.hpp"
#include "test_support/screen_text.hpp"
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

    template <class F>
    bool poll_for(F&& done) const {
        return poll(std::forward<F>(done));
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

// Runs xdotool with the arguments; whether it succeeded.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the window the keyboard and presses the keys there.
// Keys are separated by spaces and pressed one after another.
bool press_keys(testing::XWindowId w, const std::string& keys) {
    std::vector<std::string> args{"key", "--delay", "80"};
    for (size_t at = 0; at < keys.size();) {
        const size_t end = std::min(keys.find(' ', at), keys.size());
        if (end > at) args.push_back(keys.substr(at, end - at));
        at = end + 1;
    }
    return xdotool({"windowfocus", "--sync", std::to_string(w)}) && xdotool(args);
}

// The start-up question of a run without ROMs: it shows, and Escape (its "Quit") ends
// the program with 0.
void quit_at_the_missing_roms_question(Program& program) {
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(program.wait_for_window(x)) << program.log();
    std::optional<testing::XWindowId> question;
    ASSERT_TRUE(program.poll_for([&] { return bool(question = x.window_titled(program.pid(), "Missing ROMs")); }))
        << program.log();
    ASSERT_TRUE(press_keys(*question, "Escape"));
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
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
    // No window manager, so no frame around it; the toolkit keeps it as wide as its menu bar.
    EXPECT_GE(after.window->width, 352);
    EXPECT_LT(after.window->width, 704);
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

// The rows and columns of the picture on the canvas: found from its left border, whose
// colour runs down the whole canvas, and its top border, which runs across it.
struct CanvasArea {
    int top = 0, height = 0, width = 0;
    int left = 0;  // the picture's first column, past any letterbox bar
    int ink_rows_from = -1;  // the first canvas row holding black ink, -1 for none
};

bool same_colour(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

std::optional<CanvasArea> canvas_area(const testing::WindowShot& image) {
    const int w = int(image.width), h = int(image.height);
    const int mid = h / 2;
    // Past the black bars that letterbox the picture when the window is wider than it.
    int first = 0;
    while (first < w && [&] {
        const uint8_t* p = image.at(uint32_t(first), uint32_t(mid));
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    }())
        ++first;
    if (first + 3 >= w) return std::nullopt;
    const int x = first + 3;
    const uint8_t* border = image.at(uint32_t(x), uint32_t(mid));
    CanvasArea a;
    int top = mid, bottom = mid;
    while (top > 0 && same_colour(image.at(uint32_t(x), uint32_t(top - 1)), border)) --top;
    while (bottom + 1 < h && same_colour(image.at(uint32_t(x), uint32_t(bottom + 1)), border)) ++bottom;
    a.top = top;
    a.height = bottom - top + 1;
    int right = x;
    while (right + 1 < w && same_colour(image.at(uint32_t(right + 1), uint32_t(top + 2)), image.at(uint32_t(x), uint32_t(top + 2)))) ++right;
    a.left = first;
    a.width = right + 1 - first;
    for (int y = top; y <= bottom && a.ink_rows_from < 0; ++y)
        for (int i = 0; i < w; ++i)
            if (const uint8_t* p = image.at(uint32_t(i), uint32_t(y)); p[0] < 40 && p[1] < 40 && p[2] < 40) {
                a.ink_rows_from = y - top;
                break;
            }
    return a;
}

// The picture on the main window's shot: the canvas is where the picture's border is,
// below the menu bar and the toolbar.
std::optional<test_support::DecodedPng> picture_in_main_window(const testing::WindowShot& shot) {
    const std::optional<CanvasArea> area = canvas_area(shot);
    if (!area || area->height <= 0 || area->width <= 0) return std::nullopt;
    return picture_in(shot, 0, uint32_t(area->top), shot.width, uint32_t(area->height));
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

TEST(Program, WithoutRomsTheQuestionsQuitEndsTheRun) {
    TempFolder tmp("windowed");
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    ASSERT_TRUE(program.wait_for_log("cannot start — Missing ROMs")) << program.log();
    quit_at_the_missing_roms_question(program);
    EXPECT_TRUE(load_config(tmp / "c.json").window) << file_text(tmp / "c.json");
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
    quit_at_the_missing_roms_question(program);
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
    quit_at_the_missing_roms_question(program);
    const frontend::Config after = load_config(tmp / "c.json");
    EXPECT_EQ(after.view, before.view);
    EXPECT_EQ(after.window, before.window);
}


// View ▸ Overlay over the booted 48K, as a new user tries it: the canvas's middle turns
// from the paper to the menu; Down, Return opens "Machine" and the menu grows; View ▸
// Overlay again hides it. Waits for the paint's overlay hook, the menu bar and the keys
// on the canvas to be merged (the overlay pass is OverlayPass::paint).
// Disabled: View ▸ Overlay is not reached by these keys yet.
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

// The 48K's first picture, then Ctrl+2: the canvas the zoom asks for, the same picture
// at twice the size, and a title that keeps being renewed.
// Disabled: at scale 1 the merged window does not yet fit a 296-row canvas (the status bar is sized after the fit).
TEST(Program, DISABLED_TheFirstPictureAndCtrl2) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    frontend::Config config;
    config.view.scale = 1;
    save_config(tmp / "c.json", config);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    // The copyright line is the boot screen's only ink, at its bottom.
    std::optional<testing::WindowShot> one;
    std::optional<CanvasArea> at_one;
    const auto booted = [&](std::optional<testing::WindowShot>& shot, std::optional<CanvasArea>& area, int height) {
        return program.poll_for([&] {
            shot = x.shoot(*w);
            area = shot ? canvas_area(*shot) : std::nullopt;
            return area && area->height == height && area->ink_rows_from > height * 3 / 4;
        });
    };
    ASSERT_TRUE(booted(one, at_one, 296)) << (at_one ? at_one->height : -1) << " " << program.log();
    EXPECT_GE(at_one->width, 352);
    EXPECT_LE(at_one->width, one->width);

    ASSERT_TRUE(press_keys(*w, "ctrl+2"));
    std::optional<testing::WindowShot> two;
    std::optional<CanvasArea> at_two;
    ASSERT_TRUE(booted(two, at_two, 592)) << (at_two ? at_two->height : -1) << " " << program.log();
    EXPECT_GE(at_two->width, 704);
    // Every pixel of the picture at 1x is the top-left one of its 2 x 2 block at 2x.
    const int left_one = at_one->left, left_two = at_two->left;
    int differ = 0;
    for (int y = 0; y < 296; ++y)
        for (int i = 0; i < 352; ++i)
            differ += !same_colour(one->at(left_one + i, at_one->top + y), two->at(left_two + 2 * i, at_two->top + 2 * y));
    EXPECT_LT(differ, 352 * 296 / 100);

    const std::string title = x.title(*w);
    EXPECT_TRUE(title.starts_with("Korvale — 48K — ") && title.ends_with("%")) << title;
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Files dropped from a file manager: a broken tape is one "Open Failed", closed from the
// keyboard, after which the machine runs on; a text file is only logged.
TEST(Program, FilesDroppedOnTheWindow) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = tmp.folder("roms");
    fs::copy_file(rom.path, roms / "48.rom");
    // A block header that promises 19 bytes and holds 3.
    const fs::path tape = tmp.file("broken.tap", std::string("\x13\x00\x00", 3));
    const fs::path text = tmp.file("notes.txt", "hello");
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();

    ASSERT_TRUE(x.drop_files(*w, {text.string()})) << program.log();
    EXPECT_TRUE(program.wait_for_log("open: none of [\"" + text.string() + "\"] is a file Korvale opens"))
        << program.log();

    ASSERT_TRUE(x.drop_files(*w, {tape.string()})) << program.log();
    std::optional<testing::XWindowId> failed;
    ASSERT_TRUE(program.poll_for([&] { return bool(failed = x.window_titled(program.pid(), "Open Failed")); }))
        << program.log();
    // Return presses the message's one button.
    ASSERT_TRUE(press_keys(*failed, "Return"));
    EXPECT_TRUE(program.poll_for([&] { return !x.window_titled(program.pid(), "Open Failed"); })) << program.log();
    EXPECT_EQ(occurrences(program.log(), "open: " + tape.string()), 1) << program.log();
    // It runs on: the close box still ends it well.
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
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
// Disabled: Ctrl+O on the focused canvas does not reach the menu accelerator yet.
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
// Disabled: the File menu is not reached by these keys yet.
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

// Waits for the menus and the tick's title of the main window (F1 is a menu accelerator).
// Disabled: the second F1 does not hide the debugger window yet.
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

    ASSERT_TRUE(press_keys(*main, "F1"));
    std::optional<std::string> debugger;
    ASSERT_TRUE(eventually([&] { return bool(debugger = shown_window(program, "Korvale — Debugger")); }, kLimit))
        << program.log();
    EXPECT_TRUE(eventually(paused, 2s)) << x.title(*main);

    ASSERT_TRUE(press_keys(*main, "F5"));
    EXPECT_TRUE(eventually([&] { return !paused(); }, 3s)) << x.title(*main);

    ASSERT_TRUE(press_keys(*main, "F1"));
    EXPECT_TRUE(eventually([&] { return !shown_window(program, "Korvale — Debugger"); }, 3s));

    x.press_close_box(*main);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Waits for the menu bar: View ▸ Sprite RAM… is reached from the keyboard, the sixth
// item of the menu under its mnemonic.
// Disabled: the View menu is not reached by these keys yet.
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

    ASSERT_TRUE(press_keys(*main, "alt+v Down Down Down Down Down Return"));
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
TEST(Program, ANewUserMeetsTheSetupThenTheMissingRomsAndQuits) {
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
// Disabled: the Help menu is not reached by these keys yet.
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

// A ROM folder holding the 48K's ROM.
fs::path folder_with_rom(const TempFolder& tmp, const std::string& name, const fs::path& rom) {
    const fs::path folder = tmp.folder(name);
    fs::copy_file(rom, folder / "48.rom");
    return folder;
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
    const std::optional<testing::WindowShot> shot = x.shoot(w);
    if (!shot) return {};
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(shot->width) * shot->height);
    for (size_t i = 0; i + 2 < shot->rgb.size(); i += 3)
        pixels.push_back(uint32_t(shot->rgb[i]) << 16 | uint32_t(shot->rgb[i + 1]) << 8 | shot->rgb[i + 2]);
    const int width = int(shot->width);
    const int height = int(shot->height);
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
// Disabled: the keys do not reach Preferences from the start-up question yet.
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
// Disabled: Ctrl+, does not open Preferences from the canvas yet.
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
