// SD media and audio capture through the gate: the argument readers' errors in their
// order of checks, a mount and an unmount, the refusal of writable mounts of files that
// are not card images, and the capture record through its states.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>

#include "debug_service/hdp/audio.hpp"
#include "debug_service/hdp/dispatch.hpp"
#include "debug_service/hdp/sd.hpp"
#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::debug_service::hdp {
namespace {

using machines::MachineKind;
using testing::FakeMachine;
using testing::HdpRig;

// The verb stays in the list as its first word, so the readers below get "sd" or "audio" along
// with its arguments.
std::vector<std::string> words_of(std::string_view line) { return tokenize_hdp_line(line); }

// A line for an argument reader, the machine and pause it sees, and the error it gives.
struct Case {
    const char* line;
    // Borrowed from the test's own locals, which have to outlive the table.
    const FakeMachine* machine;
    bool paused;
    // Empty when the line is accepted. The text has no "error: " in front: that prefix appears in
    // the gate's replies, as the mount test below shows.
    std::optional<std::string> error;
};

constexpr std::string_view kSdUsage =
    "usage: sd status | sd mount <0|1> <path> <read_only_overlay|writable> | sd unmount <0|1>";

// Wrong machine and wrong slot are both reported ahead of a missing pause, so a user is not told
// to pause for a command that could not work anyway.
TEST(HdpMedia, SdArgumentErrorsComeInTheirOrder) {
    FakeMachine next, classic;
    next.model = MachineKind::SpectrumNext;
    classic.model = MachineKind::Spectrum128K;
    // The order is pinned by rows that break two rules at once: "sd unmount 0" on the classic
    // model is also unpaused, and slot 2 is asked for while running, yet the pause is not what
    // gets reported. Status passes on a running classic model, since it changes nothing. Slots are
    // matched as text, so 01 is no slot although its value is 1. The file name's ending matters
    // for writable mounts alone, in either case of letters: notes.txt passes as a
    // read_only_overlay.
    const Case cases[] = {
        {"sd", &classic, false, std::nullopt},
        {"sd status", &classic, false, std::nullopt},
        {"sd status now", &next, true, std::string(kSdUsage)},
        {"sd STATUS", &next, true, std::string(kSdUsage)},
        {"sd mount 0 card.img readonly", &next, true, std::string(kSdUsage)},
        {"sd mount 0 card.img", &next, true, std::string(kSdUsage)},
        {"sd unmount", &next, true, std::string(kSdUsage)},
        {"sd unmount 0", &classic, false, "SD mounting not supported by this machine"},  // the machine first
        {"sd mount 2 card.img writable", &next, false, "SD slot must be 0 or 1"},         // then the slot
        {"sd mount 01 card.img writable", &next, true, "SD slot must be 0 or 1"},
        {"sd mount 1 card.img writable", &next, false, "pause execution before changing SD media"},
        {"sd mount 1 card.img writable", &next, true, std::nullopt},
        {"sd mount 1 card.IMG writable", &next, true, std::nullopt},
        {"sd mount 1 notes.txt read_only_overlay", &next, true, std::nullopt},
        {"sd mount 1 notes.txt writable", &next, true,
         "a writable SD mount takes only an SD card image (.img, .mmc), not notes.txt"},
        {"sd mount 1 /etc/passwd writable", &next, true,
         "a writable SD mount takes only an SD card image (.img, .mmc), not /etc/passwd"},
        {"sd unmount 1", &next, true, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_sd_args(words_of(c.line), *c.machine, c.paused), c.error) << c.line;
}

// The steps build on each other: slot 1 is filled, then slot 0, and the last reply depends on both
// and on the failed mount between them.
TEST(HdpMedia, MountAndUnmountAnswerTheMediaStatus) {
    HdpRig rig;
    EXPECT_EQ(rig.line("sd"), HdpReply::ok(R"({"slots":[null,null],"supported":false})"));
    EXPECT_EQ(rig.line("sd unmount 0"), HdpReply::unsupported("error: SD mounting not supported by this machine"));

    // With a Next the slots become strings, where an empty one means nothing is mounted; the
    // classic model above answered null for both.
    rig.machine.model = MachineKind::SpectrumNext;
    test_support::TempFolder dir;
    const std::string card = (dir.path() / "card.img").string();
    const std::string fifo = (dir.path() / "pipe.img").string();
    // The unnamed stream closes at the end of this statement, so the card is complete on disk
    // before it is mounted.
    std::ofstream(card) << "card";
    // The pipe has to exist, or the mount below would fail merely for a missing file. Its .img
    // name gets it past the check on names, and mode 0600 lets the owner open it, so the refusal
    // has to come from what kind of file it is.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(rig.line("sd status"), rig.line("sd"));
    // This has to run before the session is paused below, as the same line succeeds afterwards.
    EXPECT_EQ(rig.line("sd mount 1 " + card + " writable"),
              HdpReply::failed("error: pause execution before changing SD media"));
    rig.session.paused = true;
    EXPECT_EQ(rig.line("sd mount 1 " + fifo + " writable").outcome, HdpOutcome::Failed);
    // The path is spliced into the expected JSON as it stands, which holds as long as the
    // temporary folder's name needs no escaping.
    EXPECT_EQ(rig.line("sd mount 1 " + card + " writable").text,
              R"({"slots":["",")" + card + R"("],"supported":true})");
    EXPECT_FALSE(rig.machine.next_views.sd_read_only[1]);
    // The same card is still mounted writable in slot 1; an overlay of it in slot 0 is accepted
    // all the same.
    EXPECT_EQ(rig.line("sd mount 0 " + card + " read_only_overlay").outcome, HdpOutcome::Ok);
    EXPECT_TRUE(rig.machine.next_views.sd_read_only[0]);
    // A mount that fails leaves the slot as it was: the reply after this one still shows the card
    // in slot 0.
    EXPECT_EQ(rig.line("sd mount 0 missing.img writable"),
              HdpReply::failed("error: SD mount failed: cannot open SD image missing.img"));
    EXPECT_EQ(rig.line("sd unmount 1").text, R"({"slots":[")" + card + R"(",""],"supported":true})");
}

constexpr std::string_view kAudioUsage =
    "usage: audio status | audio capture <mixed|beeper|ay|dac> <frames> <path> | audio finish";

// The source's name and the machine's support for it are checked before the capture state, then
// the frame count, then a capture already running, and the pause last.
TEST(HdpAudio, ArgumentErrorsComeInTheirOrder) {
    FakeMachine idle, capturing;  // the fake offers mixed and beeper
    // Makes this machine busy, so that rows using it unpaused have two later errors waiting and
    // show which check comes first.
    capturing.start_capture("first.wav");
    const std::string frames_error = "audio frames must be 0..10000 in decimal";
    // "beeper 50" appears twice unpaused: the busy machine reports the running capture, the idle
    // one the missing pause. The count is decimal, so $32 is refused although it would be 50 in
    // hex, while a leading plus is taken. 10000 is the last count allowed and 10001 the first
    // refused. Finishing with no capture running is accepted.
    const Case cases[] = {
        {"audio", &capturing, false, std::nullopt},
        {"audio status", &idle, false, std::nullopt},
        {"audio status now", &idle, true, std::string(kAudioUsage)},
        {"audio Capture mixed 5 o.wav", &idle, true, std::string(kAudioUsage)},
        {"audio capture mixed 5", &idle, true, std::string(kAudioUsage)},
        {"audio finish now", &idle, true, std::string(kAudioUsage)},
        {"audio capture mono 50 o.wav", &capturing, false, "unknown audio source"},
        {"audio capture ay 50 o.wav", &capturing, false, "audio source not supported by this machine"},
        {"audio capture beeper $32 o.wav", &capturing, false, frames_error},
        {"audio capture beeper 10001 o.wav", &capturing, false, frames_error},
        {"audio capture beeper -1 o.wav", &idle, true, frames_error},
        {"audio capture beeper 50 o.wav", &capturing, false, "audio capture already active"},
        {"audio capture beeper 50 o.wav", &idle, false, "pause execution before changing audio capture"},
        {"audio finish", &idle, false, "pause execution before changing audio capture"},
        {"audio capture beeper +10000 o.wav", &idle, true, std::nullopt},
        {"audio capture mixed 0 o.wav", &idle, true, std::nullopt},
        {"audio finish", &idle, true, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_audio_args(words_of(c.line), *c.machine, c.paused), c.error) << c.line;
}

// A capture and a bounded run go together: the run counts the frames and its end finishes the
// capture, so one must not be left active without the other.
TEST(HdpAudio, ACaptureRunsItsFramesAndIsUndoneWhenItsRunCannotStart) {
    HdpRig rig;
    EXPECT_EQ(rig.line("audio"), HdpReply::ok(R"({"capture":null,"sources":["mixed","beeper"],"supported":true})"));
    rig.session.paused = true;
    // A frame counter that is not 0 shows that the run is measured from the current frame, 40, and
    // not from the machine's start.
    rig.machine.frames = 40;
    const HdpReply started = rig.line("audio capture beeper 50 out.wav");
    ASSERT_EQ(started.outcome, HdpOutcome::Ok) << started.text;
    EXPECT_NE(started.text.find(R"("active":true)"), std::string::npos) << started.text;
    EXPECT_NE(started.text.find(R"("requested_frames":50)"), std::string::npos) << started.text;
    // The machine is given the path first and the frame count last, unlike the order typed.
    EXPECT_EQ(rig.machine.calls.back(), "start_audio_capture out.wav 1 50");
    // Stops the test here if there is no run, because the lines below dereference it.
    ASSERT_TRUE(rig.session.bounded_run);
    EXPECT_TRUE(rig.session.bounded_run->active);
    EXPECT_EQ(rig.session.bounded_run->start_frame, 40u);
    // Starting the run also resumes the machine, or its 50 frames would not pass.
    EXPECT_FALSE(rig.session.paused);

    // Running, the gate takes no second capture; the pause that ends the run finishes it.
    EXPECT_EQ(rig.line("audio capture beeper 5 b.wav"),
              HdpReply::failed("error: bounded frame execution active; pause before changing the machine"));
    // Pause still gets through while the run is active; it is the way out that the refusal above
    // names.
    EXPECT_EQ(rig.line("pause").outcome, HdpOutcome::Ok);
    EXPECT_FALSE(rig.machine.audio_capture_running());

    // A script's line is not gated: with a run still active the new capture is undone.
    rig.session.bounded_run = debugger::BoundedRun{5, 0, 0, 0, true, std::nullopt};
    // Calling the interpreter directly skips the refusal seen above. The wording tells the two
    // apart: this one says "already active" and comes from starting the run.
    EXPECT_EQ(execute_hdp_command(rig.ctx, "audio capture mixed 5 c.wav"),
              HdpReply::failed("error: bounded frame execution already active"));
    // The capture had begun before its run was refused, so it has to be stopped again. Its record
    // stays, with the path and a reason, so that a later status can tell what happened.
    EXPECT_FALSE(rig.machine.audio_capture_running());
    EXPECT_EQ(rig.machine.capture->reason, "start_failed");
    EXPECT_EQ(rig.machine.capture->path, "c.wav");

    // The run set up by hand would otherwise make the gate refuse the next line.
    rig.session.bounded_run.reset();
    EXPECT_EQ(rig.line("audio capture mixed 0 d.wav").outcome, HdpOutcome::Ok);
    EXPECT_TRUE(rig.session.paused);  // a limit of 0 stops at once
    // The run is kept after it stops, so its reason can still be read.
    EXPECT_EQ(rig.session.bounded_run->reason, "frame_limit");
    EXPECT_EQ(rig.line("audio finish").outcome, HdpOutcome::Ok);  // nothing running: harmless
    EXPECT_NE(rig.line("audio status").text.find(R"("path":"d.wav")"), std::string::npos);
}

// A file name need not be UTF-8 (here Latin-1): the status a verb answers with shows its
// stray bytes as U+FFFD instead of ending the program.
TEST(HdpMedia, FileNamesThatAreNotUtf8AreAnsweredWithReplacements) {
    HdpRig rig;
    rig.machine.model = MachineKind::SpectrumNext;
    rig.session.paused = true;
    test_support::TempFolder dir;
    // The hex escape ends at the dot, which is no hex digit; a letter from a to f there would be
    // taken into it.
    const std::string card = (dir.path() / "caf\xe9.img").string();
    std::ofstream(card) << "card";
    // EF BF BD is U+FFFD in UTF-8, so the one stray byte is shown as three.
    const std::string shown = (dir.path() / "caf\xef\xbf\xbd.img").string();
    // The mount has to open the file by its raw bytes, as no file has the name shown. The
    // replacement belongs to the reply and not to the path used.
    const HdpReply mounted = rig.line("sd mount 1 " + card + " writable");
    EXPECT_EQ(mounted.text, R"({"slots":["",")" + shown + R"("],"supported":true})");
    // With 0 frames the run ends at once and nothing is left going when the test ends.
    const HdpReply captured = rig.line("audio capture beeper 0 caf\xe9.wav");
    ASSERT_EQ(captured.outcome, HdpOutcome::Ok) << captured.text;
    EXPECT_NE(captured.text.find("\"path\":\"caf\xef\xbf\xbd.wav\""), std::string::npos) << captured.text;
}

// A capture the machine cannot open says why, not only which file: here, and where the
// file already exists (a capture never replaces one).
TEST(HdpAudio, ACaptureThatCannotStartGivesItsReason) {
    // Declares the rig in this scope and skips the test when there is no ROM, so it has to come
    // before any use of the rig.
    REQUIRE_REAL_48K(rig);
    test_support::TempFolder dir("audio-reason");
    // Without the pause the argument check would refuse the lines below before a file is opened.
    rig.session.pause();
    const std::string missing = (dir.path() / "none" / "o.wav").string();
    const HdpReply no_folder = rig.line("audio capture beeper 5 " + missing);
    EXPECT_EQ(no_folder.outcome, HdpOutcome::Failed);
    // The start and the end of the text are checked apart, which leaves the wording between the
    // path and the system's reason free.
    EXPECT_TRUE(no_folder.text.starts_with("error: audio capture failed: " + missing)) << no_folder.text;
    EXPECT_TRUE(no_folder.text.ends_with(": No such file or directory")) << no_folder.text;
    const std::string taken = dir.file("taken.wav", "keep").string();
    const HdpReply exists = rig.line("audio capture beeper 5 " + taken);
    EXPECT_EQ(exists.outcome, HdpOutcome::Failed);
    EXPECT_TRUE(exists.text.starts_with("error: audio capture failed: " + taken + ": ")) << exists.text;
    // The text must go on after the last colon: some reason is required, but its wording is left
    // open.
    EXPECT_GT(exists.text.size(), ("error: audio capture failed: " + taken + ": ").size()) << exists.text;
    EXPECT_FALSE(rig.machine->audio_capture_running());
    // A failed start must not resume the machine, so the user can try another path straight away.
    EXPECT_TRUE(rig.session.paused);
}

}  // namespace
}  // namespace korvale::debug_service::hdp
