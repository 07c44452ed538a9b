#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "test_support/temp_folder.hpp"
#include "platform/bounded_check.hpp"
#include "platform/bounded_read.hpp"
#include "platform/clock.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"
#include "platform/staged_file.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir : public ::testing::Test {
protected:

    fs::path make(const std::string& name, const std::string& content) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string content(const fs::path& p) {
        auto bytes = read_file(p);
        EXPECT_TRUE(bytes) << bytes.error().to_string();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    std::vector<std::string> names() { return scratch_.entries(); }

    korvale::test_support::TempFolder scratch_{"platform"};
    const fs::path dir_ = scratch_.path();
};

using FileLock = TempDir;

TEST_F(FileLock, TwoOpensInOneProcessConflict) {
    const fs::path img = make("card.img", "data");
    auto a = File::open(img, File::Mode::ReadWrite);
    auto b = File::open(img, File::Mode::ReadWrite);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->try_lock_exclusive());
    auto second = b->try_lock_exclusive();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "lock " + img.string() + ": operation would block");
    EXPECT_EQ(second.error().root_cause().message(), "operation would block");

    ASSERT_TRUE(a->unlock());
    EXPECT_TRUE(b->try_lock_exclusive());
    // Closing the holder is what frees the lock for the other.
    auto c = File::open(img, File::Mode::Read);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->try_lock_exclusive());
    *b = File();
    EXPECT_TRUE(c->try_lock_exclusive());
}

TEST_F(FileLock, OpenAndIoErrorsNameThePath) {
    const fs::path missing = dir_ / "none.img";
    auto r = File::open(missing, File::Mode::Read);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "open " + missing.string() + ": No such file or directory");
    EXPECT_EQ(File::open(dir_, File::Mode::Read).error().to_string(), "open " + dir_.string() + ": Is a directory");
    EXPECT_EQ(read_file(missing).error().message(), "open " + missing.string());

    auto null = File::open("/dev/null", File::Mode::ReadWrite);
    ASSERT_TRUE(null);
    EXPECT_EQ(null->sync_data().error().to_string(), "sync /dev/null: Invalid argument");

    const fs::path f = make("short.bin", "abc");
    auto file = File::open(f, File::Mode::ReadWrite);
    ASSERT_TRUE(file);
    uint8_t buf[4];
    EXPECT_EQ(file->read_exact_at(0, buf).error().to_string(),
              "read " + f.string() + " at offset 3: failed to fill whole buffer");
}

TEST_F(FileLock, ReadsWritesFlushesAndFindsTheFinalPath) {
    const fs::path f = make("disk.dsk", "0123456789");
    const uint8_t patch[] = {'x', 'y'};
    {
        auto file = File::open(f, File::Mode::ReadWrite);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write_all_at(4, patch));
        EXPECT_TRUE(file->sync_data());
        EXPECT_EQ(*file->size(), 10u);
        uint8_t back[3];
        ASSERT_TRUE(file->read_exact_at(3, back));
        EXPECT_EQ(std::string(back, back + 3), "3xy");
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(content(f), "0123xy6789");

    // Opened through a link, the final path is the real file, and it follows a rename.
    fs::create_directory(dir_ / "real");
    const fs::path real = dir_ / "real" / "disk.dsk";
    fs::rename(f, real);
    fs::create_symlink(real, dir_ / "link.dsk");
    auto file = File::open(dir_ / "link.dsk", File::Mode::Read);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file->final_path(), fs::canonical(real));
    fs::rename(real, dir_ / "moved.dsk");
    EXPECT_EQ(*file->final_path(), fs::canonical(dir_ / "moved.dsk"));
}

using SmallFile = TempDir;

// A settings file is read whole, but nothing at its path may stall the reader or
// make it read without end: a FIFO is refused unopened for reading, and a large
// file is refused once the limit is passed.
TEST_F(SmallFile, ReadsWholeAndRefusesWhatIsNotASmallFile) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder");
    struct Case {
        const char* what;
        fs::path path;
        const char* error;  // empty: read
    };
    const Case cases[] = {
        {"a FIFO", fifo, "is a FIFO, not a regular file"},
        {"a folder", dir_ / "folder", "Is a directory"},
        {"over the limit", make("big", std::string((1u << 20) + 1, 'x')), "is 1048577 bytes, more than the cap of 1 MiB"},
        {"at the limit", make("full", std::string(1u << 20, 'x')), ""},
    };
    for (const auto& c : cases) {
        // The check before a read refuses the same, for the same reason.
        const Status checked = check_bounded(c.path, 1u << 20);
        EXPECT_EQ(checked ? std::string() : checked.error().root_cause().message(), c.error) << c.what;
        const auto r = read_small_file(c.path, 1u << 20);
        if (*c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().to_string(), c.error) << c.what;
        } else {
            ASSERT_TRUE(r && *r) << c.what;
            EXPECT_EQ((*r)->size(), 1u << 20) << c.what;
        }
    }
    const auto missing = read_small_file(dir_ / "none", 1u << 20);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// The two buffers a whole read lands in take the same bytes: sizes around the read's
// chunk and past a huge page, and a /proc file that says it holds nothing. The large
// buffer comes from its own allocator, on huge pages past 2 MiB.
TEST_F(SmallFile, AWholeReadFillsEitherBufferAlike) {
    const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, (size_t{3} << 20) + 7}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = pattern[(i * 7 + i / 4096) % pattern.size()];
        const fs::path file = make("f" + std::to_string(size), bytes);
        const auto plain = read_bounded(file, 8u << 20);
        const auto large = read_bounded_large(file, 8u << 20);
        ASSERT_TRUE(plain && large) << size;
        EXPECT_EQ(std::string(plain->begin(), plain->end()), bytes) << size;
        EXPECT_EQ(std::string(large->begin(), large->end()), bytes) << size;
    }
    const auto status = read_bounded_large("/proc/self/status", 1u << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(std::string(status->begin(), status->end()).find("Name:"), std::string::npos);
    const auto capped = read_bounded_large(make("over", std::string(4097, 'x')), 4096);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().root_cause().message(), "is 4097 bytes, more than the cap of 4 KiB");
    // A buffer of huge pages is filled as any vector is.
    platform::LargeBytes filled;
    filled.resize(3u << 20, 0xA5);
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](uint8_t b) { return b == 0xA5; }));
}

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryFile) {
    const fs::path cfg = dir_ / "korvale.json";
    const std::string first = "{\"a\":1}";
    ASSERT_TRUE(write_file_atomic(cfg, std::span(reinterpret_cast<const uint8_t*>(first.data()), first.size())));
    EXPECT_EQ(content(cfg), first);

    ::chmod(cfg.c_str(), 0600);
    const std::string second = "{}";
    ASSERT_TRUE(write_file_atomic(cfg, std::span(reinterpret_cast<const uint8_t*>(second.data()), second.size())));
    EXPECT_EQ(content(cfg), second);
    EXPECT_EQ(fs::status(cfg).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), std::vector<std::string>{"korvale.json"});

    // An empty file is a file too.
    ASSERT_TRUE(write_file_atomic(cfg, {}));
    EXPECT_EQ(fs::file_size(cfg), 0u);
}

TEST_F(AtomicWrite, WritesThroughASymbolicLink) {
    const fs::path real = make("real.kvst", "old");
    const fs::path link = dir_ / "link.kvst";
    fs::create_symlink(real, link);
    const uint8_t data[] = {'n', 'e', 'w'};
    ASSERT_TRUE(write_file_atomic(link, data));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(content(real), "new");
}

TEST_F(AtomicWrite, FailureNamesThePathAndKeepsTheOldFile) {
    const fs::path nowhere = dir_ / "no-such-folder" / "state.kvst";
    const uint8_t data[] = {1, 2, 3};
    auto r = write_file_atomic(nowhere, data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "write " + nowhere.string() + ": No such file or directory");

    // A folder in the way of the rename: the rename fails and the temporary goes.
    fs::create_directory(dir_ / "taken");
    fs::path inner = make("taken/keep", "x");
    r = write_file_atomic(dir_ / "taken", data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "write " + (dir_ / "taken").string());
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
    EXPECT_EQ(content(inner), "x");
}

// A FIFO, a device or a folder at the name is refused before anything is written,
// and is still what it was afterwards.
TEST_F(AtomicWrite, RefusesToReplaceWhatIsNotARegularFile) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(fifo, dir_ / "to-pipe");
    const uint8_t data[] = {1};
    struct Case { fs::path path; std::string kind; };
    const Case cases[] = {
        {fifo, "a FIFO"}, {dir_ / "folder", "a folder"}, {dir_ / "to-pipe", "a FIFO"}, {"/dev/null", "a character device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(special_file_kind(c.path), std::optional<std::string_view>(c.kind)) << c.path;
        auto r = write_file_atomic(c.path, data);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().to_string(), "write " + c.path.string() + ": is " + c.kind + ", not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "pipe", "to-pipe"}));
    EXPECT_FALSE(special_file_kind(make("plain", "x")));
    EXPECT_FALSE(special_file_kind(dir_ / "absent"));
}

using StagedWrite = TempDir;

std::span<const uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Streams past the buffer, patches a header and only then shows the new content.
TEST_F(StagedWrite, StreamsPatchesAndReplacesOnCommit) {
    const fs::path target = make("out.wav", "old");
    ::chmod(target.c_str(), 0640);
    auto file = StagedFile::create(target);
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->path().parent_path(), dir_);
    EXPECT_NE(file->path(), target);

    const std::string big(3 * StagedFile::kBufferSize + 5, 'b');
    ASSERT_TRUE(file->write(as_bytes("HEAD")));
    ASSERT_TRUE(file->write(as_bytes(big)));
    ASSERT_TRUE(file->write(as_bytes("tail")));
    ASSERT_TRUE(file->write_at(0, as_bytes("head")));
    ASSERT_TRUE(file->sync());
    EXPECT_EQ(content(target), "old");
    ASSERT_TRUE(file->commit());

    EXPECT_FALSE(file->is_open());
    EXPECT_EQ(file->path(), target);
    EXPECT_EQ(content(target), "head" + big + "tail");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(file->write(as_bytes("x")).error().to_string(), "file already closed");
}

TEST_F(StagedWrite, AbandonedOrFailedWritesLeaveTheTargetAlone) {
    const fs::path target = make("shot.png", "old");
    {
        auto file = StagedFile::create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(as_bytes("new")));
        EXPECT_EQ(names().size(), 2u);
    }  // dropped without a commit
    EXPECT_EQ(names(), std::vector<std::string>{"shot.png"});
    EXPECT_EQ(content(target), "old");

    // A failed commit (a folder took the name meanwhile) leaves the temporary for the
    // caller to settle: discarded here...
    auto file = StagedFile::create(dir_ / "taken");
    ASSERT_TRUE(file);
    fs::create_directory(dir_ / "taken");
    auto r = file->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "is a folder, not a regular file");
    EXPECT_TRUE(file->is_open());
    file->discard();
    EXPECT_EQ(names(), (std::vector<std::string>{"shot.png", "taken"}));

    // ...and kept there, with what was written, for a recording that must not be lost.
    fs::remove(dir_ / "taken");
    file = StagedFile::create(dir_ / "taken");
    ASSERT_TRUE(file->write(as_bytes("audio")));
    fs::create_directory(dir_ / "taken");
    ASSERT_FALSE(file->commit());
    const fs::path kept = file->keep();
    EXPECT_EQ(kept.parent_path(), dir_);
    EXPECT_EQ(content(kept), "audio");
    EXPECT_FALSE(file->is_open());

    EXPECT_EQ(StagedFile::create(dir_ / "none" / "x").error().to_string(), "No such file or directory");
}

TEST_F(StagedWrite, CreateNewWritesInPlaceAndReplacesNothing) {
    const fs::path taken = make("a.wav", "old");
    EXPECT_EQ(StagedFile::create_new(taken).error().to_string(), "File exists");
    EXPECT_EQ(content(taken), "old");

    const fs::path fresh = dir_ / "b.wav";
    auto file = StagedFile::create_new(fresh);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), fresh);
    ASSERT_TRUE(file->write(as_bytes("data")));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(content(fresh), "data");

    // Discarding a file created in place removes it.
    auto dropped = StagedFile::create_new(dir_ / "c.wav");
    ASSERT_TRUE(dropped);
    dropped->discard();
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// What a process killed in the middle of a staged write leaves is cleared by the next
// staged write into the folder, and only that: a live writer's file, a fresh one, a kept
// one and names of other forms stay.
TEST_F(StagedWrite, NextWriteRemovesStaleTemporariesOfItsOwnNaming) {
    const auto age = [](const fs::path& p) {
        const struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    const fs::path stale = make(".state.kvst.0123456789abcdef.tmp", "left by kill -9");
    const fs::path other_stale = make(".shot.png.fedcba9876543210.tmp", "another");
    const fs::path fresh = make(".video.apng.00000000000000aa.tmp", "being written, unlocked");
    const fs::path not_ours = make(".x.0123456789ABCDEF.tmp", "upper-case digits: not this naming");
    const fs::path user = make("notes.tmp", "the user's");
    for (const fs::path& p : {stale, other_stale, not_ours, user}) age(p);
    auto live = StagedFile::create(dir_ / "live.wav");  // locked while it is held
    ASSERT_TRUE(live);
    age(live->path());

    ASSERT_TRUE(write_file_atomic(dir_ / "state.kvst", as_bytes("new")));
    std::vector<std::string> expected{".video.apng.00000000000000aa.tmp", ".x.0123456789ABCDEF.tmp", "notes.tmp",
                                      "state.kvst", live->path().filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);

    // A file that could not be put in place is kept under a name of its own, which no
    // clean-up takes.
    fs::create_directory(dir_ / "live.wav");
    ASSERT_TRUE(live->write(as_bytes("audio")));
    ASSERT_FALSE(live->commit());
    const fs::path kept = live->keep();
    EXPECT_EQ(kept.parent_path(), dir_);
    EXPECT_TRUE(kept.filename().string().starts_with("live.kept-")) << kept;
    EXPECT_EQ(kept.extension(), ".wav");
    age(kept);
    ASSERT_TRUE(write_file_atomic(dir_ / "state.kvst", as_bytes("newer")));
    EXPECT_EQ(content(kept), "audio");
}

// A path a debug client names reaches no file through a link at its end, for writing or
// reading; the user's own paths still write through one.
TEST_F(StagedWrite, ClientPathsDoNotFollowAFinalLink) {
    const fs::path secret = make("secret", "root only");
    const fs::path link = dir_ / "link";
    fs::create_symlink(secret, link);

    auto refused = StagedFile::create(link, StagedFile::FinalLink::Refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "is a symbolic link, which is not followed");
    auto read = read_bounded(link, 1024, /*follow_final_link=*/false);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "open " + link.string() + ": is a symbolic link, which is not followed");
    EXPECT_FALSE(refuse_final_link(link));
    EXPECT_TRUE(refuse_final_link(secret));
    EXPECT_TRUE(refuse_final_link(dir_ / "absent"));
    EXPECT_EQ(content(secret), "root only");

    ASSERT_TRUE(write_file_atomic(link, as_bytes("through")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(content(secret), "through");
}

// Whether a file can be replaced as a staged write replaces it: its mode (which binds
// root too) and, for another user, its folder. The folder case runs in a child that has
// become uid 65534, since root may write any folder.
TEST_F(StagedWrite, TellsWhyAFileCannotBeReplaced) {
    const fs::path file = make("disk.dsk", "x");
    EXPECT_EQ(why_not_replaceable(file), std::nullopt);
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(why_not_replaceable(file), std::optional<std::string_view>("is read-only"));
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    ::chmod(file.c_str(), 0666);
    ::chmod(dir_.c_str(), 0555);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(why_not_replaceable(file) == std::optional<std::string_view>("its folder cannot be written") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir_.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StopSignal, FirstSignalAsksSecondEndsAtOnce) {
    install_stop_signals();
    clear_stop_signal();
    EXPECT_FALSE(stop_requested());
    std::raise(SIGTERM);
    EXPECT_EQ(stop_signal(), SIGTERM);
    // The flag keeps the first signal; the second one ends the process.
    EXPECT_EXIT(std::raise(SIGINT), ::testing::ExitedWithCode(interrupted_exit_status(SIGINT)), "");
    clear_stop_signal();
    std::raise(SIGHUP);
    EXPECT_EQ(stop_signal(), SIGHUP);
    clear_stop_signal();
}

TEST(Clock, BreaksTimeDownInTheZoneAndInUtc) {
    const std::time_t leap_day = 951782400;  // 2000-02-29 00:00:00 UTC, a Tuesday
    EXPECT_EQ(*utc_time(leap_day), (DateTime{2000, 2, 29, 0, 0, 0, 2, 0}));
    {
        ScopedEnv tz("TZ", "UTC0");
        EXPECT_EQ(*local_time(leap_day), (DateTime{2000, 2, 29, 0, 0, 0, 2, 0}));
    }
    {
        // Two hours east of UTC: the local date moves forward past midnight.
        ScopedEnv tz("TZ", "XYZ-2");
        EXPECT_EQ(*local_time(leap_day - 1), (DateTime{2000, 2, 29, 1, 59, 59, 2, 7200}));
    }
    {
        ScopedEnv tz("TZ", "ABC+5");
        EXPECT_EQ(*local_time(leap_day), (DateTime{2000, 2, 28, 19, 0, 0, 1, -18000}));
    }
    tzset();
    auto now = local_now();
    ASSERT_TRUE(now);
    EXPECT_GE(now->year, 2024);
}

TEST(Home, UserProfileThenHomeThenPasswordDatabase) {
    {
        ScopedEnv profile("USERPROFILE", "/profile/dir");
        ScopedEnv home("HOME", "/home/dir");
        EXPECT_EQ(*home_dir(), fs::path("/profile/dir"));
    }
    {
        ScopedEnv profile("USERPROFILE", "");
        ScopedEnv home("HOME", "/home/dir");
        EXPECT_EQ(*home_dir(), fs::path("/home/dir"));
    }
    {
        ScopedEnv profile("USERPROFILE", nullptr);
        ScopedEnv home("HOME", "");
        passwd* pw = ::getpwuid(::getuid());
        if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no password database entry";
        EXPECT_EQ(*home_dir(), fs::path(pw->pw_dir));
    }
}

}  // namespace
}  // namespace korvale::platform
