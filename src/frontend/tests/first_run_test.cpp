// The first-run download: entry names and extraction without a network, and whole runs
// against a local HTTPS server serving archives the tests build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <thread>

#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/onboarding.hpp"
#include "https_server.hpp"
#include "platform/config_store.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test_support::TempFolder;

// Names go into the archive as they stand, so a test can use separators, dot-dots or drive
// letters. Two entries may end in the same file name, but their full names must differ: make_zip
// adds without the overwrite flag, and libzip then refuses an exact repeat.
struct Entry {
    std::string name;
    std::string data;
};

// A zip archive of the entries, deflated, as bytes.
std::string make_zip(const fs::path& where, const std::vector<Entry>& entries) {
    int err = 0;
    // ZIP_TRUNCATE drops what an earlier call left at this path, so a test may build the same
    // archive name again, as several do with roms.zip.
    zip_t* za = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(za, nullptr);
    for (const Entry& e : entries) {
        // The last argument, 0, leaves the buffer with the caller: libzip reads it when the
        // archive is closed, so the entries have to live until zip_close below.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        EXPECT_GE(zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << e.name;
    }
    // Nothing is on disk before this point: libzip compresses and writes the entries as it closes,
    // so the bytes can be read back just after it.
    EXPECT_EQ(zip_close(za), 0);
    return test_support::read_text(where);
}

// Gives the digest as lower-case hex, two digits a byte with leading zeros kept. SHA-256 sets n to
// 32, so the text is 64 characters long.
std::string sha256(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += fmt::format("{:02x}", md[i]);
    return s;
}

// Fills a ROM with a pattern that depends on the name and the position, so swapped, shifted or cut
// files compare unequal. For "48.rom" byte 0 is '4' and byte 251 is 'm' + 1 = 'n', since 251 % 6 =
// 5 and 251 / 251 = 1. The name must not be empty, because its length is the divisor.
std::string rom(std::string_view name, size_t size = 16384) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(name[i % name.size()] + i / 251);
    return s;
}

// One entry per required name, in the order of kRomPackNames. AFailedItemLeavesTheFolderAsItWas
// removes an entry by its index and so depends on that order.
std::vector<Entry> rom_pack_entries() {
    std::vector<Entry> v;
    for (std::string_view n : kRomPackNames) v.push_back({std::string(n), rom(n)});
    return v;
}

// Borrows the string's bytes without copying. A temporary may be passed inside a call, as it lives
// until the end of that full expression, but the span must not be kept longer.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A name lands under its last component, with both kinds of slash taken as separators. A dot-dot
// refuses the entry even where the path would stay inside: "roms/../48.rom" is turned down rather
// than reduced to "48.rom".
TEST(FirstRun, EntryNamesThatMayLand) {
    struct Case {
        std::string_view name;
        // Empty means that the entry is not written at all, as opposed to landing under a changed
        // name.
        std::optional<std::string> lands_as;
    };
    using namespace std::string_view_literals;
    // The row with the embedded NUL needs its sv suffix. Built from a plain literal, the view
    // would end at the NUL and the row would test an ordinary "48.rom".
    const Case cases[] = {
        {"48.rom", "48.rom"},
        {"roms/48.rom", "48.rom"},
        {"roms\\48.rom", "48.rom"},
        {"./roms/./48.rom", "48.rom"},
        {"../x.rom", std::nullopt},
        {"../../evil.rom", std::nullopt},
        {"roms/../48.rom", std::nullopt},
        {"a/..", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"roms/.", std::nullopt},
        {"/abs.rom", std::nullopt},
        {"\\abs.rom", std::nullopt},
        {"C:\\x.rom", std::nullopt},
        {"C:x.rom", std::nullopt},
        {"48.rom\0.txt"sv, std::nullopt},
        {"roms/", std::nullopt},
        {"roms\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_entry_file_name(c.name), c.lands_as) << c.name;
}

TEST(FirstRun, OnlyTheRequiredNamesLand) {
    TempFolder dir;
    auto entries = rom_pack_entries();
    // A bomb under a required name: declared far past the cap, and skipped.
    entries.insert(entries.begin(), Entry{"roms/48.rom", std::string(size_t(2) << 20, '\0')});
    entries.push_back({"../x.rom", "escape"});
    entries.push_back({"/abs.rom", "escape"});
    entries.push_back({"C:\\x.rom", "escape"});
    entries.push_back({".bashrc", "rm -rf ~"});
    entries.push_back({"roms/", ""});
    // Added last, with the same final name as the pack's own 128-0.rom, so archive order decides
    // which of the two contents stays.
    entries.push_back({"extra/128-0.rom", "the later one wins"});
    const std::string zip = make_zip(dir / "pack.zip", entries);
    // Two levels deep, so that "../x.rom" would come out in dir/out, still inside the temporary
    // folder, where the check below looks for it.
    const fs::path into = dir.folder("out/inner");
    std::vector<std::pair<uint64_t, uint64_t>> steps;
    ExtractHooks hooks;
    hooks.progress = [&](uint64_t d, uint64_t t) { steps.emplace_back(d, t); };
    // The two limits are the most one entry may unpack to, 1 MiB, and the most for the whole
    // archive, 8 MiB.
    auto got = extract_required_from_memory(bytes_of(zip), "ROM pack", into, kRomPackNames, {1u << 20, 8u << 20}, hooks);
    ASSERT_TRUE(got) << got.error().to_string();
    // Eight entries qualify, the seven ROMs and the second 128-0.rom, but the result has one
    // element per file name.
    EXPECT_EQ(got->size(), 7u);
    std::vector<std::string> expected(std::begin(kRomPackNames), std::end(kRomPackNames));
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> landed;
    for (const auto& e : fs::directory_iterator(into)) landed.push_back(e.path().filename().string());
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, expected);
    EXPECT_EQ(test_support::read_text(into / "48.rom"), rom("48.rom"));
    EXPECT_EQ(test_support::read_text(into / "128-0.rom"), "the later one wins");
    EXPECT_FALSE(fs::exists(dir / "out" / "x.rom"));
    EXPECT_FALSE(fs::exists("/abs.rom"));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().first, steps.back().second) << "the progress reaches its total";

    // Past the total cap the item fails before anything is written.
    const fs::path small = dir.folder("small");
    // Any four of the ROMs declare 4 * 16384 = 65536 bytes, past the total of 50000, while each
    // stays below its own cap. The folder has to be empty afterwards, so the sum must be known
    // before the first write.
    auto capped = extract_required_from_memory(bytes_of(zip), "ROM pack", small, kRomPackNames, {1u << 20, 50000}, {});
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().to_string(), "open ROM pack zip: its files would unpack to more than 50000 bytes");
    EXPECT_TRUE(fs::is_empty(small));

    // An entry that gives more than it declares: patch the declared size of 48.rom in
    // its local header and in the central directory.
    std::string lying = make_zip(dir / "one.zip", {{"48.rom", rom("48.rom")}});
    // Overwrites the four-byte size field at a given distance from a record's signature. One entry
    // means one record of each kind, so the first match is the right one.
    auto patch = [&](std::string_view signature, size_t at) {
        const size_t h = lying.find(signature);
        ASSERT_NE(h, std::string::npos);
        const uint32_t declared = 1000;
        std::memcpy(&lying[h + at], &declared, 4);
    };
    // In the zip format the uncompressed size is at byte 22 of a local header and at byte 24 of a
    // central directory record. Both are changed so that they agree with each other, leaving 1000
    // declared bytes against 16384 real ones.
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    const fs::path lied = dir.folder("lied");
    auto over = extract_required_from_memory(bytes_of(lying), "ROM pack", lied, kRomPackNames, {1u << 20, 8u << 20}, {});
    ASSERT_FALSE(over);
    // The declared 1000 bytes pass both caps, so the failure comes while the data is being read
    // and output has already begun. That is why the clean-up is checked next.
    EXPECT_THAT(over.error().to_string(), ::testing::StartsWith("read zip entry: "));
    EXPECT_TRUE(fs::is_empty(lied)) << "the .part file is removed";

    auto junk = extract_required_from_memory(bytes_of(std::string("not a zip")), "ROM pack", small, kRomPackNames,
                                             {1u << 20, 8u << 20}, {});
    ASSERT_FALSE(junk);
    EXPECT_THAT(junk.error().to_string(), HasSubstr("open ROM pack zip: "));
}

TEST(FirstRun, ProgressAndNothingChosen) {
    SharedOnboardingProgress progress;
    set_progress(progress, "Downloading ROM pack…", 1, 4);
    EXPECT_EQ(progress.get().fraction, 0.25f);
    EXPECT_EQ(progress.get().message, "Downloading ROM pack…");
    // A total of 0 stands for an unknown size. The fraction is then 0 instead of the result of a
    // division by zero.
    set_progress(progress, "Extracting ROM pack…", 5, 0);
    EXPECT_EQ(progress.get().fraction, 0.0f);

    // Neither item is chosen, so the error is about the choice and not about the folder, which
    // does not exist.
    auto got = onboarding_download({"/nonexistent", false, false}, progress, UiSharedHandle::create(),
                                   OnboardingSite::built_in());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), "nothing selected to download");
}

// A build made without the archives' digests says so at the click and starts nothing.
TEST(FirstRun, ABuildWithoutTheDigestsExplainsInsteadOfDownloading) {
    OnboardingSite site;
    // The values are digest, archive size, cap per file and cap in total. The ROM pack keeps its
    // defaults, without a digest, so asking for the SD image alone is possible while asking for
    // both names the ROM pack as the obstacle.
    site.next_sd = {"ab", 10, 1, 1};
    EXPECT_EQ(download_unavailable(site, false, true), std::nullopt);
    EXPECT_THAT(download_unavailable(site, true, true).value_or(""),
                ::testing::StartsWith("This build cannot download the ROM pack: "));
    // A missing archive size rules an item out just as a missing digest does, and the message then
    // lists both items.
    site.next_sd.archive_bytes = 0;
    EXPECT_THAT(download_unavailable(site, true, true).value_or(""),
                ::testing::StartsWith("This build cannot download the ROM pack and the Next SD image: "));

    // The null store is acceptable here because no worker starts. The caller gets a record that
    // already carries the error, so a window can show it like any other failed run.
    auto told = start_onboarding("/nonexistent", true, true, SharedOnboardingProgress::create(),
                                 UiSharedHandle::create(), nullptr, site);
    const OnboardingProgress p = told->get();
    EXPECT_FALSE(p.running);
    EXPECT_EQ(p.error, download_unavailable(site, true, true));
    EXPECT_EQ(running_onboarding(), nullptr) << "no job was started";
}

// Whole runs: archives built here, served by a local server, checked against the
// digests the test gives.
class FirstRunHttps : public ::testing::Test {
protected:
    // Serves a good ROM pack and a good SD archive by default. A test changes one thing by serving
    // again or by editing site_ after this has run.
    void SetUp() override {
        server_ = https_test::HttpsServer::start(dir_.path());
        // A skip in SetUp also keeps the test body from running, so no test has to check server_
        // for null.
        if (!server_) GTEST_SKIP() << "no local HTTPS server (the openssl tool is needed)";
        store_ = std::make_shared<platform::ConfigStore>(dir_ / "config.json");
        site_.site = {server_->base_url(), server_->cert_pem()};
        // Short limits keep the time-out tests quick. A test that needs a transfer to hang for
        // longer raises stall_timeout itself.
        site_.connect_timeout = std::chrono::seconds(2);
        site_.stall_timeout = std::chrono::seconds(2);
        folder_ = dir_ / "Korvale";
        serve_rom_pack(make_zip(dir_ / "roms.zip", rom_pack_entries()));
        // The image sits in a folder of the archive and has a second file beside it. The entries
        // are kept as a member so that a test can compare the landed image with its source.
        sd_entries_ = {{"sd/korvale-next-1gb.img", std::string(100000, 'S')}, {"tbblue_loader.rom", rom("tb")}};
        serve_next_sd(make_zip(dir_ / "sd.zip", sd_entries_));
        // The user's own card, which a ROM-pack download must not replace.
        Config user;
        user.paths.sd0 = "/cards/mine.img";
        user.view.scale = 3;
        ASSERT_TRUE(user.save(*store_));
    }
    // Sets the route and the expected digest and size together, so they match after each call. A
    // test that wants a mismatch has to edit site_.rom_pack afterwards. The body in r is replaced,
    // while its other settings, such as a stall, are kept.
    void serve_rom_pack(const std::string& zip, https_test::Route r = {}) {
        r.body = zip;
        server_->route(std::string(kRomPackPath), r);
        site_.rom_pack = {sha256(zip), zip.size(), 1u << 20, 8u << 20};
    }
    void serve_next_sd(const std::string& zip) {
        server_->route(std::string(kNextSdPath), {200, zip});
        site_.next_sd = {sha256(zip), zip.size(), 1u << 20, 8u << 20};
    }
    // Runs the worker on the calling thread, so the returned record is final and needs no waiting.
    // Each run gets a new record, but ui_ and store_ carry over from one run to the next.
    OnboardingProgress run(bool roms, bool sd) {
        auto progress = SharedOnboardingProgress::create();
        onboarding_worker({folder_, roms, sd}, progress, ui_, store_, site_);
        return progress->get();
    }
    // Waits for the record to leave the running state, within a bound.
    OnboardingProgress wait_finished(const OnboardingProgressHandle& p) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            const auto now = p->get();
            if (now.done || now.error) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the download did not finish";
        return p->get();
    }
    // Loads from the store again at each call, so the checks see what a run really saved.
    Config config() { return Config::load(*store_); }

    // Declared first and so destroyed last: the server and the store are gone before their folder
    // is removed.
    TempFolder dir_;
    std::unique_ptr<https_test::HttpsServer> server_;
    std::shared_ptr<platform::ConfigStore> store_;
    OnboardingSite site_;
    fs::path folder_;
    std::vector<Entry> sd_entries_;
    UiSharedHandle ui_ = UiSharedHandle::create();
};

TEST_F(FirstRunHttps, TheRomPackLandsAndTheUsersCardStays) {
    auto entries = rom_pack_entries();
    entries.insert(entries.begin(), Entry{"roms/48.rom", std::string(size_t(2) << 20, '\0')});  // past the cap
    // Relative to the target folder, "../x.rom" would come out in dir_. The last name climbs out
    // and comes back in by the folder's own name, which the check for .profile below would notice.
    for (const char* name : {"../x.rom", "/abs.rom", ".bashrc", "../../Korvale/.profile"})
        entries.push_back({name, "must not land"});
    // Sent without a Content-Length: the run does not need one.
    serve_rom_pack(make_zip(dir_ / "hostile.zip", entries), https_test::Route(200, {}, /*content_length_=*/false));
    const auto p = run(true, false);
    EXPECT_EQ(p.error, std::nullopt);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.message, "Done.");
    EXPECT_EQ(p.fraction, 1.0f);
    for (std::string_view n : kRomPackNames) EXPECT_EQ(test_support::read_text(folder_ / n), rom(n)) << n;
    const Config c = config();
    EXPECT_EQ(c.roms_dir, folder_);
    EXPECT_EQ(c.paths.sd0, fs::path("/cards/mine.img")) << "no SD item was fetched";
    EXPECT_EQ(c.view.scale, 3) << "the rest of the settings stay";
    // The lock guard is a temporary that ends with this statement, so the result is copied out
    // before it is examined.
    const auto handed = ui_.lock()->onboarding_result;
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->rom_folder, folder_);
    EXPECT_EQ(handed->sd0_image, fs::path("/cards/mine.img"));
    // Only the seven files, and nothing of ours left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 7);
    EXPECT_FALSE(fs::exists(dir_ / "x.rom"));
    EXPECT_FALSE(fs::exists(folder_ / ".profile"));

    // A second run into the filled folder: existing files do not hinder it, and because the SD
    // item is chosen this time, the user's card path gives way to the new image.
    const auto both = run(true, true);
    EXPECT_TRUE(both.done);
    EXPECT_EQ(config().paths.sd0, folder_ / kNextSdImageName);
    EXPECT_EQ(test_support::read_text(folder_ / "korvale-next-1gb.img"), sd_entries_[0].data);
}

TEST_F(FirstRunHttps, AFailedItemLeavesTheFolderAsItWas) {
    fs::create_directories(folder_);
    const auto old48 = folder_ / "48.rom";
    { std::ofstream(old48) << "the user's own"; }
    // Called after each failure. One directory entry means that neither new ROMs nor partial files
    // were left, and the settings and the window must not have heard of the folder.
    auto keeps_old = [&](const char* what) {
        EXPECT_EQ(test_support::read_text(old48), "the user's own") << what;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << what;
        EXPECT_EQ(config().roms_dir, std::nullopt) << what;
        EXPECT_FALSE(ui_.lock()->onboarding_result) << what;
    };

    // A digest that does not match.
    const std::string good = make_zip(dir_ / "roms.zip", rom_pack_entries());
    std::string tampered = good;
    serve_rom_pack(tampered);
    // Has to follow serve_rom_pack, which has just stored the matching digest. The served bytes
    // are unchanged; the expectation is what differs.
    site_.rom_pack.sha256 = sha256("something else");
    auto p = run(true, false);
    ASSERT_TRUE(p.error);
    EXPECT_THAT(*p.error, HasSubstr("Failed: ROM pack: the download's SHA-256 is "));
    EXPECT_FALSE(p.done);
    keeps_old("digest");

    // An archive without plus3-2.rom.
    auto entries = rom_pack_entries();
    // Index 5 is plus3-2.rom in kRomPackNames. The other six files are good, yet none of them may
    // replace the user's 48.rom, so completeness is decided before files are moved into place.
    entries.erase(entries.begin() + 5);
    serve_rom_pack(make_zip(dir_ / "short.zip", entries));
    p = run(true, false);
    EXPECT_EQ(p.error, "Failed: download incomplete — missing plus3-2.rom (the hosted file may be out of date)");
    keeps_old("incomplete");

    // An empty archive.
    // (libzip writes no file for an archive without entries: the end record alone.)
    serve_rom_pack(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    p = run(true, false);
    // The 22 bytes served are a valid archive with no entries, so it opens and fails for its
    // missing files, listed in the order of kRomPackNames.
    EXPECT_THAT(*p.error, HasSubstr("missing 48.rom, 128-0.rom"));
    keeps_old("empty");

    // A body past twice the expected size.
    serve_rom_pack(good);
    // With a third of the real size expected, twice that is about two thirds of the body, so the
    // transfer passes the cap before it ends.
    site_.rom_pack.archive_bytes = good.size() / 3;
    p = run(true, false);
    EXPECT_THAT(*p.error, HasSubstr("larger than the cap of"));
    keeps_old("cap");

    // A build that knows no digest refuses to use an unchecked archive.
    serve_rom_pack(good);
    site_.rom_pack.sha256.clear();
    p = run(true, false);
    EXPECT_THAT(*p.error, HasSubstr("cannot check the download"));
    keeps_old("no digest");
    // The four earlier runs, digest, incomplete, empty and cap, made one request each. The fifth
    // must stop before it reaches the server.
    EXPECT_EQ(server_->requests(std::string(kRomPackPath)), 4) << "nothing fetched without a digest to check";
}

TEST_F(FirstRunHttps, TheSdImageMissingKeepsTheRomsAndTheSettings) {
    server_->route(std::string(kNextSdPath), {404, "gone"});
    // The ROM pack is handled first and is kept when the second item fails. The settings are
    // recorded for the run as a whole, so neither the ROM folder nor the card path changes.
    const auto p = run(true, true);
    EXPECT_EQ(p.error, fmt::format("Failed: GET {}{}", server_->base_url(), kNextSdPath));
    EXPECT_TRUE(fs::exists(folder_ / "plus3-3.rom")) << "the ROM pack was complete and stays";
    EXPECT_FALSE(fs::exists(folder_ / "tbblue_loader.rom"));
    EXPECT_EQ(config().roms_dir, std::nullopt);
    EXPECT_EQ(config().paths.sd0, fs::path("/cards/mine.img"));
}

TEST_F(FirstRunHttps, AFailedSaveIsAFailure) {
    // Settings that cannot be read are not replaced, so the run cannot record the folder.
    const std::string text(platform::ConfigStore::kMaxFileBytes + 1, ' ');
    { std::ofstream(dir_ / "config.json") << text; }
    const auto p = run(true, false);
    EXPECT_FALSE(p.done);
    ASSERT_TRUE(p.error);
    EXPECT_THAT(*p.error, HasSubstr("but the settings could not be saved"));
    // An unreadable settings file must come through byte for byte: writing defaults over it would
    // lose what the user had.
    EXPECT_EQ(test_support::read_text(dir_ / "config.json"), text);
    // The files are there, so this run may still use them.
    ASSERT_TRUE(ui_.lock()->onboarding_result);
    EXPECT_TRUE(fs::exists(folder_ / "48.rom"));
}

TEST_F(FirstRunHttps, ClosingTheWindowCancelsAStalledDownload) {
    const fs::path tmp = dir_.folder("tmp");
    // Has to be set before the job starts, so that the download's temporary folder is made where
    // the loop below can find it.
    test_support::ScopedEnv env("TMPDIR", tmp.c_str());
    const std::string zip = make_zip(dir_ / "roms.zip", rom_pack_entries());
    https_test::Route stalled;
    // The server sends half of the archive and then goes quiet, which keeps the job in
    // mid-transfer while its temporary files are inspected.
    stalled.stall_after = zip.size() / 2;
    serve_rom_pack(zip, stalled);
    site_.stall_timeout = std::chrono::seconds(60);  // only the close may end it
    auto progress = start_onboarding(folder_, true, false, SharedOnboardingProgress::create(), ui_, store_, site_);
    EXPECT_TRUE(progress->get().running);
    // One job per process: a second start shows the running one.
    auto second = start_onboarding(folder_, true, true, SharedOnboardingProgress::create(), ui_, store_, site_);
    // The same handle comes back although the second call also asks for the SD image; that wish is
    // not added to the running job.
    EXPECT_EQ(second, progress);

    // The archive sits alone in a private folder while it downloads.
    fs::path archive;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Looks two levels down for a file that already has bytes in it, which shows that the transfer
    // is under way and has not just been opened.
    while (archive.empty() && std::chrono::steady_clock::now() < until) {
        for (const auto& d : fs::directory_iterator(tmp))
            for (const auto& f : fs::directory_iterator(d.path()))
                if (f.file_size() > 0) archive = f.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive.filename(), fmt::format("korvale-dl-{}-ROM-pack.zip", ::getpid()));
    struct stat st {};
    ASSERT_EQ(::stat(archive.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ui_.lock()->close_requested = true;
    const auto p = wait_finished(progress);
    EXPECT_EQ(p.error, "Failed: cancelled");
    // wait_finished returns as soon as the error shows, so the worker has to remove its temporary
    // files before it publishes that error.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary archive and its folder are gone";
    EXPECT_FALSE(fs::exists(folder_ / "48.rom"));
    // The job is over: a new start runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flag stays set until it is cleared here; left on, it would cancel the new job too.
    ui_.lock()->close_requested = false;
    serve_rom_pack(zip);
    auto again = start_onboarding(folder_, true, false, SharedOnboardingProgress::create(), ui_, store_, site_);
    if (again == progress) {
        // The first worker may still be unwinding; wait for it to let go.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        again = start_onboarding(folder_, true, false, SharedOnboardingProgress::create(), ui_, store_, site_);
    }
    EXPECT_NE(again, progress);
    EXPECT_TRUE(wait_finished(again).done);
}

TEST_F(FirstRunHttps, StalledAndSilentServersTimeOut) {
    const std::string zip = make_zip(dir_ / "roms.zip", rom_pack_entries());
    https_test::Route stalled;
    // One byte arrives and then nothing, so the response has begun and the 2-second stall limit
    // ends it. The error therefore names the stream.
    stalled.stall_after = 1;
    serve_rom_pack(zip, stalled);
    auto p = run(true, false);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, "Failed: read download stream") << "too slow: cut by the low-speed limit";

    // Now no response begins at all, so the error names the request and its address instead of the
    // stream.
    server_->set_silent(true);
    p = run(true, false);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, fmt::format("Failed: GET {}{}", server_->base_url(), kRomPackPath)) << "connect time-out";
}

}  // namespace
}  // namespace korvale::frontend
