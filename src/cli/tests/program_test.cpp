// Runs the built program: what a user sees on the terminal and the exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/args.hpp"
#include "test_support/testdata.hpp"
#include "cli/tests/helpers.hpp"
#include "test_support/dzrp_client.hpp"
#include "test_support/basic_tape.hpp"
#include "test_support/line_client.hpp"
#include "test_support/png_screen.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;

// Every run names a scratch configuration and a scratch home.
RunResult run(const TempFolder& tmp, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {"--config", (tmp / "config.json").string()});
    env.push_back("HOME=" + tmp.folder("home").string());
    return testing::run_program(args, tmp, env);
}

TEST(Program, HelpListsEveryOptionAndVersionNamesTheBoard) {
    TempFolder tmp;
    const RunResult help = run(tmp, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_text());
    for (const auto& s : option_table()) EXPECT_NE(help.out.find(std::string(s.help)), std::string::npos) << s.id;

    const RunResult version = run(tmp, {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Korvale 1.0.0 (2026-11-01, 076b8d7)\nNext KS3 board, core 3.02.04\n");
}

TEST(Program, HelpWithoutConfigWritesTheDefaultFile) {
    TempFolder tmp;
    const RunResult r = testing::run_program({"--help"}, tmp, {"HOME=" + tmp.folder("home").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::exists(tmp / "home/.korvale/config.json"));
}

TEST(Program, UnknownMachineExitsTwoNamingTheValidOnes) {
    TempFolder tmp;
    const RunResult r = run(tmp, {"--machine", "zx81"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("invalid value 'zx81' for '--machine <MACHINE>'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[possible values: 16k, 48k, 128k, plus2a, plus3, next]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: korvale"), std::string::npos);
}

TEST(Program, InspectSnapshotPrintsTheSummary) {
    TempFolder tmp;
    const auto sna = tmp.bytes("game.sna", testing::sna48_fixture());
    const auto z80 = tmp.bytes("game128.z80", testing::z80_128_fixture());

    // The inspection wins over every other mode option.
    const RunResult a = run(tmp, {"--inspect-snapshot", sna.string(), "--screenshot", "x.png", "--run-tests", "."});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, sna.string() +
                         ": format: 48K SNA/Z80\n"
                         "pc=8123 sp=FF02 af=0044 bc=EEDD de=CCBB hl=AA99 ix=0302 iy=5C01\n"
                         "af'=8877 bc'=6655 de'=4433 hl'=2211 i=3F r=42 im=1 iff1=0 iff2=1 border=2\n"
                         "ram: 48K image $4000-$FFFF (banks 5,2,0)\n");

    const RunResult b = run(tmp, {"--dump-snapshot", z80.string()});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, z80.string() +
                         ": format: 128K SNA/Z80\n"
                         "pc=8000 sp=C000 af=1234 bc=0000 de=0000 hl=0000 ix=0000 iy=0000\n"
                         "af'=0000 bc'=0000 de'=0000 hl'=0000 i=3F r=05 im=1 iff1=1 iff2=0 border=3\n"
                         "$7FFD=17 (bank7 at $C000, ROM1, shadow=0) banks-nonzero=[0, 7]\n");

    // A savestate as --savestate writes it: its header, and the payload it holds.
    std::vector<uint8_t> state{'S', 'V', 'S', 'T', 23, 0, 4, 't', 'e', 's', 't', 2, 0, 'a', 'b', 'c', 'd'};
    const auto kvst = tmp.bytes("game.kvst", state);
    const RunResult c = run(tmp, {"--inspect-snapshot", kvst.string()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, kvst.string() + ": Korvale savestate (format v23) of a Spectrum 48K, written by Korvale test: 4 "
                                     "bytes of state\n");
}

TEST(Program, InspectSnapshotFailsWithTheReadersError) {
    TempFolder tmp;
    struct Case { std::string name; std::string content; std::string message; };
    const Case cases[] = {
        {"short.sna", "not a snapshot", "unrecognised SNA size 14 (expected 49179, 131103 or 147487)"},
        {"cut.z80", std::string(20, '\0'), "Z80 file too short"},
        {"notes.txt", "hello", "unsupported snapshot extension: txt"},
        {"notes.KVST", "hello", "not a Korvale savestate (bad magic)"},
    };
    struct Unreadable { std::filesystem::path path; std::string message; };
    const auto folder = tmp.folder("saved.sna");
    const Unreadable unreadable[] = {
        {folder, "cannot read " + folder.string() + ": is a folder, not a regular file"},
        {tmp / "none.z80", "cannot read Z80: " + (tmp / "none.z80").string() + ": No such file or directory"},
        {tmp / "none.sna", "cannot stat " + (tmp / "none.sna").string() + ": No such file or directory"},
    };
    for (const auto& u : unreadable) {
        const RunResult r = run(tmp, {"--inspect-snapshot", u.path.string()});
        EXPECT_EQ(r.status, 1) << u.path;
        EXPECT_NE(r.err.find(fmt::format("dump-snapshot {}: {}\n", u.path.string(), u.message)), std::string::npos)
            << r.err;
    }
    for (const auto& c : cases) {
        const auto path = tmp.file(c.name, c.content);
        const RunResult r = run(tmp, {"--inspect-snapshot", path.string()});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(fmt::format("dump-snapshot {}: {}", path.string(), c.message)), std::string::npos)
            << r.err;
    }
}

// Without a display there is no window to run: the windowed mode says so and fails,
// rather than ending as if the run had happened.
TEST(Program, WindowedWithoutADisplayFailsLoudly) {
    TempFolder tmp;
    const RunResult r = run(tmp, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("desktop: the window could not be opened"), std::string::npos) << r.err;
}

// The headless server as a user tries it: it runs until Ctrl-C or SIGTERM, then stops
// in order with status 0 and says how many frames it ran, paced to real time.
TEST(Program, HeadlessServerRunsUntilStoppedAndCountsItsFrames) {
    KORVALE_REQUIRE_48K_ROM(boot);
    for (const int sig : {SIGTERM, SIGINT}) {
        TempFolder tmp;
        const auto roms = tmp.folder("roms");
        std::filesystem::copy_file(boot.path, roms / "48.rom");
        const testing::Started started_program = testing::start_program(
            {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(), "--machine", "48k",
             "--headless"},
            tmp, {"HOME=" + tmp.folder("home").string()});
        const pid_t pid = started_program.pid;
        ASSERT_GT(pid, 0);
        const auto started = std::chrono::steady_clock::now();
        // The program says it runs once its stop signals are in hand; a signal before that
        // would end it as the default action does.
        const bool running = testing::wait_for_output(
            started_program, "headless: emulation running with NO debug server, no window; Ctrl-C to stop");
        // Then it runs for a while, for there to be frames to count.
        if (running) std::this_thread::sleep_for(std::chrono::seconds(2));
        ::kill(pid, sig);
        const auto stopped = std::chrono::steady_clock::now();
        const RunResult r = testing::wait_program(started_program);
        ASSERT_TRUE(running) << r.err;
        const auto ran = std::chrono::duration<double>(stopped - started).count();
        // Not a measure of speed: a program that did not stop at the signal runs on to the
        // wait's limit.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30)) << "stops at the signal";
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("headless: stopped after ([0-9]+) frames"))) << r.err;
        const long frames = std::stol(m[1]);
        // Never faster than 50 frames a second; start-up and a loaded machine may cost some,
        // so how many ran is not asserted beyond there being some.
        EXPECT_LE(frames, long(ran * 50.1) + 1);
        EXPECT_GE(frames, 1);
    }
}

TEST(Program, HeadlessServerThatCannotStartFailsAtOnce) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"--machine", "48k"},
         "cannot start — Missing ROMs: Korvale can't find the ROM files the 48K needs:   48.rom  Looked in:   " +
             roms.string()},
        {{"--machine", "next"},
         "headless Next needs an SD image — pass --sd <path.img>, or place a korvale-next-*.img / *.mmc in " +
             roms.string()},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--roms-dir", roms.string(), "--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto t0 = std::chrono::steady_clock::now();
        // No system folder either: no free ROM stands in for the missing 48.rom.
        const RunResult r = run(tmp, args, {"KORVALE_SYSTEM_ROMS="});
        EXPECT_EQ(r.status, 1) << c.message;
        // At once rather than never: a server that started would run to the wait's limit.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25)) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("headless: stopped"), std::string::npos) << r.err;
    }
}

// A port no one listens on now, for a program started by the test to take.
uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return port;
}

// The address a listener on the port is bound to, as the system lists it.
std::string listening_address(uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    const std::string wanted = fmt::format(":{:04X} ", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(wanted.substr(0, wanted.size() - 1))) return local.substr(0, 8);
    }
    return "";
}

// One request and its reply.
std::string hdp_ask(test_support::LineClient& c, std::string_view line) {
    EXPECT_TRUE(c.send(std::string(line) + "\n"));
    return c.read_frame().value_or("(nothing)");
}

// A headless 48K with the HDP server on the port, and a client that has read its
// greeting (none when it never came).
struct HdpServer {
    testing::Started program;
    std::unique_ptr<test_support::LineClient> client;
    std::optional<std::string> banner;
};
HdpServer start_hdp_server(const TempFolder& tmp, const std::filesystem::path& roms, uint16_t port,
                           const std::vector<std::string>& more = {}) {
    HdpServer s;
    std::vector<std::string> args = {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(),
                                     "--machine", "48k", "--headless", "--debug-protocol", "hdp",
                                     "--hdp-port", std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    s.program = testing::start_program(args, tmp, {"HOME=" + tmp.folder("home").string()});
    for (int tries = 0; s.program.pid > 0 && tries < 300 && !s.banner; ++tries) {
        s.client = std::make_unique<test_support::LineClient>(port);
        if (s.client->connected()) s.banner = s.client->read_frame();
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return s;
}

// What a new user of the debugger does first: a headless 48K with the HDP server, a
// client that reads the greeting and the help, stops at a breakpoint and quits.
TEST(Program, HeadlessServerServesAnHdpClient) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    HdpServer server = start_hdp_server(tmp, roms, port);
    const testing::Started& program = server.program;
    ASSERT_GT(program.pid, 0);
    const std::optional<std::string>& banner = server.banner;
    std::unique_ptr<test_support::LineClient>& client = server.client;
    ASSERT_EQ(banner, "Korvale debug protocol (HDP) -- type 'help'\n\n");
    EXPECT_EQ(listening_address(port), "0100007F") << "listens on 127.0.0.1 only";

    test_support::LineClient& c = *client;
    auto ask = [&c](std::string_view line) {
        EXPECT_TRUE(c.send(std::string(line) + "\n"));
        return c.read_frame().value_or("(nothing)");
    };
    const std::string help = ask("help");
    EXPECT_EQ(help.size(), 5484u + 2) << help;
    EXPECT_TRUE(ask("reg").starts_with("af="));
    EXPECT_TRUE(ask("pause").starts_with("paused pc="));
    // The pause the request caused is told after its reply.
    EXPECT_TRUE(c.read_frame().value_or("").starts_with("*stopped pc="));
    EXPECT_EQ(ask("bp add pc 0038"), "bp #1 added\n\n");
    EXPECT_EQ(ask("c"), "running\n\n");
    EXPECT_EQ(c.read_frame(), "*stopped pc=0038 reason=bp id=1\n\n");
    {
        test_support::LineClient second(port);
        EXPECT_EQ(second.read_to_end(), "*busy -- HDP serves one client at a time\n\n");
    }
    EXPECT_TRUE(c.send("quit\n"));
    EXPECT_EQ(c.read_to_end(), "bye\n\n");
    c.close();
    // The server's sign that it has seen the client go, before the program is stopped.
    EXPECT_TRUE(testing::wait_for_output(program, "hdp: client disconnected"));

    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(program, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line :
         {fmt::format("hdp: listening on port {}", port), fmt::format("debug: a client connects to HDP 127.0.0.1:{}", port),
          std::string("headless: emulation + 1 debug server(s) running, no window; Ctrl-C to stop"),
          std::string("hdp: client disconnected")})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("which is not this machine only"), std::string::npos) << r.err;
}

// A real-mode tape in the headless server waits for the ROM's loader, as in the window:
// LOAD "" typed through HDP, long after the start, reads the header from its first
// pulse, and LD-BYTES returns with it (to SA/LD-RET) within the header's tape time.
TEST(Program, HeadlessServerPlaysARealModeTapeWhenTheLoaderWaits) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const auto tape = tmp.bytes("poke.tap", test_support::poke_tape());
    const uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    HdpServer server = start_hdp_server(tmp, roms, port, {"--tape", tape.string(), "--tape-mode", "real"});
    ASSERT_GT(server.program.pid, 0);
    ASSERT_TRUE(server.banner);
    test_support::LineClient& c = *server.client;
    const auto ask = [&c](std::string_view line) { return hdp_ask(c, line); };
    // Waits for the next stop the server tells of, for at most `seconds`.
    auto stopped = [&c](int seconds) {
        for (int i = 0; i < seconds; ++i)
            if (const auto frame = c.read_frame(); frame && frame->starts_with("*stopped")) return *frame;
        return std::string("(no stop)");
    };
    EXPECT_TRUE(ask("pause").starts_with("paused"));
    stopped(2);
    const auto frames = [&] {
        const std::string f = ask("frame");
        return f.starts_with("frame ") ? std::stol(f.substr(6)) : -1L;
    };
    ask("runframes 200");
    stopped(30);  // past the start-up screen
    for (const char* chord : {"j", "sym+p", "sym+p", "enter"}) {
        EXPECT_TRUE(ask(fmt::format("key {} 4", chord)).starts_with("pressed")) << chord;
        ask("runframes 10");
        stopped(10);
    }
    EXPECT_EQ(ask("bp add pc 053f"), "bp #1 added\n\n");
    const long typed = frames();
    EXPECT_EQ(ask("c"), "running\n\n");
    EXPECT_EQ(stopped(30), "*stopped pc=053F reason=bp id=1\n\n");
    const long header = frames() - typed;
    // The header's pilot alone is 5 s and its bytes 0.1 s: 255 frames of the tape.
    EXPECT_GT(header, 230) << "read at tape speed";
    EXPECT_LT(header, 300) << "from the tape's start, once the loader waited";
    EXPECT_TRUE(c.send("quit\n"));
    c.close();
    ASSERT_EQ(::kill(server.program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(server.program, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tape: the ROM's loader waits; the tape plays in real time"), std::string::npos) << r.err;
}

// What a client run as another user of this machine (nobody, through setpriv) reads
// once it has connected to the port; none when no such client can be run. Bounded: the
// client gives up after ten seconds.
std::optional<std::string> read_as_other_user(uint16_t port) {
    const std::string command = fmt::format(
        "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "
        "'exec 3<>/dev/tcp/127.0.0.1/{} || exit 97; timeout 10 cat <&3' 2>/dev/null",
        port);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 97 || WEXITSTATUS(status) == 127) return std::nullopt;
    return out;
}

// On the default address both debug servers are their owner's alone: another user of
// the machine is refused, by uid, before a byte is served, and the owner is served as
// before, on HDP and on DZRP.
TEST(Program, DebugServersRefuseAnotherLocalUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    KORVALE_REQUIRE_48K_ROM(boot);
    constexpr uint16_t kDzrpPort = 11000;
    const testing::FixedPortTurn turn(kDzrpPort);
    if (!listening_address(kDzrpPort).empty()) GTEST_SKIP() << "port 11000 is taken by another program on this machine";
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    const testing::Started program = testing::start_program(
        {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(), "--machine", "48k", "--headless",
         "--debug-protocol", "both", "--hdp-port", std::to_string(port)},
        tmp, {"HOME=" + tmp.folder("home").string()});
    ASSERT_GT(program.pid, 0);
    struct StopOnExit {
        pid_t pid;
        ~StopOnExit() {
            if (::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } stop_on_exit{program.pid};
    ASSERT_TRUE(testing::wait_for_output(program, "headless: emulation + 2 debug server(s) running"));

    const std::optional<std::string> hdp = read_as_other_user(port);
    if (!hdp) GTEST_SKIP() << "no client could be run as uid 65534";
    EXPECT_EQ(*hdp, "*refused -- this HDP serves only the user running Korvale\n\n");
    EXPECT_EQ(read_as_other_user(kDzrpPort), "") << "DZRP closes with nothing written";
    EXPECT_TRUE(testing::wait_for_output(program, "dzrp: refused 127.0.0.1:"));

    test_support::LineClient owner(port);
    ASSERT_EQ(owner.read_frame(), "Korvale debug protocol (HDP) -- type 'help'\n\n");
    ASSERT_TRUE(owner.send("reg\n"));
    EXPECT_TRUE(owner.read_frame().value_or("").starts_with("af="));
    test_support::DzrpClient dzrp(kDzrpPort);
    ASSERT_TRUE(dzrp.connected());
    EXPECT_TRUE(dzrp.ask(1, 1, {2, 1, 0, 't', 'e', 's', 't', 0}).has_value()) << "the owner's DZRP client is served";
    owner.close();

    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(program, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    // The line that names the uid, among any other refusals (a busy server's).
    for (const std::string_view server : {"hdp", "dzrp"}) {
        bool named = false;
        for (size_t at = r.err.find(fmt::format("{}: refused 127.0.0.1:", server)); at != std::string::npos && !named;
             at = r.err.find(fmt::format("{}: refused 127.0.0.1:", server), at + 1)) {
            const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
            named = line.ends_with(" — its socket belongs to uid 65534, not to uid 0 running Korvale");
        }
        EXPECT_TRUE(named) << server << "\n" << r.err;
    }
}

// A debugger drives the script host of the headless server: an expression with a
// string literal in it, a script file loaded and its handlers listed, a parse error.
TEST(HdpScript, TheHeadlessServerEvaluatesLoadsAndLists) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const std::string script = tmp.file("h.rhai", "fn on_frame(f) {}\n").string();
    const uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    HdpServer server = start_hdp_server(tmp, roms, port);
    ASSERT_GT(server.program.pid, 0);
    ASSERT_TRUE(server.banner);
    test_support::LineClient& c = *server.client;
    auto ask = [&c](std::string_view line) {
        EXPECT_TRUE(c.send(std::string(line) + "\n"));
        return c.read_frame().value_or("(nothing)");
    };
    EXPECT_EQ(ask("script eval 1 + 2"), "3\n\n");
    // Paused, the pc stays where the pause reply says.
    const std::string paused = ask("pause");
    ASSERT_TRUE(paused.starts_with("paused pc=")) << paused;
    EXPECT_TRUE(c.read_frame().value_or("").starts_with("*stopped pc="));
    const unsigned long pc = std::stoul(paused.substr(10, 4), nullptr, 16);
    EXPECT_EQ(ask(R"(script eval reg("pc"))"), fmt::format("{}\n\n", pc));
    EXPECT_EQ(ask("script list"), "no script loaded\n\n");
    EXPECT_EQ(ask("script load " + script), fmt::format("loaded {}; handlers: [on_frame]\n\n", script));
    EXPECT_EQ(ask("script list"), "handlers: [on_frame]\n\n");
    const std::string bad = ask("script eval 1 +");
    EXPECT_TRUE(bad.starts_with("eval error: ")) << bad;
    EXPECT_TRUE(c.send("quit\n"));
    EXPECT_EQ(c.read_to_end(), "bye\n\n");
    c.close();

    ASSERT_EQ(::kill(server.program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(server.program, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
}

// A user's first script: it prints from on_frame every tenth frame and stops the
// capture at frame 60, which ends with status 0.
TEST(ScriptHooks, ACaptureLogsTheScriptsLinesAndEndsWhereItStops) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const auto script = tmp.file("s.rhai", R"(fn on_frame(f) {
    if f % 10 == 0 { print(`frame ${f} pc ${reg("pc").to_hex()}`); }
    if f == 60 { stop(); }
}
)");
    const RunResult r = run(tmp, {"--roms-dir", roms.string(), "--machine", "48k", "--script", script.string(),
                                  "--screenshot", (tmp / "x.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> frames;
    const std::regex line(R"(\[script\] frame ([0-9]+) pc [0-9a-f]+)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it)
        frames.push_back((*it)[1]);
    EXPECT_EQ(frames, (std::vector<std::string>{"10", "20", "30", "40", "50", "60"})) << r.err;
    EXPECT_NE(r.err.find("script: stop() ended the run at frame 60"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(tmp / "x.png"));
}

// What a new user of the DZRP port does first, byte for byte: a headless 48K, INIT,
// the registers, an echo, the ROM's first bytes, a breakpoint at the interrupt routine
// and a run that stops there, then CLOSE.
TEST(Program, HeadlessServerServesADzrpClient) {
    KORVALE_REQUIRE_48K_ROM(boot);
    constexpr uint16_t kPort = 11000;  // fixed: the protocol's own port
    const testing::FixedPortTurn turn(kPort);
    if (!listening_address(kPort).empty()) GTEST_SKIP() << "port 11000 is taken by another program on this machine";
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const testing::Started program = testing::start_program(
        {"--config", (tmp / "config.json").string(), "--roms-dir", roms.string(), "--machine", "48k", "--headless",
         "--debug-protocol", "dzrp"},
        tmp, {"HOME=" + tmp.folder("home").string()});
    ASSERT_GT(program.pid, 0);
    // A failed check part-way must not leave the program running.
    struct StopOnExit {
        pid_t pid;
        bool waited = false;
        ~StopOnExit() {
            if (waited) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop_on_exit{program.pid};
    std::unique_ptr<test_support::DzrpClient> client;
    std::optional<std::vector<uint8_t>> init;
    for (int tries = 0; tries < 300 && !init; ++tries) {
        client = std::make_unique<test_support::DzrpClient>(kPort);
        if (client->connected()) init = client->ask(1, 1, {2, 1, 0, 't', 'e', 's', 't', 0});
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    test_support::DzrpClient& c = *client;
    using Bytes = std::vector<uint8_t>;
    Bytes want_init{0, 2, 2, 0, 2};
    for (const char ch : std::string_view("Korvale ZX Spectrum Next Emulator v1.0.0")) want_init.push_back(uint8_t(ch));
    want_init.push_back(0);
    EXPECT_EQ(init, want_init);
    EXPECT_EQ(listening_address(kPort), "0100007F") << "listens on 127.0.0.1 only";

    const std::optional<Bytes> regs = c.ask(2, 3);
    ASSERT_TRUE(regs);
    ASSERT_EQ(regs->size(), 31u);
    EXPECT_EQ(Bytes(regs->end() - 3, regs->end()), (Bytes{2, 0, 1})) << "the 48K's slots: ROM and RAM";
    EXPECT_EQ(c.ask(3, 15, {'a', 'b', 'c'}), (Bytes{'a', 'b', 'c'}));
    std::ifstream rom(boot.path, std::ios::binary);
    Bytes first(8);
    rom.read(reinterpret_cast<char*>(first.data()), std::streamsize(first.size()));
    EXPECT_EQ(c.ask(4, 8, {0, 0x00, 0x00, 8, 0}), first);
    {
        test_support::DzrpClient second(kPort);
        EXPECT_EQ(second.stream().read_to_end(), "") << "a second client is closed with nothing written";
    }

    const std::optional<Bytes> id = c.ask(5, 40, {0x38, 0x00});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, (Bytes{1, 0}));
    EXPECT_EQ(c.ask(6, 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes{});
    const std::optional<Bytes> stop = c.read_frame();
    ASSERT_TRUE(stop);
    ASSERT_GE(stop->size(), 11u);
    EXPECT_EQ((*stop)[4], 0) << "sequence 0";
    EXPECT_EQ((*stop)[5], 1) << "a pause notification";
    EXPECT_EQ((*stop)[7] | (*stop)[8] << 8, 0x0038);
    EXPECT_EQ(stop->back(), 0);

    ASSERT_TRUE(c.send(7, 2));
    EXPECT_EQ(c.read_frame(), (Bytes{1, 0, 0, 0, 7}));
    EXPECT_TRUE(c.at_end());
    EXPECT_TRUE(testing::wait_for_output(program, "dzrp: client disconnected"));

    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    const RunResult r = testing::wait_program(program, std::chrono::seconds(30));
    stop_on_exit.waited = true;
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string_view line :
         {"dzrp: listening on port 11000", "debug: a client connects to DZRP 127.0.0.1:11000",
          "dzrp: client 'test' speaks DZRP 2.1.0", "dzrp: client disconnected"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// The first run a new user makes: the 48K ROM in a folder of its own, a screenshot
// after 200 frames that shows the ROM's start-up screen.
TEST(Program, CaptureWritesTheStartUpScreen) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const auto shot = tmp / "out.png";
    const auto video = tmp / "v.png";
    for (const char* machine : {"16k", "48k"}) {
        std::filesystem::remove(shot);
        const RunResult r = run(tmp, {"--roms-dir", roms.string(), "--machine", machine, "--screenshot", shot.string(),
                                      "--screenshot-frames", "200", "--video", video.string()});
        ASSERT_EQ(r.status, 0) << machine << ": " << r.err;
        const size_t saved_video = r.err.find("saved video to " + video.string());
        const size_t saved_shot = r.err.find("saved screenshot to " + shot.string());
        ASSERT_NE(saved_video, std::string::npos) << r.err;
        ASSERT_NE(saved_shot, std::string::npos) << r.err;
        EXPECT_LT(saved_video, saved_shot);
        const auto png = test_support::decode_png(shot);
        ASSERT_TRUE(png) << machine;
        EXPECT_EQ(png->width, 352u);
        EXPECT_EQ(png->height, 296u);
        const auto text = test_support::picture_text(*png, roms / "48.rom");
        ASSERT_EQ(text.size(), 24u);
        EXPECT_EQ(text[23], boot.banner) << machine;
        EXPECT_EQ(test_support::apng_frame_count(video), 200u);
    }
}

// A fresh home with no ROM anywhere but the system's free one: the 48K starts on it,
// says so once, and the capture shows its start-up screen.
TEST(Program, AFreshHomeStartsThe48kOnTheFreeRom) {
    const std::filesystem::path free_rom = test_support::kFreeRom48;
    if (!std::filesystem::exists(free_rom)) GTEST_SKIP() << "opense-basic is not installed: no " << free_rom;
    TempFolder tmp;
    const auto shot = tmp / "x.png";
    const RunResult r = run(tmp, {"--machine", "48k", "--screenshot", shot.string()},
                            {"KORVALE_SYSTEM_ROMS=" + free_rom.parent_path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = "No 48K ROM found: running the free OpenSE BASIC ROM";
    const size_t said = r.err.find(note);
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(note, said + 1), std::string::npos) << "once: " << r.err;
    const auto png = test_support::decode_png(shot);
    ASSERT_TRUE(png);
    const auto text = test_support::picture_text(*png, free_rom);
    ASSERT_EQ(text.size(), 24u);
    EXPECT_EQ(text[23], " \u00A9 1981 Nine Tiles Networks Ltd");
}

// A script's top level runs at load; what it cannot finish ends the capture with the
// engine's reason, and bounded work, in seconds.
TEST(Program, CaptureLoadsAScriptOrEndsWithTheReasonItCannot) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const struct {
        const char* script;
        int status;
        const char* logged;
    } cases[] = {
        {"fn on_frame(f) {}\nlet x = 40 + 2;\n", 0, "script: loaded {} [on_frame]"},
        {"fn on_frame(f) {\n", 1, "script load failed: {}: "},
        {"loop {}\n", 1, "too many operations"},
        {"let s = \"x\"; loop { s += s; }\n", 1, "string too large"},
    };
    for (const auto& c : cases) {
        const auto script = tmp / "s.rhai";
        std::ofstream(script, std::ios::binary | std::ios::trunc) << c.script;
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = run(tmp, {"--roms-dir", roms.string(), "--machine", "48k", "--script", script.string(),
                                      "--screenshot", (tmp / "x.png").string(), "--screenshot-frames", "1"});
        EXPECT_EQ(r.status, c.status) << c.script << r.err;
        EXPECT_NE(r.err.find(fmt::format(fmt::runtime(c.logged), script.string())), std::string::npos)
            << c.script << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << c.script;
    }
}

TEST(Program, CaptureWithoutItsRomFailsWithStatusOne) {
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    const RunResult r = run(tmp, {"--roms-dir", roms.string(), "--machine", "16k", "--screenshot",
                                  (tmp / "out.png").string()},
                            {"KORVALE_SYSTEM_ROMS="});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("headless capture failed: failed to read ROM: " + (roms / "48.rom").string() +
                         ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.png"));
}

// A new user's first try: no --machine on a fresh configuration. The default machine is
// the Next, so the message names the boot ROM it needs and where it looked, and a run
// without a window says nothing of a UI prompting.
TEST(Program, FreshConfigurationNamesTheBootRomTheNextNeeds) {
    TempFolder tmp;
    const RunResult r = run(tmp, {"--screenshot", (tmp / "out.png").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("headless capture failed: could not load the ZX Spectrum Next boot ROM from"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tbblue_loader.rom: No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the UI will prompt"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.png"));
}

// Outputs named at a FIFO or a folder are refused before anything is built (here not
// even the ROM is there to be read), and the FIFO stays a FIFO.
TEST(Program, CaptureRefusesOutputsThatAreNotRegularFiles) {
    TempFolder tmp;
    const auto fifo = tmp / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = tmp.folder("shots");
    struct Case { std::string option; std::filesystem::path path; std::string kind; };
    const Case cases[] = {
        {"--screenshot", fifo, "a FIFO"},
        {"--screenshot", folder, "a folder"},
        {"--video", fifo, "a FIFO"},
        {"--savestate", folder, "a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--roms-dir", tmp.folder("roms").string(), "--machine", "48k", c.option,
                                         c.path.string()};
        if (c.option != "--screenshot") args.insert(args.end(), {"--screenshot", (tmp / "out.png").string()});
        const RunResult r = run(tmp, args);
        EXPECT_EQ(r.status, 1) << c.option << " " << c.path;
        EXPECT_NE(r.err.find(fmt::format("headless capture failed: {} {}: is {}, not a regular file\n", c.option,
                                          c.path.string(), c.kind)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("failed to read ROM"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.png"));
}

// A capture that fails after its video has started leaves none of its outputs.
TEST(Program, FailedCaptureLeavesNoOutputs) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const auto out = tmp.folder("out");
    const std::vector<std::string> outputs = {
        "--video", (out / "v.png").string(), "--savestate", (out / "s.kvst").string(),
        "--state-json", (out / "state.json").string(), "--screenshot", (out / "shot.png").string()};
    const std::vector<std::string> failures[] = {
        {"--script", tmp.file("s.rhai", "print(1").string()},
        {"--loadstate", tmp.file("bad.kvst", "not a state").string()},
    };
    for (const auto& failure : failures) {
        std::vector<std::string> args = {"--roms-dir", roms.string(), "--machine", "48k", "--screenshot-frames", "10"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        args.insert(args.end(), failure.begin(), failure.end());
        const RunResult r = run(tmp, args);
        EXPECT_EQ(r.status, 1) << failure[0] << ": " << r.err;
        EXPECT_NE(r.err.find("headless capture failed: "), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << failure[0];
    }
}

// Symbol files of both kinds load through --sld, each outcome told in the log; a
// capture asked for symbols it cannot load fails with status 1 and writes nothing.
TEST(Program, SldLoadsExportsAndSldFilesAndNamesTheOneThatFails) {
    KORVALE_REQUIRE_48K_ROM(boot);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(boot.path, roms / "48.rom");
    const auto exports = tmp.file("game.sym", "start\t8000\nloop\t$8010\n");
    const auto program = tmp.bytes("game.sna", testing::sna48_fixture());
    // The program was built after its symbols: they may be out of date.
    std::filesystem::last_write_time(exports, std::filesystem::last_write_time(program) - std::chrono::seconds(5));
    const auto broken = tmp.file("broken.sld", "|SLD.data.version|1\na.asm|3||0|-1|32768\n");
    const auto shot = tmp / "out.png";
    const std::vector<std::string> base = {"--roms-dir", roms.string(), "--machine", "48k", "--screenshot-frames",
                                           "5", "--screenshot", shot.string(), "--load", program.string()};

    std::vector<std::string> args = base;
    args.insert(args.end(), {"--sld", exports.string()});
    RunResult r = run(tmp, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("sld: loaded " + exports.string() + " (symbols)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sld: " + exports.string() + " is older than " + program.string()), std::string::npos)
        << r.err;

    EXPECT_TRUE(std::filesystem::exists(shot));

    std::filesystem::remove(shot);
    args = base;
    args.insert(args.end(), {"--sld", broken.string()});
    r = run(tmp, args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sld: " + broken.string() + ": line 2: expected at least 7 fields"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// A TAP in real mode waits in a run without a window until the ROM's loader reads the
// EAR input: LOAD "" typed six seconds in reads it from its first header at tape speed,
// and the test program starts printing.
TEST(Program, RealModeTapePlaysInACapture) {
    KORVALE_REQUIRE_TESTDATA(data);
    TempFolder tmp;
    const auto roms = tmp.folder("roms");
    std::filesystem::copy_file(data / "roms" / "48.rom", roms / "48.rom");
    const auto shot = tmp / "out.png";
    const std::vector<std::string> base = {"--roms-dir", roms.string(), "--machine", "48k", "--tape",
                                           (data / "z80" / "z80doc.tap").string(), "--tape-mode", "real",
                                           "--keys", "300:j 315:sym+p 330:sym+p 345:enter", "--screenshot",
                                           shot.string()};
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--screenshot-frames", "5200"});
    RunResult r = run(tmp, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("never played"), std::string::npos) << r.err;
    const auto png = test_support::decode_png(shot);
    ASSERT_TRUE(png);
    const auto text = test_support::picture_text(*png, roms / "48.rom");
    ASSERT_EQ(text.size(), 24u);
    EXPECT_TRUE(text[0].starts_with("Z80 doc test")) << text[0];
    EXPECT_TRUE(text[2].starts_with("000 SELF TEST") && text[2].ends_with("OK")) << text[2];

    // A run that ends before the tape has moved says so.
    args = base;
    args.insert(args.end(), {"--screenshot-frames", "0"});
    r = run(tmp, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("--tape " + (data / "z80" / "z80doc.tap").string() + ": the tape never played"),
              std::string::npos)
        << r.err;
}

TEST(Program, LogFileAndFilterFromTheEnvironment) {
    TempFolder tmp;
    const auto log = tmp / "run.log";
    {
        std::ofstream(log) << "old contents\n";
        const RunResult r = run(tmp, {"--log-file", log.string(), "--machine", "48k"}, {"KORVALE_LOG=info"});
        const std::string file = testing::read_text(log);
        EXPECT_EQ(file.rfind("old contents\n", 0), 0u) << "a run appends; what an earlier run logged stays";
        EXPECT_NE(file.find("roms dir: "), std::string::npos) << file;
        EXPECT_NE(r.err.find("roms dir: "), std::string::npos);
        EXPECT_EQ(file.find("no card attached"), std::string::npos);  // debug is off by default
    }
    {
        const RunResult r = run(tmp, {"--log-file=" + log.string()}, {"KORVALE_LOG=info,korvale::args=debug"});
        EXPECT_NE(testing::read_text(log).find("sd0: no card attached"), std::string::npos);
        EXPECT_NE(r.err.find("sd0: no card attached"), std::string::npos);
    }
    {
        // Only the first names the file; the parser then refuses the second.
        const RunResult r = run(tmp, {"--log-file", log.string(), "--log-file", (tmp / "second.log").string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(std::filesystem::exists(log));
        EXPECT_FALSE(std::filesystem::exists(tmp / "second.log"));
    }
    {
        const RunResult r = run(tmp, {"--log-file="});
        EXPECT_NE(r.err.find("--log-file : No such file or directory — logging to stderr only\n"), std::string::npos)
            << r.err;
    }
    {
        const RunResult r = run(tmp, {"--machine", "48k", "--log-file"});  // the parser reports the missing value
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find("logging to stderr only"), std::string::npos);
    }
}

TEST(Program, LogFileThatIsNoFileIsRefusedBeforeAnythingRuns) {
    TempFolder tmp;
    const auto fifo = tmp / "log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string kind;
    };
    const Case cases[] = {{fifo.string(), "a FIFO"}, {tmp.folder("logs").string(), "a folder"}, {"/dev/null", "a character device"}};
    for (const Case& c : cases) {
        // A FIFO nobody reads held the start for ever; now nothing runs and the status says so.
        const RunResult r = run(tmp, {"--log-file", c.path, "--machine", "48k"});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, fmt::format("error: --log-file {}: is {}, not a regular file; nothing was run\n", c.path, c.kind))
            << c.path;
    }
}

}  // namespace
}  // namespace korvale::cli
