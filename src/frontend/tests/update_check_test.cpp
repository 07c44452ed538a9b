// The update check: the feed reader, the offer and due rules without a network, and the
// fetch and both workers against a local HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "base/log.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/update_check.hpp"
#include "https_server.hpp"
#include "platform/config_store.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using ::testing::HasSubstr;
using test_support::TempFolder;

// The build these tests run in counts as 1.0.0, so this feed holds an update. The other tool comes
// first with a higher version, so taking the wrong entry would show at once. Neither address is
// given, and "schema" and "size" are keys the reader has to pass over.
constexpr const char* kNewFeed =
    R"({"schema": 2, "tools": {"other": {"latest": "9.0.0"},
        "korvale": {"latest": "1.1.0", "channel": "stable", "released": "2026-11-02", "size": 5}}})";

TEST(UpdateCheck, FeedReaderKeepsWhatItKnowsAndRefusesTheRest) {
    auto feed = parse_version_feed(kNewFeed);
    ASSERT_TRUE(feed) << feed.error().to_string();
    const auto entry = feed_entry_for_product(*feed);
    ASSERT_TRUE(entry);
    // The two addresses the feed leaves out read back as empty strings, not as an error.
    EXPECT_EQ(*entry, (ToolEntry{"1.1.0", "stable", "2026-11-02", "", ""}));

    // Repeating a whole tool is tolerated, while repeating a field inside one tool is refused
    // further down.
    auto later = parse_version_feed(R"({"tools": {"korvale": {"latest": "1"}, "korvale": {"latest": "2"}}})");
    ASSERT_TRUE(later);
    EXPECT_EQ(feed_entry_for_product(*later)->latest, "2") << "a repeated tool name: the later one counts";
    // A feed without this product is still a good feed: parsing succeeds and only the lookup comes
    // back empty. Names match by exact case, so "Korvale" is some other tool.
    for (const char* empty : {"{}", R"({"tools": {}})", R"({"tools": {"Korvale": {"latest": "2.0.0"}}})"}) {
        auto f = parse_version_feed(empty);
        ASSERT_TRUE(f) << empty;
        EXPECT_FALSE(feed_entry_for_product(*f)) << empty;
    }

    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is looked for inside the error text, so a row may give only the part that
    // matters. In the rows with control characters the expected text has them spelled out as \x1b
    // or \x0a, so a feed cannot put raw escapes or line breaks into the log through its error.
    const Case refused[] = {
        {R"({"tools": {"korvale": {"latest": null}}})", "invalid type: null, expected a string"},
        {R"({"tools": {"korvale": {"latest": 110}}})", "invalid type: integer `110`, expected a string"},
        {R"({"tools": {"korvale": {"latest": "1", "latest": "2"}}})", "duplicate field `latest`"},
        {R"({"tools": {}, "tools": {}})", "duplicate field `tools`"},
        {R"({"tools": []})", "invalid type: sequence, expected a map"},
        {R"({"tools": {"korvale": {"latest": "1.1.0",}}})", "trailing comma"},
        {R"({"tools": {}} x)", "trailing characters"},
        {R"({"tools": )", "EOF while parsing"},
        // A version must be a version: what the dialog shows and "Skip This Version" keeps.
        {R"({"tools": {"korvale": {"latest": "1.1.0 \u001b[2J\u001b]0;owned\u0007\n[ERROR] x"}}})",
         R"(tools.korvale: "latest" is not a version: 1.1.0 \x1b[2J\x1b]0;owned\x07\x0a[ERROR] x)"},
        {R"({"tools": {"korvale": {"latest": "1.1\u0000.0"}}})", R"("latest" is not a version: 1.1\x00.0)"},
        {R"({"tools": {"korvale": {"latest": "v1.1.0"}}})", R"("latest" is not a version: v1.1.0)"},
    };
    for (const auto& c : refused) {
        auto f = parse_version_feed(c.text);
        ASSERT_FALSE(f) << c.text;
        EXPECT_THAT(f.error().to_string(), HasSubstr(c.message)) << c.text;
    }

    // Each field has a size bound; a feed past it is refused whole, whichever tool it names.
    const std::string huge = fmt::format(R"({{"tools": {{"other": {{"latest": "{}"}}}}}})", std::string(9'000'000, '9'));
    // Nine million digits still fit under the 10485760 byte cap of the download, so it is the
    // field bound that has to stop them. The error gives the length and not the value, which keeps
    // the message short.
    auto f = parse_version_feed(huge);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().to_string(), "tools.other: \"latest\" is 9000000 bytes long, more than the 64 a feed may give");
    const std::string url = fmt::format(R"({{"tools": {{"korvale": {{"notes_url": "https://x/{}"}}}}}})", std::string(4096, 'a'));
    f = parse_version_feed(url);
    ASSERT_FALSE(f);
    EXPECT_THAT(f.error().to_string(), HasSubstr("\"notes_url\" is 4106 bytes long, more than the 4096"));
    // The bound is inclusive: exactly 64 bytes pass. A plain run of digits without dots also
    // counts as a version.
    EXPECT_TRUE(parse_version_feed(fmt::format(R"({{"tools": {{"korvale": {{"latest": "{}"}}}}}})", std::string(64, '1'))));
}

// newer_version weighs a feed entry against this build, which the rows show to be 1.0.0 dated
// 2026-11-01, and against the version the user skipped. The rows start from an entry that is
// offered and change what they test, so a failing row points at its rule.
TEST(UpdateCheck, OfferRule) {
    const ToolEntry base{"1.1.0", "stable", "2026-11-02", "https://korvale.org/notes", "https://korvale.org/get"};
    struct Case {
        const char* what;
        ToolEntry entry;
        const char* skip;
        bool offered;
    };
    // Edits a copy, so that no row sees the changes of another.
    auto with = [&](auto edit) {
        ToolEntry e = base;
        edit(e);
        return e;
    };
    // Release dates are compared as text. "2026-11-01T10:00" is longer than the build's
    // "2026-11-01" and sorts after it, so it is offered. "2026-1-5" differs at the seventh
    // following character pair, '-' against '1', and sorts before. A skip holds for that one
    // version: skipping 1.0.9 does not hide 1.1.0.
    const Case cases[] = {
        {"newer, stable, after the build", base, "", true},
        {"released on the build date", with([](ToolEntry& e) { e.released = "2026-11-01"; }), "", false},
        {"same date, with a time", with([](ToolEntry& e) { e.released = "2026-11-01T10:00"; }), "", true},
        {"a date that sorts before", with([](ToolEntry& e) { e.released = "2026-1-5"; }), "", false},
        {"this version", with([](ToolEntry& e) { e.latest = "1.0.0"; }), "", false},
        {"empty latest", with([](ToolEntry& e) { e.latest = ""; }), "", false},
        {"skipped", base, "1.1.0", false},
        {"another version skipped", base, "1.0.9", true},
        {"beta channel", with([](ToolEntry& e) { e.channel = "beta"; }), "", false},
        {"no channel", with([](ToolEntry& e) { e.channel = ""; }), "", false},
        {"capital channel", with([](ToolEntry& e) { e.channel = "Stable"; }), "", false},
        {"a lower version released later",
         with([](ToolEntry& e) { e.latest = "0.9.0"; e.released = "2027-01-01"; }), "", false},
        {"1.0.10 after 1.0.0", with([](ToolEntry& e) { e.latest = "1.0.10"; }), "", true},
        {"a release candidate of this version", with([](ToolEntry& e) { e.latest = "1.0.0-rc1"; }), "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(newer_version(c.entry, c.skip).has_value(), c.offered) << c.what;

    // Only https addresses reach the browser.
    const auto offered = newer_version(with([](ToolEntry& e) {
        e.notes_url = "file:///etc/passwd";
        e.downloads_url = "javascript:alert(1)";
    }), "");
    // An address that is not https is blanked, but the offer itself stands.
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->notes_url, "");
    EXPECT_EQ(offered->downloads_url, "");
    EXPECT_EQ(newer_version(base, "")->notes_url, "https://korvale.org/notes");
    // The check is strict: a scheme with no host, a space in the address and a scheme in capitals
    // are all refused.
    for (const char* bad : {"http://korvale.org", "https://", "https://a b", "HTTPS://x", "/usr/bin/xterm"})
        EXPECT_FALSE(is_https_address(bad)) << bad;
}

// A check is due once enough whole days have passed: 1 for daily, 7 for weekly and 28 for monthly.
// From 2026-10-19 to 2026-11-15 is 27 days, not yet due; from 2026-10-18 it is 28, due.
TEST(UpdateCheck, DueRule) {
    struct Case {
        const char* last;
        const char* today;
        const char* interval;
        bool due;
    };
    // An interval that is not recognised, including "" and "Daily" with its capital, works as
    // weekly: 6 days are too few and 7 are enough. A last date that is empty or not a real day,
    // such as 2026-02-30, is due at once, so a damaged setting cannot switch the check off.
    const Case cases[] = {
        {"2026-11-15", "2026-11-15", "daily", false},   {"2026-11-14", "2026-11-15", "daily", true},
        {"2026-10-19", "2026-11-15", "monthly", false}, {"2026-10-18", "2026-11-15", "monthly", true},
        {"2026-11-09", "2026-11-15", "weekly", false},  {"2026-11-08", "2026-11-15", "weekly", true},
        {"2026-11-09", "2026-11-15", "", false},        {"2026-11-08", "2026-11-15", "", true},
        {"2026-11-09", "2026-11-15", "Daily", false},   {"2026-11-08", "2026-11-15", "fortnightly", true},
        {"2026-12-31", "2027-01-01", "daily", true},    {"2024-02-29", "2024-03-07", "weekly", true},
        {"2026-11-20", "2026-11-15", "daily", false},  // in the future: not due until then
        {"", "2026-11-15", "monthly", true},            {"2026-13-01", "2026-11-15", "monthly", true},
        {"15/11/2026", "2026-11-15", "monthly", true},  {"2026-02-30", "2026-11-15", "monthly", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_check_due(c.last, c.today, c.interval), c.due) << c.last << " " << c.interval;
    // The earlier date comes first. No 29 February lies between these two, hence 365.
    EXPECT_EQ(days_between("2025-11-15", "2026-11-15"), 365);
    EXPECT_EQ(utc_today().size(), 10u);
    // Tests that a count comes back at all, not what it is: the text utc_today makes must be one
    // that days_between can read.
    EXPECT_TRUE(days_between(utc_today(), utc_today()));
}

// The scheduled and manual checks against a server of the test's own.
class UpdateCheckHttps : public ::testing::Test {
protected:
    // The server starts first because the site's address and certificate come from it. A skip here
    // leaves store_ and site_ unset, which is harmless since the test body then does not run.
    void SetUp() override {
        server_ = https_test::HttpsServer::start(dir_.path());
        if (!server_) GTEST_SKIP() << "no local HTTPS server (the openssl tool is needed)";
        store_ = std::make_shared<platform::ConfigStore>(dir_ / "config.json");
        // The server's own certificate serves as the trusted root, so the system's roots play no
        // part.
        site_ = {server_->base_url(), server_->cert_pem()};
    }
    // Writes both fields every time, so a call without `skip` also clears an earlier skipped
    // version. A failed assertion leaves only this helper; the calling test goes on.
    void set_update(const std::string& last_check, const std::string& skip = "") {
        ASSERT_TRUE(update_config(*store_, [&](Config& c) {
            c.update.last_check = last_check;
            c.update.skip_version = skip;
        }));
    }
    // Loads afresh on each call, so a test sees what a worker has just saved and not an older
    // copy.
    Config config() { return Config::load(*store_); }

    // Declared first so that it is destroyed last, after the server and the store that use files
    // inside it.
    TempFolder dir_;
    std::unique_ptr<https_test::HttpsServer> server_;
    std::shared_ptr<platform::ConfigStore> store_;
    DownloadSite site_;
};

TEST_F(UpdateCheckHttps, ANewerVersionIsOfferedAndTheDateKept) {
    server_->route("/versions.json", {200, kNewFeed});
    // Month 13 does not parse, which makes the check due whatever today is.
    set_update("2026-13-01");
    auto pending = std::make_shared<PendingUpdate>();
    logging::CaptureSink log;
    run_update_check(store_, pending, site_);
    // Taking the offer also empties `pending`; the check after the second run relies on that.
    const auto offered = pending->take();
    ASSERT_TRUE(offered) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(offered->latest, "1.1.0");
    EXPECT_EQ(config().update.last_check, utc_today()) << "a malformed date is replaced";
    EXPECT_THAT(log.messages(), ::testing::Contains("update check: 1.1.0 available (have 1.0.0)"));

    // Not due again today: no second request.
    run_update_check(store_, pending, site_);
    // The first run stored today's date, so the second one stops before it reaches the network.
    EXPECT_EQ(server_->requests("/versions.json"), 1);
    EXPECT_FALSE(pending->take());

    // The manual check ignores the schedule, and honours the skipped version.
    auto manual = std::make_shared<ManualCheckResult>();
    // The stored date is today's at this point, so only a check that ignores the schedule can find
    // the update.
    check_for_updates_now(store_, manual, site_);
    EXPECT_EQ(manual->take()->kind, UpdateCheckResult::Kind::Available);
    set_update("2026-11-01", "1.1.0");
    check_for_updates_now(store_, manual, site_);
    // A skipped version is reported as up to date, not as a result of its own.
    EXPECT_EQ(manual->take()->kind, UpdateCheckResult::Kind::UpToDate);
    // The date is stored after any check that read the feed, even one with nothing to offer.
    EXPECT_EQ(config().update.last_check, utc_today());
    EXPECT_EQ(config().update.skip_version, "1.1.0") << "the worker's date did not undo the skip";
}

TEST_F(UpdateCheckHttps, FailuresStoreNothing) {
    // One byte over the cap. The text is "{}" followed by spaces, which would parse as an empty
    // feed, so size is the only ground for refusing it.
    std::string big(kFeedMaxBytes + 1, ' ');
    big.replace(0, 2, "{}");
    server_->route("/versions.json", {200, big});
    // Without a Content-Length the excess can only be noticed while the body is being read, so the
    // cap has to hold there too.
    server_->route("/unsized.json", {200, big, /*content_length=*/false});
    server_->route("/gone.json", {404, "gone"});
    // The byte E9 followed by a quote is not valid UTF-8, and the fetch refuses it before any JSON
    // is read.
    server_->route("/latin1.json", {200, "{\"tools\": {\"korvale\": {\"latest\": \"\xe9\"}}}"});
    server_->route("/bad.json", {200, R"({"tools": {"korvale": {"latest": null}}})"});
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {"/versions.json", "response body is larger than the cap of 10485760 bytes"},
        {"/unsized.json", "response body is larger than the cap of 10485760 bytes"},
        {"/gone.json", "http status: 404"},
        {"/latin1.json", "stream did not contain valid UTF-8"},
    };
    HttpsLimits limits;
    // The cap the workers run into as well: the manual check below reports the same text.
    limits.max_body_bytes = kFeedMaxBytes;
    for (const auto& c : cases) {
        auto got = https_get_text(site_.url(c.path), site_.roots_pem, limits);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error().to_string(), c.message) << c.path;
    }

    // Through both workers: nothing offered, the date left alone.
    set_update("2026-11-02");
    auto manual = std::make_shared<ManualCheckResult>();
    check_for_updates_now(store_, manual, site_);
    const auto result = manual->take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::Failed);
    EXPECT_EQ(result->error, "response body is larger than the cap of 10485760 bytes");
    // Made after the manual check, so it holds only what the scheduled one logs.
    logging::CaptureSink log;
    auto pending = std::make_shared<PendingUpdate>();
    run_update_check(store_, pending, site_);
    EXPECT_FALSE(pending->take());
    EXPECT_EQ(config().update.last_check, "2026-11-02");
    EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr("update check: fetch failed (response body is larger")));
}

TEST_F(UpdateCheckHttps, AWrongCertificateIsRefused) {
    server_->route("/versions.json", {200, kNewFeed});
    // A second certificate that the server does not use. Trusting only this one must make the
    // handshake fail.
    auto other = https_test::make_certificate(dir_.path(), "other");
    ASSERT_TRUE(other);
    HttpsLimits limits;
    limits.max_body_bytes = kFeedMaxBytes;
    auto got = https_get_text(site_.url("/versions.json"), other->cert_pem, limits);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().to_string(), HasSubstr("certificate"));
    // The build's own roots do not know the test's certificate either.
    got = https_get_text(site_.url("/versions.json"), DownloadSite::built_in().roots_pem, limits);
    EXPECT_FALSE(got);
    // The count covers both attempts above: the certificate is checked before the request is sent,
    // so the server never sees a path.
    EXPECT_EQ(server_->requests("/versions.json"), 0) << "no request went over an unchecked connection";
    // Nothing but https is spoken.
    got = https_get_text("http://127.0.0.1:1/versions.json", site_.roots_pem, limits);
    ASSERT_FALSE(got);
    // The error names the scheme and not a failed connection, so the address was refused before
    // anything was dialled.
    EXPECT_EQ(got.error().to_string(), "http://127.0.0.1:1/versions.json is not an https:// address");
}

// Three servers that stop at different points: before the response head, part way through the
// body, and during the handshake. Each has to end in a failure instead of holding the worker.
TEST_F(UpdateCheckHttps, AStalledServerTimesOutInBound) {
    https_test::Route stalled(200, kNewFeed);
    stalled.stall_before_head = true;
    server_->route("/versions.json", stalled);
    // An empty date is due, so the scheduled check does go out.
    set_update("");
    logging::CaptureSink log;
    auto pending = std::make_shared<PendingUpdate>();
    // The steady clock does not jump when the system time is set, so the measured span is real.
    const auto start = std::chrono::steady_clock::now();
    run_update_check(store_, pending, site_);
    const auto took = std::chrono::steady_clock::now() - start;
    // Far above the 5 s limit, so a slow machine does not fail the test while an endless wait
    // still does.
    EXPECT_LT(took, std::chrono::seconds(30)) << "the 5 s limit without a byte holds";
    EXPECT_FALSE(pending->take());
    EXPECT_EQ(config().update.last_check, "");
    // The retry follows from leaving the date alone: with the old date still stored, the next
    // launch finds the check due again.
    EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr("— will retry next launch")));

    // The head and a few bytes, then nothing: the bound counts from the last byte, where
    // an averaged low-speed check let such a server hold the check for twice as long.
    https_test::Route trickle(200, kNewFeed);
    trickle.stall_after = 10;
    server_->route("/versions.json", trickle);
    auto trickled = std::make_shared<ManualCheckResult>();
    check_for_updates_now(store_, trickled, site_);
    const auto result = trickled->take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, UpdateCheckResult::Kind::Failed);
    EXPECT_EQ(result->error, "no data from the server for 5 s");

    // A server that takes the connection and never answers the handshake.
    server_->set_silent(true);
    auto manual = std::make_shared<ManualCheckResult>();
    check_for_updates_now(store_, manual, site_);
    // Only the kind is compared here, not the wording of the error.
    EXPECT_EQ(manual->take()->kind, UpdateCheckResult::Kind::Failed);
}

}  // namespace
}  // namespace korvale::frontend
