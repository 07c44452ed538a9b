// The windowed program run as a new user runs it on the test's X display: started with
// its own home folder and configuration, its window, log and exit waited for, keys sent
// through xdotool, and the machine's picture read back off the window.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/present.hpp"
#include "desktop/tests/x11_probe.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/temp_folder.hpp"

extern char** environ;

namespace korvale::desktop::program_harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempFolder;

// Runs are slow under the sanitizers; a limit only keeps a hung run from holding the suite.
constexpr auto kLimit = 90s;

inline std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `done` holds within `limit`, asked every 20 ms.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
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
        return eventually(std::forward<F>(done), kLimit);
    }

    fs::path err_;
    pid_t pid_ = -1;
};

inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}


inline bool has_line(const std::vector<std::string>& rows, const std::string& text) {
    return std::any_of(rows.begin(), rows.end(), [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

inline std::string joined(const std::vector<std::string>& rows) {
    std::string all;
    for (const auto& r : rows) all += r + "\n";
    return all;
}

// Runs a tool to its end, without a shell, its standard output into `out` when given:
// its exit status, -1 when it could not start.
inline int run_tool(std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (out && pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out) {
        posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
    }
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        close(pipe_fds[1]);
        out->clear();
        char buffer[4096];
        for (ssize_t n; started == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out->append(buffer, size_t(n));
        close(pipe_fds[0]);
    }
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xdotool with the arguments; whether it succeeded.
inline bool xdotool(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), "xdotool");
    return run_tool(std::move(args), out) == 0;
}

// Gives the window the keyboard and presses the keys there.
// Keys are separated by spaces and pressed one after another.
inline bool press_keys(testing::XWindowId w, const std::string& keys) {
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
inline void quit_at_the_missing_roms_question(Program& program) {
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(program.wait_for_window(x)) << program.log();
    std::optional<testing::XWindowId> question;
    ASSERT_TRUE(program.poll_for([&] { return bool(question = x.window_titled(program.pid(), "Missing ROMs")); }))
        << program.log();
    ASSERT_TRUE(press_keys(*question, "Escape"));
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

inline frontend::Config load_config(const fs::path& path) {
    platform::ConfigStore store(path);
    return frontend::Config::load(store);
}

inline void save_config(const fs::path& path, const frontend::Config& config) {
    platform::ConfigStore store(path);
    ASSERT_TRUE(config.save(store));
}

// A configuration with the update check off: the check would look for a server that this
// machine cannot reach.
inline frontend::Config quiet_config() {
    frontend::Config config;
    config.update.check_enabled = false;
    return config;
}

// A ROM folder holding the 48K's ROM.
inline fs::path folder_with_rom(const TempFolder& tmp, const std::string& name, const fs::path& rom) {
    const fs::path folder = tmp.folder(name);
    fs::copy_file(rom, folder / "48.rom");
    return folder;
}

// A 48K with its ROM found in a folder of the run's own, on this configuration with the
// update check off.
inline Program start_48k(const TempFolder& tmp, const fs::path& rom, frontend::Config config,
                         const std::vector<std::string>& env = {}) {
    const fs::path roms = folder_with_rom(tmp, "roms", rom);
    config.update.check_enabled = false;
    save_config(tmp / "c.json", config);
    return Program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"}, env);
}

// The 352 x 296 picture read back from a canvas at (x0, y0) of the shot, cw x ch pixels,
// through the letterbox rule: each picture pixel from the first canvas pixel showing it.
inline std::optional<test_support::DecodedPng> picture_in(const testing::WindowShot& shot, uint32_t x0, uint32_t y0,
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

inline bool same_colour(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

inline std::optional<CanvasArea> canvas_area(const testing::WindowShot& image) {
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
    // Ink within the picture only: the letterbox bars beside it are black too.
    for (int y = top; y <= bottom && a.ink_rows_from < 0; ++y)
        for (int i = a.left; i < a.left + a.width; ++i)
            if (const uint8_t* p = image.at(uint32_t(i), uint32_t(y)); p[0] < 40 && p[1] < 40 && p[2] < 40) {
                a.ink_rows_from = y - top;
                break;
            }
    return a;
}

// The picture on the main window's shot: the canvas is where the picture's border is,
// below the menu bar and the toolbar.
inline std::optional<test_support::DecodedPng> picture_in_main_window(const testing::WindowShot& shot) {
    const std::optional<CanvasArea> area = canvas_area(shot);
    if (!area || area->height <= 0 || area->width <= 0) return std::nullopt;
    return picture_in(shot, 0, uint32_t(area->top), shot.width, uint32_t(area->height));
}

// The rows of text on the machine's screen as the main window shows it; none while the
// picture cannot be found.
inline std::vector<std::string> window_text(testing::X11Probe& x, testing::XWindowId w, const fs::path& rom) {
    const std::optional<testing::WindowShot> shot = x.shoot(w);
    const std::optional<test_support::DecodedPng> picture = shot ? picture_in_main_window(*shot) : std::nullopt;
    return picture ? test_support::picture_text(*picture, rom) : std::vector<std::string>{};
}



// Waits for the program to show a viewable window with exactly this title. The titles'
// em dashes are only in _NET_WM_NAME, which xdotool's search does not match reliably,
// so windows are found by the probe.
inline std::optional<testing::XWindowId> wait_for_title(testing::X11Probe& x, const Program& program,
                                                        const std::string& title) {
    std::optional<testing::XWindowId> w;
    program.poll_for([&] { return bool(w = x.window_titled(program.pid(), title)); });
    return w;
}

// Waits for the program to show no window with this title, within `limit`.
inline bool wait_until_gone(testing::X11Probe& x, const Program& program, const std::string& title,
                            std::chrono::milliseconds limit = kLimit) {
    return eventually([&] { return !x.window_titled(program.pid(), title); }, limit);
}

// Opens the menu bar's menu at `index` (0 for File) with a click on its title, as a user
// with a mouse would. The titles are found on the window's shot: runs of dark text along
// the bar, apart from each other by more than a letter's gap.
inline bool open_menu(testing::X11Probe& x, testing::XWindowId w, size_t index) {
    const std::optional<testing::WindowShot> shot = x.shoot(w);
    if (!shot || shot->height < 30) return false;
    std::vector<std::pair<uint32_t, uint32_t>> titles;
    uint32_t top = 30, bottom = 0;
    for (uint32_t i = 0; i < shot->width; ++i) {
        bool dark = false;
        for (uint32_t y = 0; y < 24; ++y)
            if (const uint8_t* p = shot->at(i, y); p[0] + p[1] + p[2] < 300) {
                dark = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (!dark) continue;
        if (!titles.empty() && i - titles.back().second <= 8) titles.back().second = i;
        else titles.emplace_back(i, i);
    }
    if (index >= titles.size()) return false;
    const std::string id = std::to_string(w);
    const std::string cx = std::to_string((titles[index].first + titles[index].second) / 2);
    const std::string cy = std::to_string((top + bottom) / 2);
    return xdotool({"windowfocus", "--sync", id}) && xdotool({"mousemove", "--window", id, "--sync", cx, cy}) &&
           xdotool({"click", "1"});
}

// A model to boot in the window: the ROM files its folder needs (each a file of the
// test's and the name it goes under), the one whose font its screen is read against, and
// a line its screen shows once it has booted.
struct Model {
    std::string machine;
    std::vector<std::pair<fs::path, std::string>> roms;
    fs::path font_rom;
    std::string ready;
};

// The classic models of the test data's roms folder, ready at their start-up screens.
inline Model classic_model(const fs::path& data, const std::string& machine) {
    const fs::path roms = data / "roms";
    auto files = [&](std::initializer_list<const char*> names) {
        std::vector<std::pair<fs::path, std::string>> out;
        for (const char* name : names) out.emplace_back(roms / name, name);
        return out;
    };
    if (machine == "128k") return {machine, files({"128-0.rom", "128-1.rom"}), roms / "128-1.rom", "48 BASIC"};
    if (machine == "plus3")
        return {machine, files({"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}), roms / "plus3-3.rom",
                "+3 BASIC"};
    return {machine, files({"48.rom"}), roms / "48.rom", "\u00A9 1982 Sinclair Research Ltd"};
}

// A model booted in the window at scale 1 without the bars, so that the canvas is the
// picture's own size and its text is read at scale 1, with the keyboard on its canvas.
// Keys go in two forms: `keys` presses xdotool chords ("shift+equal", "ctrl+o") each
// held for four frames; `type` types as a person does (below).
struct BootedModel {
    explicit BootedModel(const Model& model)
        : tmp("keys"), rom(model.font_rom), ready(model.ready), program(start(tmp, model)) {}

    static Program start(const TempFolder& tmp, const Model& model) {
        const fs::path roms = tmp.folder("roms");
        for (const auto& [file, name] : model.roms) fs::copy_file(file, roms / name);
        frontend::Config config = quiet_config();
        config.view.scale = 1;
        config.view.show_statusbar = false;
        config.view.show_toolbar = false;
        save_config(tmp / "c.json", config);
        return Program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine",
                             model.machine},
                       {"KORVALE_NO_GL="});
    }

    // Waits for the line of a booted machine, then gives the window the keyboard. `step`
    // says how far it got.
    bool boot() {
        step = "the window";
        if (!x.ok() || !(window = program.wait_for_window(x))) return false;
        // The frame's own window, which the toolkit's hidden leader window is not.
        step = "the frame's window";
        std::string listed;
        if (!xdotool({"search", "--onlyvisible", "--pid", std::to_string(program.pid())}, &listed)) return false;
        shown = std::stoul(listed);
        step = "the booted screen";
        if (!wait_for_text(ready)) return false;
        step = "the keyboard";
        return xdotool({"windowfocus", std::to_string(shown)});
    }
    std::vector<std::string> text() { return window_text(x, shown, rom); }
    bool wait_for_text(const std::string& line) {
        return program.poll_for([&] { return has_line(rows = text(), line); });
    }

    // Each chord held for four frames, as the ROM scans the keyboard once a frame.
    bool keys(const std::vector<std::string>& chords) {
        std::vector<std::string> args;
        for (const std::string& chord : chords)
            args.insert(args.end(), {"keydown", chord, "sleep", "0.08", "keyup", chord, "sleep", "0.08"});
        return xdotool(args);
    }

    // Types the keys in one xdotool run. A key is its X key name; "S-k" is k with Shift,
    // "C-k" k with the right-hand Ctrl (SYMBOL SHIFT) and "L-k" k with the left-hand Ctrl
    // (the menu accelerators), the modifier let go first; "T-k" is a tap of 10 ms,
    // shorter than a frame. The holds vary from 40 to 80 ms.
    bool type(const std::vector<std::string>& keys) {
        std::vector<std::string> args;
        for (const std::string& k : keys) {
            const std::string hold = fmt::format("0.0{}", 4 + 2 * (presses++ % 3));
            const bool modified = k.size() > 2 && k[1] == '-';
            const std::string key = modified ? k.substr(2) : k;
            if (modified && k[0] == 'T') {
                args.insert(args.end(), {"keydown", key, "sleep", "0.01", "keyup", key});
            } else if (modified) {
                const std::string modifier = k[0] == 'S' ? "Shift_L" : k[0] == 'L' ? "Control_L" : "Control_R";
                args.insert(args.end(), {"keydown", modifier, "sleep", "0.02", "keydown", key, "sleep", hold, "keyup",
                                         modifier, "sleep", "0.02", "keyup", key});
            } else {
                args.insert(args.end(), {"keydown", key, "sleep", hold, "keyup", key});
            }
            // Past the five frames in which the ROM still counts a key let go as held.
            args.insert(args.end(), {"sleep", "0.12"});
        }
        return xdotool(args);
    }

    TempFolder tmp;
    fs::path rom;  // the ROM whose font the screen is read against
    std::string ready;
    Program program;
    testing::X11Probe x;
    std::optional<testing::XWindowId> window;
    testing::XWindowId shown = 0;
    std::vector<std::string> rows;
    std::string step;
    int presses = 0;
};

// The 48K on this ROM (the test data's, or the free one), booted to its copyright line.
struct Booted48K : BootedModel {
    explicit Booted48K(const fs::path& rom_path)
        : BootedModel(Model{"48k", {{rom_path, "48.rom"}}, rom_path, "1982 Sinclair Research Ltd"}) {}
};

}  // namespace korvale::desktop::program_harness
