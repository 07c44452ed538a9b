// The frame loop's request, stop and debugger steps: the user's requests against the
// control gate, machine switches on real models, breakpoint stops and their
// notifications, the debugger window's requests, the step-over target and the
// step-back history.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "capture/wav.hpp"
#include "debugger/breakpoints.hpp"
#include "debugger/condition.hpp"
#include "frontend/audio.hpp"
#include "frontend/debugger_requests.hpp"
#include "frontend/debugger_view.hpp"
#include "frontend/frame_loop.hpp"
#include "debug_service/run_to.hpp"
#include "frontend/machine_switch.hpp"
#include "frontend/script_host.hpp"
#include "frontend/stops.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "machines/spectrum48k.hpp"
#include "platform/file.hpp"
#include "spectrum/sample_ring.hpp"
#include "test_support/basic_tape.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using testing::FakeClock;
using debug_service::testing::FakeMachine;
using D = DebuggerRequest;

// What the two debug protocols' clients were told, subscribed as a server's
// connection would be.
struct Heard {
    // Optional because a receiver comes from a loop's subscribe() and there is no loop yet when
    // this is built. listen() has to fill both before dzrp() or hdp() is called, as they
    // dereference without a check.
    std::optional<base::BroadcastReceiver<DzrpNotification>> dzrp_rx;
    std::optional<debugger::hdp::DebugEventReceiver> hdp_rx;
    std::vector<DzrpNotification> dzrp_seen;
    std::vector<StoppedEvent> hdp_seen;

    // Moves what has arrived into dzrp_seen and returns the whole list, so a second call still
    // includes earlier notifications. An empty queue, or any item that is not a notification, ends
    // the drain, and the bound of 1000 keeps it finite.
    const std::vector<DzrpNotification>& dzrp() {
        for (int i = 0; i < 1000; ++i) {
            auto item = dzrp_rx->try_recv();
            const auto* n = std::get_if<DzrpNotification>(&item);
            if (!n) break;
            dzrp_seen.push_back(*n);
        }
        return dzrp_seen;
    }
    // Works as dzrp() does, but expects stops alone: std::get throws on any other kind of event,
    // and the test then fails.
    const std::vector<StoppedEvent>& hdp() {
        for (int i = 0; i < 1000; ++i) {
            auto item = hdp_rx->try_recv();
            const auto* e = std::get_if<DebugEvent>(&item);
            if (!e) break;
            hdp_seen.push_back(std::get<StoppedEvent>(*e));
        }
        return hdp_seen;
    }
};

// Both rigs call this before their first iteration, so that what the loop sends from then on
// reaches the receivers.
void listen(FrameLoop& loop, Heard& heard) {
    heard.dzrp_rx.emplace(loop.debug.dzrp_events.subscribe());
    heard.hdp_rx.emplace(loop.debug.hdp_events.subscribe());
}

struct FakeRig {
    FakeClock clock;
    // Borrowed, as the loop owns the fake. It is declared before loop so that m.get() is read
    // before m is moved away. A switch that succeeds would destroy the fake and leave this pointer
    // dangling, so tests with this rig must not complete one.
    FakeMachine* machine;
    FrameLoop loop;
    Heard heard;

    FakeRig() : FakeRig(std::make_unique<FakeMachine>()) {}
    explicit FakeRig(std::unique_ptr<FakeMachine> m)
        : machine(m.get()), loop(UiSharedHandle::create(), std::move(m), clock) {
        listen(loop, heard);
    }
    // Starts pacing afresh at each call. A failed assertion leaves this function but not the test
    // that called it, as fatal gtest checks return from the current function alone.
    void iterate(size_t n = 1) {
        FramePacer pacer = start_pacing(loop);
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    }
    // Compares the whole recorded text, so a call with an argument has to be given with it, as in
    // "load_program_file " followed by the path.
    bool called(std::string_view call) const {
        return std::find(machine->calls.begin(), machine->calls.end(), call) != machine->calls.end();
    }
};

// A 48K of the test data, booted past its start-up screen, in a loop whose arguments
// name the test data's ROM folder.
struct RealRig {
    // The loop works on this very clock, and tests read its recorded sleeps. The rig therefore
    // lives on the heap and is passed by pointer, which keeps the clock's address fixed.
    FakeClock clock;
    // Optional because the machine is built first and may fail. make() fills it before it returns
    // a rig, so l() can dereference it without a check.
    std::optional<FrameLoop> loop;
    Heard heard;

    static std::unique_ptr<RealRig> make(const std::filesystem::path& roms) {
        auto m = machines::Spectrum48K::from_rom_file(roms / "48.rom");
        if (!m) return nullptr;
        // The frames run on the bare machine, before a loop exists, so no client hears of them and
        // the frame count starts at 150. The script test below counts on that number.
        for (int i = 0; i < 150; ++i) (*m)->run_frame_hooked();
        auto rig = std::make_unique<RealRig>();
        rig->loop.emplace(UiSharedHandle::create(), std::move(*m), rig->clock);
        // A machine switch looks for the ROMs of the new model here; without it the switch tests
        // could not build one.
        rig->loop->args.roms_dir = roms;
        listen(*rig->loop, rig->heard);
        return rig;
    }
    FrameLoop& l() { return *loop; }
    void iterate(size_t n = 1) {
        FramePacer pacer = start_pacing(*loop);
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(frame_loop_iteration(*loop, pacer));
    }
    // Puts in one request and runs one iteration. If the machine is still running after the
    // request, a frame passes as well.
    void request(DebuggerRequest r) {
        loop->ui.lock()->debugger_request = std::move(r);
        iterate();
    }
};

// Declares data_dir and rig in the test that uses it, so it belongs at the top of the test body,
// once. A skip returns from the test before a rig is built.
#define REQUIRE_LOOP_48K(rig)                                                                  \
    KORVALE_REQUIRE_TESTDATA(data_dir);                                                        \
    if (!std::filesystem::exists(data_dir / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom"; \
    std::unique_ptr<RealRig> rig = RealRig::make(data_dir / "roms");                           \
    ASSERT_TRUE(rig)

// ---- the user's requests

// One table across the gate: the user interface asks for a machine, an Open, a hard
// reset, a savestate save and load and a volume change in one go.
TEST(UserRequests, TheGateDropsWhatWouldChangeTheMachineAndKeepsSettingsPending) {
    // applied says whether the gate lets the request through: it does with no owner and with the
    // desktop as owner, and refuses when a debug client holds control.
    struct Case { const char* what; std::optional<std::string> owner; bool applied; };
    const Case cases[] = {{"nobody", std::nullopt, true}, {"desktop", "desktop", true}, {"hdp", "hdp", false}};
    for (const Case& c : cases) {
        TempFolder tmp{"requests"};
        FakeRig rig;
        rig.machine->program_pc = 0x8000;
        rig.loop.debug_session.control.owner = c.owner;
        const auto state = tmp / "before.kvst";
        ASSERT_TRUE(platform::write_file_atomic(state, std::vector<uint8_t>(4, 0)));
        {
            // The scope ends the lock before iterate() runs, because the loop takes the same lock
            // to collect the requests.
            UiLock l = rig.loop.ui.lock();
            l->machine_request = MachineKind::SpectrumNext;
            l->open_file_request = tmp.file("game.sna", "x");  // a file that opens: no switch waits on it
            l->reset_request = true;
            l->save_state_request = tmp / "saved.kvst";
            l->load_state_request = state;
            l->mix_levels_request = Audio{0.5f, 0.5f, 0.5f, 0.5f};
        }
        logging::CaptureSink logs;
        if (c.applied) rig.machine->calls.clear();
        // With the switch failing, the fake stays in the loop, so the calls it recorded can still
        // be read through rig.machine after the iteration.
        rig.loop.args.roms_dir = tmp.path();  // the machine request fails to build: no ROMs
        rig.iterate();
        const UiLock l = rig.loop.ui.lock();
        EXPECT_TRUE(std::filesystem::exists(tmp / "saved.kvst")) << c.what << ": a save is always done";
        EXPECT_EQ(rig.called("load_program_file " + (tmp / "game.sna").string()), c.applied) << c.what;
        EXPECT_EQ(rig.called("hard_reset"), c.applied) << c.what;
        EXPECT_EQ(rig.called("load_state"), c.applied) << c.what;
        // Gone in each case: a refused machine request is used up and does not come into effect
        // later, once control is given back.
        EXPECT_FALSE(l->machine_request) << c.what;
        EXPECT_EQ(l->mix_levels_request.has_value(), !c.applied) << c.what << ": settings wait for the gate";
        EXPECT_EQ(rig.loop.machine_kind, MachineKind::Spectrum48K) << c.what;
        if (c.applied) {
            // The switch failed in these rows too, but that goes to the log; a notice here would
            // mean that the gate had refused something.
            EXPECT_FALSE(l->notice) << c.what;
            EXPECT_EQ(rig.loop.args.audio.master, 0.5f) << c.what << ": kept for the next machine";
        } else {
            ASSERT_TRUE(l->notice) << c.what;
            // Several requests were refused in the same iteration, and the user gets a single
            // notice that names the holder.
            EXPECT_EQ(*l->notice, (Notice{"Control Held",
                                          "hdp controls the emulator. Request a handoff before changing it."}));
        }
    }
}

TEST(UserRequests, OpenChoosesTapeDiskOrProgramByExtension) {
    struct Case { const char* name; const char* label; };
    // The extension is compared without regard to case. For ".tap" the standard library takes the
    // whole name as the stem and finds no extension, so it goes the way of "noext" and is opened
    // as a snapshot.
    const Case cases[] = {{"GAME.TZX", "tape"}, {"a.tap", "tape"}, {"b.EDSK", "disk"}, {"c.dsk", "disk"},
                          {".tap", "snapshot"}, {"noext", "snapshot"}, {"x.z80", "snapshot"}};
    for (const Case& c : cases) {
        FakeRig rig;
        // The folder does not exist, so each open fails, and the word in the error tells which
        // loader was chosen without needing valid files.
        rig.loop.ui.lock()->open_file_request = std::filesystem::path("/nowhere") / c.name;
        logging::CaptureSink logs;
        rig.iterate();
        const auto errors = logs.messages(logging::Level::Error);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_TRUE(errors[0].starts_with(fmt::format("failed to load {} /nowhere/{}: ", c.label, c.name))) << errors[0];
        const auto notice = rig.loop.ui.lock()->notice;
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title, "Open Failed");
        EXPECT_TRUE(notice->body.starts_with(fmt::format("Could not open /nowhere/{}:\n", c.name))) << notice->body;
    }
}

// Failures the user would otherwise never hear of get a notice; a disk save is not
// possible yet and says so.
TEST(UserRequests, DiskAndCardFailuresAreToldToTheUser) {
    TempFolder tmp{"media"};
    const auto image = tmp / "card.img";
    ASSERT_TRUE(platform::write_file_atomic(image, std::vector<uint8_t>(512, 0)));
    struct Case {
        const char* what;
        std::function<void(UiShared&)> ask;
        std::string title;
    };
    // In the reformat row slot 0 holds card.img while the request names scanned.img. The request
    // must fail because the card is no longer the one that was scanned, or the wrong image would
    // be wiped.
    const Case cases[] = {
        {"disk insert", [&](UiShared& ui) { ui.disk_insert_request = tmp / "gone.dsk"; }, "Insert Disk Failed"},
        {"disk save", [&](UiShared& ui) { ui.disk_save_request = tmp / "out.dsk"; }, "Save Disk Failed"},
        {"card attach", [&](UiShared& ui) { ui.sd_attach_queue.push_back({1, tmp / "gone.img"}); }, "Attach SD Failed"},
        {"reformat of a card since swapped",
         [&](UiShared& ui) { ui.sd_reformat_request = SdReformat{0, tmp / "scanned.img"}; }, "Reformat Failed"},
    };
    for (const Case& c : cases) {
        FakeRig rig;
        // The card requests need a machine with SD slots, so the fake is turned into a Next first.
        rig.machine->become_next();
        rig.loop.ui.lock()->sd0_path = image;
        // The guard made by lock() is a temporary that lives until the call returns, so ask writes
        // its request under the lock.
        c.ask(*rig.loop.ui.lock());
        rig.iterate();
        const UiLock l = rig.loop.ui.lock();
        ASSERT_TRUE(l->notice) << c.what;
        EXPECT_EQ(l->notice->title, c.title) << c.what;
        // A failed request leaves things as they were: no reset, the first card still in its slot
        // and nothing in the second.
        EXPECT_FALSE(rig.called("hard_reset")) << c.what;
        EXPECT_EQ(l->sd0_path, image) << c.what;
        EXPECT_FALSE(l->sd1_path) << c.what;
    }
}

// The read-only flag is the slot's at the time the request is taken, and the card is
// what a machine built later starts with.
TEST(UserRequests, AnAttachTakesTheSlotsReadOnlyFlagAndIsKeptForTheNextMachine) {
    TempFolder tmp{"attach"};
    const auto image = tmp / "card.img";
    ASSERT_TRUE(platform::write_file_atomic(image, std::vector<uint8_t>(512, 0)));
    FakeRig rig;
    rig.machine->become_next();
    {
        UiLock l = rig.loop.ui.lock();
        l->sd_attach_queue.push_back({1, image});
        // Set after the card was queued, and the queued item carries just slot and path. The flag
        // therefore has to be read when the loop takes the item.
        l->sd1_read_only = true;
    }
    rig.iterate();
    EXPECT_EQ(rig.machine->next_views.sd_paths[1], image.string());
    EXPECT_TRUE(rig.machine->next_views.sd_read_only[1]);
    EXPECT_EQ(rig.loop.ui.lock()->sd1_path, image);
    EXPECT_EQ(rig.loop.args.sd1, image);
    EXPECT_TRUE(rig.loop.args.sd1_read_only);
    // Putting in a card resets the machine, so that it starts with the new card present.
    EXPECT_TRUE(rig.called("hard_reset"));
}

TEST(UserRequests, TheUsersMachineBeatsAScriptsPendingSwitch) {
    REQUIRE_LOOP_48K(rig);
    // Both wishes are pending when the iteration begins. The script's has to be dropped, not
    // postponed, or the 16K would replace the user's 128K one iteration later.
    rig->l().pending_machine_switch = MachineKind::Spectrum16K;
    rig->l().ui.lock()->machine_request = MachineKind::Spectrum128K;
    rig->iterate();
    EXPECT_EQ(rig->l().machine->kind(), MachineKind::Spectrum128K);
    EXPECT_FALSE(rig->l().pending_machine_switch);
    EXPECT_EQ(rig->l().debug_session.machine_switch.target, "128k");
    EXPECT_EQ(rig->l().debug_session.machine_switch.state, debugger::MachineSwitch::Completed);
}

// ---- machine switches on real models

// ---- the tape through the loop

// Types LOAD "" through the record the window's keyboard writes: J, SYMBOL SHIFT + P
// twice, ENTER, each held for 4 frames and let go for 6.
void type_load_through_the_window(RealRig& rig) {
    // Each pair is a row and a bit of the keyboard matrix, and the pairs of one chord are held
    // together. At the start of a line the 48K's editor turns J alone into the whole word LOAD,
    // which is why so few keys are needed.
    const std::vector<std::vector<std::pair<int, int>>> chords = {{{6, 3}}, {{7, 1}, {5, 0}}, {{7, 1}, {5, 0}}, {{6, 0}}};
    for (const auto& chord : chords) {
        {
            UiLock l = rig.l().ui.lock();
            // A pressed key reads as 0, so pressing clears its bit: J, row 6 and bit 3, turns 0xFF
            // into 0xF7.
            for (const auto& [row, bit] : chord) l->key_rows[size_t(row)] &= uint8_t(~(1u << bit));
        }
        rig.iterate(4);
        // Lets go of every key. The pause that follows separates the two quotes; without it the
        // ROM would see one long press. A chord takes 4 + 6 = 10 frames, so the four take 40.
        rig.l().ui.lock()->key_rows.fill(0xFF);
        rig.iterate(6);
    }
}

// Iterates until the tape's program has run; the iterations, or -1.
int iterate_until_poked(RealRig& rig, int limit) {
    for (int i = 0; i < limit; ++i) {
        // The program on the tape stores 42 at address 30000, so this byte shows that it was
        // loaded and also run. It is read before each iteration, so 0 means that the program had
        // already run on entry.
        if (rig.l().machine->read_memory(30000, 1)[0] == 42) return i;
        rig.iterate();
    }
    return -1;
}

// The order every tape user follows: LOAD "", then the tape. In the fast mode it loads
// at once, with Play or without; in real time it starts by itself as the loader already
// waits. Either way the status follows: the blocks taken, and no play mark at the end.
TEST(TapeRequests, ATapePutInWhileTheRomWaitsLoadsAndTheStatusFollows) {
    KORVALE_REQUIRE_TESTDATA(data_dir);
    if (!std::filesystem::exists(data_dir / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom";
    test_support::TempFolder dir("loop-tape");
    const std::filesystem::path tape = dir.path() / "poke.tap";
    ASSERT_TRUE(platform::write_file_atomic(tape, test_support::poke_tape()));
    struct Case {
        const char* what;
        std::optional<TapeMode> mode;
        bool play;
        int limit;
    };
    // The first row sets no mode and so covers the default, which has to be the fast one. The
    // limits separate the two speeds: 50 iterations would be far too few for a tape in real time.
    const Case cases[] = {{"fast", std::nullopt, false, 50},
                          {"fast with Play", TapeMode::Trap, true, 50},
                          {"real time", TapeMode::Edge, false, 800}};
    for (const Case& c : cases) {
        std::unique_ptr<RealRig> rig = RealRig::make(data_dir / "roms");
        ASSERT_TRUE(rig);
        if (c.mode) rig->l().ui.lock()->tape_mode_request = c.mode;
        type_load_through_the_window(*rig);
        // Placed after the typing and set to Info, because the message that the tape starts by
        // itself is logged at that level.
        logging::CaptureSink logs(logging::Level::Info);
        // The tape goes in when the ROM's loader is already waiting for it, which is the order of
        // events under test.
        rig->l().ui.lock()->tape_insert_request = tape;
        rig->iterate();
        // Stands for the user pressing Play. The other two rows leave it alone, so the load has to
        // begin without it.
        if (c.play) rig->l().ui.lock()->tape_playing = true;
        const int ran = iterate_until_poked(*rig, c.limit);
        EXPECT_GE(ran, 0) << c.what << ": the program never ran";
        if (c.mode == TapeMode::Edge) {
            // More than 300 frames, over 6 seconds at 50 frames a second. A quick result here
            // would mean that the fast loader had stepped in despite the chosen mode.
            EXPECT_GT(ran, 300) << c.what << ": at tape speed";
            const auto infos = logs.messages(logging::Level::Info);
            EXPECT_NE(std::find(infos.begin(), infos.end(), "tape: the ROM's loader waits; the tape plays in real time"),
                      infos.end())
                << c.what;
        }
        rig->iterate(80);  // past the last block's pause
        UiLock l = rig->l().ui.lock();
        ASSERT_TRUE(l->tape_status) << c.what;
        EXPECT_GT(l->tape_status->fraction_played, 0.99f) << c.what << ": the blocks taken, not 0%";
        EXPECT_FALSE(l->tape_playing) << c.what << ": no play mark once the tape has ended";
    }
}

TEST(MachineSwitch, AMissingRomLeavesTheOldMachineRunningAsItWas) {
    KORVALE_REQUIRE_TESTDATA(data);
    if (!std::filesystem::exists(data / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom";
    TempFolder tmp{"switch"};
    // The 128K needs two ROM files and the second, 128-1.rom, is left out. The switch thus fails
    // with part of its files read, and the old machine must not have been touched by then.
    for (const char* name : {"48.rom", "128-0.rom"}) std::filesystem::copy_file(data / "roms" / name, tmp / name);
    std::unique_ptr<RealRig> rig = RealRig::make(tmp.path());
    ASSERT_TRUE(rig);
    FrameLoop& loop = rig->l();
    rig->request(D{D::AddBreakpoint{0x0038}});
    // Leaves the machine paused with one entry in the step history, so the checks below can tell a
    // kept state from an empty one.
    rig->request(D{D::Step{}});
    // Kept to compare identity: the same address afterwards shows that the machine was not rebuilt
    // or replaced.
    machines::Machine* before = loop.machine.get();

    logging::CaptureSink logs;
    apply_machine_switch(loop, MachineKind::Spectrum128K, loop.args.board);
    EXPECT_EQ(logs.messages(logging::Level::Error),
              std::vector<std::string>{"cannot switch to Spectrum128K: failed to read ROM: " +
                                       (tmp / "128-1.rom").string()});
    EXPECT_EQ(loop.machine.get(), before);
    EXPECT_EQ(loop.machine_kind, MachineKind::Spectrum48K);
    EXPECT_EQ(loop.debug_session.machine_switch.state, debugger::MachineSwitch::Failed);
    EXPECT_TRUE(loop.debug_session.machine_switch.message->starts_with("failed to read ROM: "));
    EXPECT_EQ(loop.debug_session.step_history.size(), 1u);
    EXPECT_EQ(loop.debug_session.descriptions.at(1).label, "PC $0038");
    EXPECT_TRUE(loop.debug_session.paused);

    // The breakpoint is still in the machine: running on stops there.
    rig->request(D{D::Continue{}});
    // The ROM's interrupt routine at $0038 is entered once a frame, so a few iterations are enough
    // to meet the breakpoint.
    rig->iterate(3);
    EXPECT_EQ(loop.machine->pc(), 0x0038);
    EXPECT_EQ(loop.debug_session.stop_reason, "breakpoint");
}

// A Next built as a KS2 comes back as a KS2 after a trip to the 48K: the board handed
// on is the one the Next was built as, not the machine personality its NextREG 0x03
// selects (3 from its reset on, as a booted NextZXOS leaves it too).
TEST(MachineSwitch, TheNextComesBackOnTheBoardItWasBuiltAs) {
    KORVALE_REQUIRE_TESTDATA(data);
    if (!std::filesystem::exists(data / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom";
    if (!std::filesystem::exists(data / "next" / "tbblue_loader.rom")) GTEST_SKIP() << "no next/tbblue_loader.rom";
    TempFolder tmp{"switch"};
    std::filesystem::copy_file(data / "roms" / "48.rom", tmp / "48.rom");
    std::filesystem::copy_file(data / "next" / "tbblue_loader.rom", tmp / "tbblue_loader.rom");
    std::unique_ptr<RealRig> rig = RealRig::make(tmp.path());
    ASSERT_TRUE(rig);
    FrameLoop& loop = rig->l();
    // Set in the arguments before the first switch, because that is where a switch finds the board
    // to build.
    const Board ks2 = board_from_code(2);
    loop.args.board = ks2;
    for (const MachineKind kind : {MachineKind::SpectrumNext, MachineKind::Spectrum48K, MachineKind::SpectrumNext}) {
        loop.ui.lock()->machine_request = kind;
        // One iteration is enough: the loop takes the request and finishes the switch before it
        // returns.
        rig->iterate();
        ASSERT_EQ(loop.machine->kind(), kind);
        // Checked on the 48K as well, since a switch to a model without boards must not reset the
        // choice.
        EXPECT_EQ(loop.args.board, ks2) << machines::machine_id(kind);
    }
    EXPECT_EQ(loop.machine->next_machine_type(), 2);
    // A board chosen while a classic model runs is the one the next Next is built as.
    loop.ui.lock()->machine_request = MachineKind::Spectrum48K;
    rig->iterate();
    loop.ui.lock()->next_board_request = uint8_t(1);
    rig->iterate();
    loop.ui.lock()->machine_request = MachineKind::SpectrumNext;
    rig->iterate();
    EXPECT_EQ(loop.machine->next_machine_type(), 1);
}

// A switch a debugger asked for goes ahead while it holds control; the controller stays,
// the machine runs unpaused with the input mode of its kind, and the history is gone.
TEST(MachineSwitch, ToThe16kCompletesUnpausedAndKeepsTheController) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    // Gives the session a pause and a step to lose. Without them, the checks for an empty history
    // and a running machine would prove nothing.
    rig->request(D{D::Step{}});
    loop.debug_session.control.owner = "hdp";
    // This is the pending switch that a debugger or script leaves, not the window's
    // machine_request, which the gate would refuse while hdp is in control.
    loop.pending_machine_switch = MachineKind::Spectrum16K;
    // Differs from what the 16K is expected to choose, so finding Sinclair later shows that the
    // switch set the mode.
    loop.ui.lock()->input_mode = CursorMode::Kempston;
    rig->iterate();
    EXPECT_EQ(loop.machine->kind(), MachineKind::Spectrum16K);
    EXPECT_EQ(loop.machine_kind, MachineKind::Spectrum16K);
    EXPECT_EQ(loop.debug_session.control.owner, "hdp");
    EXPECT_EQ(loop.debug_session.machine_switch.state, debugger::MachineSwitch::Completed);
    EXPECT_TRUE(loop.debug_session.step_history.empty());
    EXPECT_FALSE(loop.debug_session.paused);
    const UiLock l = loop.ui.lock();
    EXPECT_FALSE(l->paused);
    EXPECT_EQ(l->input_mode, CursorMode::Sinclair);
    EXPECT_EQ(l->machine_kind, MachineKind::Spectrum16K);
}

// The script's breakpoints are placed again on the machine a switch builds, and fire
// its on_breakpoint there; a breakpoint the hook continues from lets the frame go on.
TEST(ScriptRequests, TheScriptsBreakpointsComeBackAfterAMachineSwitch) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    // Set before the first iteration, so the breakpoint that the script asks for while loading is
    // passed on by the loop itself.
    loop.script_host = make_script_host();
    ASSERT_TRUE(loop.script_host->load(R"(
        breakpoint(0x0038);
        fn on_breakpoint(id, pc) { print(`bp ${id} ${pc.to_hex()}`); "continue" }
        fn on_frame(f) {}
    )", "t.rhai"));
    logging::CaptureSink log(logging::Level::Info);
    const auto printed = [&] {
        std::vector<std::string> out;
        for (const std::string& m : log.messages())
            if (m.starts_with("\t[script] ")) out.push_back(m.substr(10));
        return out;
    };
    rig->iterate(2);  // placed after the first frame's hook, met in the second frame
    EXPECT_EQ(printed(), std::vector<std::string>{"bp 1 38"});
    EXPECT_FALSE(loop.debug_session.paused);
    // 150 start-up frames and two iterations make 152. The stop that the hook continued from did
    // not cost the loop an iteration.
    const uint32_t frame = loop.machine->frame_count();
    EXPECT_EQ(frame, 150u + 2);

    // The new machine starts from its reset, with interrupts off for its first frames.
    loop.pending_machine_switch = MachineKind::Spectrum16K;
    // Far more frames than the reset needs, as the ROM has to turn interrupts on before the
    // routine at $0038 runs again.
    rig->iterate(100);
    EXPECT_EQ(loop.machine->kind(), MachineKind::Spectrum16K);
    const std::vector<std::string> after = printed();
    ASSERT_GE(after.size(), 2u);
    // The id is still 1: the breakpoint is placed under its old number, so a script that
    // remembered the id can go on using it.
    EXPECT_EQ(after[1], "bp 1 38");
    EXPECT_FALSE(loop.debug_session.paused);
}

TEST(MachineSwitch, TheWavDumpHoldsTheNewMachineOnly) {
    REQUIRE_LOOP_48K(rig);
    TempFolder tmp{"wav"};
    FrameLoop& loop = rig->l();
    loop.args.wav = tmp / "out.wav";
    // Opened by hand because the rig's loop starts without sound. The machine returns the rate it
    // settled on, and the output is opened with that one.
    loop.audio_output = open_audio_output(loop.machine->set_audio_rate(DEFAULT_SAMPLE_RATE), DEFAULT_SAMPLE_RATE, 1,
                                          loop.args.wav);
    if (!loop.audio_output) GTEST_SKIP() << "no audio output opens here (SDL_AUDIODRIVER=dummy gives one)";
    for (int i = 0; i < 20; ++i) rig->iterate();
    loop.pending_machine_switch = MachineKind::Spectrum16K;
    rig->iterate();
    ASSERT_EQ(loop.debug_session.machine_switch.state, debugger::MachineSwitch::Completed);
    ASSERT_TRUE(loop.audio_output) << "the new machine is heard";
    // The 48K's dump is finished and in place; the 16K's is staged apart until it ends.
    const auto old_file = std::filesystem::status(tmp / "out.wav");
    // The first dump has to be complete as soon as the switch is done, not when the program ends.
    ASSERT_TRUE(std::filesystem::exists(old_file));
    struct stat first {};
    ASSERT_EQ(::stat((tmp / "out.wav").c_str(), &first), 0);
    for (int i = 0; i < 4; ++i) rig->iterate();
    // Closing the output finishes the second dump and moves it over the first.
    loop.audio_output.reset();
    struct stat second {};
    ASSERT_EQ(::stat((tmp / "out.wav").c_str(), &second), 0);
    // The new dump is written to its own file, which exists beside the old one until it takes its
    // name. The two inodes therefore differ, whereas appending to the old file or truncating it
    // would have kept the number.
    EXPECT_NE(first.st_ino, second.st_ino) << "the 16K's dump replaced the 48K's";

    const auto bytes = platform::read_file(tmp / "out.wav");
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), capture::WavWriter::kHeaderSize);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    // The data after the header has to consist of whole 4-byte groups, so the dump was not cut in
    // the middle of one.
    EXPECT_EQ((bytes->size() - capture::WavWriter::kHeaderSize) % 4, 0u);
    std::vector<std::filesystem::path> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{tmp / "out.wav"}) << "no partial file stays behind";
}

// ---- breakpoint stops

TEST(BreakpointStops, ABreakpointAtARomAddressStopsAndTellsBothProtocols) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    rig->request(D{D::AddBreakpoint{0x0038}});
    // The breakpoint is met soon after it is set, and the iterations left over run with the
    // machine paused. They must not repeat the stop, hence exactly one message for each protocol.
    rig->iterate(2);
    EXPECT_TRUE(loop.debug_session.paused);
    EXPECT_EQ(loop.debug_session.stop_reason, "breakpoint");
    EXPECT_EQ(loop.machine->pc(), 0x0038);
    ASSERT_EQ(rig->heard.dzrp().size(), 1u);
    // The page byte: the 48K's ROM, bank 0, plus one.
    EXPECT_EQ(rig->heard.dzrp()[0], (DzrpNotification{"breakpoint 1", 0x0038, kDzrpStop, 1}));
    ASSERT_EQ(rig->heard.hdp().size(), 1u);
    EXPECT_EQ(rig->heard.hdp()[0].reason, (StopCode::Breakpoint));
    EXPECT_EQ(rig->heard.hdp()[0].breakpoint_id, 1);
    // A paused machine runs no frames, so the number in the event still equals the machine's own
    // count.
    EXPECT_EQ(rig->heard.hdp()[0].frame, loop.machine->frame_count());
    const UiLock l = loop.ui.lock();
    EXPECT_TRUE(l->paused);
    EXPECT_EQ(l->registers.pc, 0x0038);
    EXPECT_TRUE(l->memory_view_updated);
}

// The interrupt routine runs every frame: a breakpoint there whose condition never holds
// is stepped past within the frame, so ten iterations are ten frames and ten periods.
TEST(BreakpointStops, AFalseConditionCostsNoExtraFramePeriod) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    // Called directly, without an iteration, so that the condition is in place before the
    // breakpoint can be met for the first time.
    run_debugger_request(loop, D{D::AddBreakpoint{0x0038}});
    auto never = debugger::Condition::compile("0");
    ASSERT_TRUE(never);
    // The first breakpoint gets id 1, and the condition is attached by that number.
    loop.debug_session.set_condition(1, std::move(*never));
    const uint32_t start = loop.machine->frame_count();
    // Drops the sleeps recorded so far, so the count below covers just these ten iterations.
    rig->clock.sleeps.clear();
    rig->iterate(10);
    EXPECT_EQ(loop.machine->frame_count(), start + 10);
    EXPECT_FALSE(loop.debug_session.paused);
    // One sleep per iteration. Ending the frame at each false hit and finishing it in another
    // iteration would slow the machine down, and the frame count above would fall behind.
    EXPECT_EQ(rig->clock.sleeps.size(), 10u);
    EXPECT_TRUE(rig->heard.dzrp().empty());
}

// A script host that records its calls and, when told to, asks for a pause.
struct RecordingScript final : ScriptHost {
    std::vector<HookCall> calls;
    std::vector<std::string> pause_on;
    std::vector<std::optional<debugger::AssertInfo>> annotations;
    // Set by a hook and taken by the next apply_requests. Each hook call overwrites it, so a wish
    // lasts only until another hook is called.
    bool pause_wanted = false;

    bool loaded() const override { return true; }
    void call_hook(const HookCall& call, machines::Machine&, uint32_t) override {
        calls.push_back(call);
        pause_wanted = std::find(pause_on.begin(), pause_on.end(), call.name) != pause_on.end();
    }
    void apply_requests(machines::Machine&, debugger::DebugSession& session, std::optional<MachineKind>&) override {
        // The exchange clears the wish as it reads it, so one hook call leads to at most one
        // pause.
        if (std::exchange(pause_wanted, false)) session.pause();
    }
    void set_annotation(std::optional<debugger::AssertInfo> a) override { annotations.push_back(std::move(a)); }
};

// Each row: the stop the fake's frame meets and what the clients hear of it.
TEST(BreakpointStops, ReasonsCodesAndTexts) {
    struct Case {
        const char* what;
        uint16_t id;
        std::string reason;
        DzrpNotification dzrp;
        StopCode code;
    };
    // The id decides the kind of stop: 3 is registered as a watchpoint, 4 as temporary and 5 as an
    // assertion below, while 2 is in none of these sets and is an ordinary breakpoint.
    const Case cases[] = {
        {"breakpoint", 2, "breakpoint", {"breakpoint 2", 0x8000, kDzrpStop, 0}, StopCode::Breakpoint},
        {"watchpoint", 3, "watchpoint", {"breakpoint 3", 0x8000, kDzrpStop, 0}, StopCode::Breakpoint},
        {"temporary", 4, "step", {"", 0x8000, kDzrpOther, 0}, StopCode::Step},
        {"assertion", 5, "assertion", {"assert failed at a.asm:7 — boom (A == 1)", 0x8000, kDzrpStop, 0},
         StopCode::Assertion},
    };
    for (const Case& c : cases) {
        FakeRig rig;
        auto script = std::make_unique<RecordingScript>();
        RecordingScript& s = *script;
        rig.loop.script_host = std::move(script);
        rig.machine->access.set_reg(debugger::reg::PC, 0x8000);
        rig.loop.debug_session.watchpoints.insert(3);
        rig.loop.debug_session.temporary_breakpoints.insert(4);
        // The fields are the place, the expression and the message, which the expected text puts
        // together as "assert failed at a.asm:7 — boom (A == 1)".
        rig.loop.debug_session.asserts[5] = debugger::AssertInfo{"a.asm:7", "A == 1", "boom"};
        // Makes the fake's next frame report this hit: the address specification with the id in
        // the top 16 bits. The cast comes before the shift because a 16-bit value would be
        // promoted to int, which is too narrow to shift by 48.
        rig.machine->pending_hit = debugger::pc_spec(0x8000) | uint64_t(c.id) << 48;
        logging::CaptureSink logs;
        rig.iterate();
        EXPECT_EQ(rig.loop.debug_session.stop_reason, c.reason) << c.what;
        ASSERT_EQ(rig.heard.dzrp().size(), 1u) << c.what;
        EXPECT_EQ(rig.heard.dzrp()[0], c.dzrp) << c.what;
        ASSERT_EQ(rig.heard.hdp().size(), 1u) << c.what;
        EXPECT_EQ(rig.heard.hdp()[0].reason, c.code) << c.what;
        // The end of a step names no breakpoint: the temporary one is gone with the stop.
        EXPECT_EQ(rig.heard.hdp()[0].breakpoint_id, c.id == 4 ? std::nullopt : std::optional<uint16_t>(c.id))
            << c.what;
        // on_breakpoint, then the frame's own hook: a stopped frame still gets it.
        ASSERT_GE(s.calls.size(), 2u) << c.what;
        EXPECT_EQ(s.calls[0], (HookCall{"on_breakpoint", {c.id, 0x8000}, {}})) << c.what;
        EXPECT_EQ(s.calls[1].name, "on_frame") << c.what;
        // The script is handed an annotation at the other stops as well, but an empty one, so the
        // details of an earlier assertion do not linger.
        EXPECT_EQ(s.annotations.back().has_value(), c.id == 5) << c.what;
        // The loop removes a temporary breakpoint when it is hit. In the other rows there was none
        // under this id, so the count is 0 as well.
        EXPECT_EQ(rig.machine->breakpoints.count(4), 0u) << c.what;
        if (c.id == 5) {
            EXPECT_EQ(rig.loop.ui.lock()->debugger_status, c.dzrp.text);
            EXPECT_EQ(logs.messages(logging::Level::Warn), std::vector<std::string>{c.dzrp.text});
        } else {
            EXPECT_EQ(rig.loop.ui.lock()->debugger_status, c.reason + ": paused at $8000") << c.what;
        }
    }
}

TEST(BreakpointStops, HooksPauseOnceTheMenuIdleFiresOnceAndABoundedRunEnds) {
    {
        FakeRig rig;
        auto script = std::make_unique<RecordingScript>();
        // The hook after the first frame asks for the pause, so the second and third iterations
        // run no frame and the machine's count stays at 1.
        script->pause_on = {"on_frame"};
        rig.loop.script_host = std::move(script);
        rig.iterate(3);
        EXPECT_TRUE(rig.loop.debug_session.paused);
        ASSERT_EQ(rig.heard.dzrp().size(), 1u);
        EXPECT_EQ(rig.heard.dzrp()[0].text, "pause");
        EXPECT_EQ(rig.heard.hdp()[0].reason, (StopCode::Pause));
        EXPECT_EQ(rig.machine->frames, 1u);
    }
    {
        FakeRig rig;
        auto script = std::make_unique<RecordingScript>();
        RecordingScript& s = *script;
        rig.loop.script_host = std::move(script);
        // Long enough for the idle hook to come due. It must not come again in the iterations
        // left, although the machine stays just as idle.
        rig.iterate(200);
        const auto idle = std::count_if(s.calls.begin(), s.calls.end(),
                                        [](const HookCall& c) { return c.name == "on_menu_idle"; });
        EXPECT_EQ(idle, 1);
    }
    {
        FakeRig rig;
        // The limit counts from the frame number passed in. Two iterations more than the limit
        // show that the machine then stands still and that the end is told once.
        ASSERT_TRUE(rig.loop.debug_session.run_frames(10, rig.machine->frames));
        rig.iterate(12);
        EXPECT_EQ(rig.machine->frames, 10u);
        EXPECT_EQ(rig.loop.debug_session.stop_reason, "frame_limit");
        ASSERT_EQ(rig.heard.dzrp().size(), 1u);
        EXPECT_EQ(rig.heard.dzrp()[0], (DzrpNotification{"frame limit", 0, kDzrpOther, 0}));
        EXPECT_EQ(rig.heard.hdp()[0].reason, (StopCode::FrameLimit));
    }
}

// ---- the debugger window's requests

TEST(DebuggerRequests, TenStepsAndTenStepBacksGiveTheFirstRegistersBack) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    rig->request(D{D::Pause{}});
    // A copy of the registers, not a view, so it still holds the starting state after the steps.
    const machines::RegisterSnapshot first = loop.machine->registers();
    EXPECT_EQ(loop.ui.lock()->debugger_status, fmt::format("paused at ${:04X}", first.pc));
    for (int i = 0; i < 10; ++i) {
        rig->request(D{D::Step{}});
        // The status follows every step.
        EXPECT_EQ(loop.ui.lock()->debugger_status, fmt::format("paused at ${:04X}", loop.machine->pc())) << i;
    }
    EXPECT_NE(loop.machine->registers(), first);
    // Each step stores the state from before it, so ten steps can be undone and the tenth undo
    // brings back the state at the pause.
    EXPECT_EQ(loop.debug_session.step_history.size(), 10u);
    for (int i = 0; i < 10; ++i) rig->request(D{D::StepBack{}});
    EXPECT_EQ(loop.machine->registers(), first);
    EXPECT_EQ(loop.ui.lock()->registers, first);
    logging::CaptureSink logs;
    // The eleventh finds the history empty. It is reported in the log and leaves the machine where
    // it is.
    rig->request(D{D::StepBack{}});
    EXPECT_EQ(logs.messages(logging::Level::Info), std::vector<std::string>{"step-back: no earlier state in history"});
    EXPECT_EQ(rig->heard.dzrp().size(), 1u) << "the pause only is told";
}

// A CALL at $8000 to a routine at $8010: one that returns, and one that loops for ever.
TEST(DebuggerRequests, StepOverRunsTheCallToItsReturnOrEndsPausedAtTheBound) {
    REQUIRE_LOOP_48K(rig);
    FrameLoop& loop = rig->l();
    rig->request(D{D::Pause{}});
    // The opcode and then the address with its low byte first, so CD 10 80 calls $8010.
    const uint8_t call[] = {0xCD, 0x10, 0x80};
    loop.machine->write_memory(0x8000, call);
    const uint8_t ret[] = {0x00, 0xC9};  // NOP, RET
    loop.machine->write_memory(0x8010, ret);
    // Register 0 is the program counter, so the next step starts at the CALL.
    loop.machine->set_register(0, 0x8000);
    loop.machine->set_register(1, 0xFF00);
    rig->request(D{D::StepOver{}});
    // The CALL is 3 bytes long: $8000 + 3 = $8003, the address it returns to.
    EXPECT_EQ(loop.machine->pc(), 0x8003);
    EXPECT_TRUE(loop.debug_session.paused);
    EXPECT_EQ(loop.ui.lock()->registers.pc, 0x8003);
    EXPECT_EQ(loop.ui.lock()->debugger_status, "paused at $8003");

    // The jump is relative to the instruction after it: $8012 - 2 = $8010, so the routine stays
    // where it is and the call does not return.
    const uint8_t forever[] = {0x18, 0xFE};  // JR $
    loop.machine->write_memory(0x8010, forever);
    loop.machine->set_register(0, 0x8000);
    const uint32_t frames = loop.machine->frame_count();
    rig->request(D{D::StepOver{}});
    EXPECT_TRUE(loop.debug_session.paused);
    EXPECT_EQ(loop.machine->pc(), 0x8010);
    // The whole bounded run happens inside this one request. The iteration that request() adds
    // finds the machine paused and runs no further frame.
    EXPECT_EQ(loop.machine->frame_count(), frames + kStepOverFrameLimit);
    EXPECT_EQ(loop.ui.lock()->debugger_status, "step over: no return to $8003 after 500 frames; paused at $8010");
}

// Rows are disassembled as NOPs (one byte each) except where the listing says otherwise.
TEST(DebuggerRequests, ScrollingMovesByWholeInstructionsAndPinsTheView) {
    struct Case { const char* what; std::optional<uint16_t> pin; int32_t lines; uint16_t start; };
    // From $8000, two lines forward pass the 3-byte CALL to $8003 and one NOP to $8004; two lines
    // back return the same way. Going back past address 0 stops there and does not wrap to the top
    // of memory.
    const Case cases[] = {
        {"0 pins the current start", std::nullopt, 0, 0x4000},
        {"back 1 at 0 stays at 0", uint16_t(0), -1, 0},
        {"forward over a 3-byte row", uint16_t(0x8000), 2, 0x8004},
        {"back over it", uint16_t(0x8004), -2, 0x8000},
        {"far back saturates at 0", uint16_t(0x0010), -20000, 0},
    };
    for (const Case& c : cases) {
        FakeRig rig;
        rig.machine->access.set_reg(debugger::reg::PC, 0x4000);
        // The one row that is not a NOP. Its three bytes of text are what make it three addresses
        // long.
        rig.machine->listing[0x8000] = {0x8000, "CD 00 90", "CALL $9000"};
        rig.loop.ui.lock()->disassembly_anchor = c.pin;
        // Without a pin the view starts at the program counter, so the row with 0 lines has to
        // turn this address into a pin.
        rig.loop.ui.lock()->registers.pc = 0x4000;
        run_debugger_request(rig.loop, D{D::ScrollDisassembly{c.lines}});
        const UiLock l = rig.loop.ui.lock();
        EXPECT_EQ(l->disassembly_anchor, c.start) << c.what;
        ASSERT_EQ(l->disassembly.size(), kDebugViewLines) << c.what;
        EXPECT_EQ(l->disassembly[0].address, c.start) << c.what;
        EXPECT_TRUE(l->memory_view_updated) << c.what;
    }
}

// With dzrp holding control, a request that would change the machine is refused where
// the window shows it; looking at memory still works.
TEST(DebuggerRequests, AnotherClientsControlRefusesChangesButNotViews) {
    FakeRig rig;
    rig.loop.debug_session.control.owner = "dzrp";
    rig.machine->access.memory[0x9000] = 0xAB;
    run_debugger_request(rig.loop, D{D::Continue{}});
    run_debugger_request(rig.loop, D{D::AddBreakpoint{0x8000}});
    {
        UiLock l = rig.loop.ui.lock();
        EXPECT_EQ(l->debugger_status, "control held by dzrp");
        EXPECT_EQ(l->console_lines, (std::vector<std::string>{"control held by dzrp", "control held by dzrp"}));
        // take() clears the flag as it reads it. The refused requests have to set it too, or the
        // window would not redraw and show why nothing happened.
        EXPECT_TRUE(take(l->memory_view_updated));
    }
    // The refusal comes before the machine is touched: the breakpoint was not placed for a moment
    // and removed again.
    EXPECT_TRUE(rig.machine->breakpoints.empty());
    run_debugger_request(rig.loop, D{D::ShowMemory{0x9000}});
    const UiLock l = rig.loop.ui.lock();
    EXPECT_EQ(l->memory_view_address, 0x9000);
    EXPECT_EQ(l->memory_view[0], 0xAB);
}

TEST(DebuggerRequests, BreakpointsAndConsoleLinesReachTheWindow) {
    FakeRig rig;
    run_debugger_request(rig.loop, D{D::AddBreakpoint{0x8000}});
    run_debugger_request(rig.loop, D{D::AddBreakpoint{0x0038}});
    // Placing a breakpoint also has to arm the machine, as one that is listed but not armed would
    // not stop anything.
    EXPECT_TRUE(rig.machine->armed);
    EXPECT_EQ(rig.loop.ui.lock()->breakpoint_list,
              (std::vector<BreakpointRow>{{"PC $8000", 0x8000, 1}, {"PC $0038", 0x0038, 2}}));
    run_debugger_request(rig.loop, D{D::RemoveBreakpoint{1}});
    // The ids are not renumbered: the second breakpoint is still 2 after the first is gone, so ids
    // held elsewhere stay valid.
    EXPECT_EQ(rig.loop.ui.lock()->breakpoint_list, (std::vector<BreakpointRow>{{"PC $0038", 0x0038, 2}}));
    run_debugger_request(rig.loop, D{D::ClearBreakpoints{}});
    EXPECT_TRUE(rig.loop.ui.lock()->breakpoint_list.empty());
    EXPECT_TRUE(rig.machine->breakpoints.empty());

    run_debugger_request(rig.loop, D{D::Command{"help"}});
    const UiLock l = rig.loop.ui.lock();
    // The echo is one entry and the reply another, even where the reply spans several lines.
    ASSERT_EQ(l->console_lines.size(), 2u);
    EXPECT_EQ(l->console_lines[0], "> help");
    EXPECT_FALSE(l->console_lines[1].empty());
    // The status has room for one line, so it takes the reply up to its first line break. With no
    // break, find gives npos and the whole reply is used.
    EXPECT_EQ(l->debugger_status, l->console_lines[1].substr(0, l->console_lines[1].find('\n')));
    // A command that pauses is told to the debug clients as a pause.
    EXPECT_TRUE(rig.heard.dzrp().empty());
}

TEST(DebuggerRequests, AConsolePauseIsToldAsAPause) {
    FakeRig rig;
    run_debugger_request(rig.loop, D{D::Command{"pause"}});
    EXPECT_TRUE(rig.loop.debug_session.paused);
    // A pause typed in the console takes another way than the window's own Pause request, but the
    // clients have to hear of it all the same, once.
    ASSERT_EQ(rig.heard.dzrp().size(), 1u);
    EXPECT_EQ(rig.heard.dzrp()[0].break_reason, kDzrpPause);
}

// ---- the step-over target

TEST(StepOverTarget, CallsRestartsAndBlockInstructionsGiveTheAddressAfterThem) {
    struct Case { uint16_t at; std::vector<uint8_t> code; const char* text; std::optional<uint16_t> target; };
    // The target is the address after the instruction, taken or not: $8000 + 3 for the conditional
    // CALL, in either case of letters. At $FFFE the sum wraps to $0001. JP and RET give no target,
    // as control is not expected to come back behind them.
    const Case cases[] = {
        {0x8000, {0xC4, 0x00, 0x90}, "CALL NZ, $9000", 0x8003},
        {0x8000, {0xC4, 0x00, 0x90}, "call nz, $9000", 0x8003},
        {0x8000, {0xFF}, "RST $38", 0x8001},
        {0x8000, {0xED, 0xB0}, "LDIR", 0x8002},
        {0xFFFE, {0xCD, 0x00}, "CALL $0000", 0x0001},
        {0x8000, {0xC3, 0x00, 0x80}, "JP $8000", std::nullopt},
        {0x8000, {0xC9}, "RET", std::nullopt},
    };
    for (const Case& c : cases) {
        FakeMachine m;
        // The cast makes the address wrap at 64 KiB, in the same way as the machine's own
        // addressing.
        for (size_t i = 0; i < c.code.size(); ++i) m.access.memory[uint16_t(c.at + i)] = c.code[i];
        m.access.memory[0x0000] = 0x90;  // the call at $FFFE takes its last byte from $0000
        m.listing[c.at] = {c.at, "", c.text};
        EXPECT_EQ(debug_service::step_over_target(m, c.at), c.target) << c.text;
    }
}

// ---- the step-back history

TEST(StepBack, TheHistoryKeepsTheNewest256WithinItsByteBudget) {
    debugger::DebugSession session;
    for (uint32_t i = 0; i < 300; ++i) session.push_step_back(std::vector<uint8_t>(8, uint8_t(i)));
    EXPECT_EQ(session.step_history.size(), 256u);
    // 300 snapshots less the 256 kept leave number 44 as the oldest, so the entries are dropped
    // from the front.
    EXPECT_EQ(session.step_history.front()[0], uint8_t(300 - 256));

    // Snapshots of 30 MiB: the 64 MiB budget holds two, and one larger than the budget
    // is still kept, alone.
    constexpr size_t big = size_t{30} << 20;
    debugger::DebugSession large;
    // Two snapshots make 60 MiB and a third would make 90, so each push beyond the second drops
    // the oldest. After four pushes, numbers 2 and 3 are left.
    for (uint8_t i = 0; i < 4; ++i) large.push_step_back(std::vector<uint8_t>(big, i));
    ASSERT_EQ(large.step_history.size(), 2u);
    EXPECT_EQ(large.step_history.front()[0], 2);
    // At 70 MiB it is over the budget by itself. Dropping has to stop at the newest entry, or the
    // step just made could not be undone.
    large.push_step_back(std::vector<uint8_t>(size_t{70} << 20, 9));
    ASSERT_EQ(large.step_history.size(), 1u) << "the newest is kept even over the budget";
    EXPECT_EQ(large.step_history.back()[0], 9);
}

TEST(StepBack, AStepWhoseSnapshotFailsWarnsAndAddsNothing) {
    FakeRig rig;
    // The fake now refuses to save its state, which is what a step does first to be able to go
    // back.
    rig.machine->fail_save = true;
    logging::CaptureSink logs;
    run_debugger_request(rig.loop, D{D::Step{}});
    EXPECT_TRUE(rig.loop.debug_session.step_history.empty());
    EXPECT_EQ(logs.messages(logging::Level::Warn).size(), 1u);
    EXPECT_EQ(rig.machine->steps, 1u) << "the step goes on";
    EXPECT_TRUE(rig.loop.ui.lock()->paused);
}

}  // namespace
}  // namespace korvale::frontend
