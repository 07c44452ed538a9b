/*
 * Both workers run the same chain: download the feed, parse it into a map keyed by tool, pick the
 * entry under kFeedToolKey and let newer_version decide whether to offer it. The scheduled worker
 * first tests the settings and the date, returns before touching the network when no check is due,
 * and fills its slot only with an offer. The manual worker skips those two tests and fills its
 * slot on success and failure alike. The date of the check is stored only after a feed has been
 * fetched and parsed, so a failed attempt does not postpone the next one.
 */
#include "frontend/update_check.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>

#include "base/json_read.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "platform/clock.hpp"

namespace korvale::frontend {

namespace {

constexpr std::string_view kTarget = "frontend::update_check";
constexpr std::string_view kBuilt = korvale::kBuildDate;
constexpr std::string_view kAppVersion = korvale::kVersion;  // APP_VERSION

using base::JsonNode;
using base::JsonReader;

// A version is a few dozen bytes and an address a few kilobytes; a feed that says more
// is not the maker's, and a huge version would end up in the settings file when skipped.
constexpr size_t kFeedMaxTextBytes = 64;
constexpr size_t kFeedMaxUrlBytes = 4096;

// Digits first, then digits, letters, dots and the "-" and "+" of pre-releases and
// builds: what the dialog shows and the settings keep as the skipped version.
bool is_version_text(std::string_view v) {
    // The leading digit is required, so "v1.2" and an empty text are refused while "1.2.0-rc1"
    // passes.
    if (v.empty() || v.front() < '0' || v.front() > '9') return false;
    for (const char c : v) {
        const bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                          c == '-' || c == '+';
        if (!fits) return false;
    }
    return true;
}

// A key the feed leaves out keeps its empty string, which is no error here: newer_version later
// turns down an entry without a version, channel or date.
Result<ToolEntry> read_tool_entry(const JsonReader& reader, const JsonNode& n) {
    ToolEntry e;
    // The returned closures hold references to the reader and to fields of `e`, so they must run
    // before this function returns, as read_record below does.
    auto text = [&](std::string_view name, std::string& out, size_t max_bytes) {
        return [&reader, &out, name, max_bytes](const JsonNode& v) -> Status {
            out = TRY(reader.read_string(v));
            // The limit counts bytes, not characters: a version of 64 bytes passes, one of 65
            // fails the entry.
            if (out.size() > max_bytes)
                return Error(fmt::format("\"{}\" is {} bytes long, more than the {} a feed may give", name, out.size(),
                                         max_bytes));
            return ok();
        };
    };
    using P = JsonReader::Presence;
    const JsonReader::Field fields[] = {
        {"latest", P::Optional, text("latest", e.latest, kFeedMaxTextBytes)},
        {"channel", P::Optional, text("channel", e.channel, kFeedMaxTextBytes)},
        {"released", P::Optional, text("released", e.released, kFeedMaxTextBytes)},
        {"notes_url", P::Optional, text("notes_url", e.notes_url, kFeedMaxUrlBytes)},
        {"downloads_url", P::Optional, text("downloads_url", e.downloads_url, kFeedMaxUrlBytes)},
    };
    TRY(reader.read_record(n, {"ToolEntry", /*deny_unknown=*/false, /*allow_duplicates=*/false}, fields));
    if (!e.latest.empty() && !is_version_text(e.latest))
        return Error(fmt::format("\"latest\" is not a version: {}", text::escape_controls(e.latest)));
    return e;
}

// One dotted part: its leading number and whatever follows it.
struct VersionPart {
    uint64_t number = 0;
    std::string_view rest;
};

// At most 18 digits are taken, so the number always fits 64 bits; further digits stay in `rest`. A
// part without leading digits keeps number 0: "0-rc1" gives 0 and "-rc1", "beta" gives 0 and
// "beta".
VersionPart version_part(std::string_view part) {
    VersionPart p;
    size_t digits = 0;
    while (digits < part.size() && digits < 18 && part[digits] >= '0' && part[digits] <= '9') ++digits;
    std::from_chars(part.data(), part.data() + digits, p.number);
    p.rest = part.substr(digits);
    return p;
}

// Cuts the text up to the first dot off `s` and returns it: "1.10.0" yields "1" and leaves "10.0".
// The last part leaves `s` empty, and an empty `s` yields an empty part, which version_part reads
// as 0.
std::string_view next_part(std::string_view& s) {
    const size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    s = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    return part;
}

// The view is a local copy that the two helpers shorten from the front as they match, so their
// calls must follow the order of the text.
std::optional<std::chrono::sys_days> parse_date(std::string_view s) {
    // "%Y-%m-%d": four-digit year, then one- or two-digit month and day.
    auto number = [&](size_t min_digits, size_t max_digits) -> std::optional<int> {
        size_t n = 0;
        while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') ++n;
        if (n < min_digits) return std::nullopt;
        int v = 0;
        std::from_chars(s.data(), s.data() + n, v);
        s.remove_prefix(n);
        return v;
    };
    auto dash = [&] {
        if (s.empty() || s.front() != '-') return false;
        s.remove_prefix(1);
        return true;
    };
    const auto y = number(4, 4);
    if (!y || !dash()) return std::nullopt;
    const auto m = number(1, 2);
    if (!m || !dash()) return std::nullopt;
    const auto d = number(1, 2);
    // Text left after the day, such as a time, makes the date unreadable.
    if (!d || !s.empty()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(unsigned(*m)),
                                          std::chrono::day(unsigned(*d))};
    // Without this test the conversion below would roll an impossible day over: 2023-02-30 would
    // become 2 March.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

// Whether `released` sorts after the build date: bytes of the common length first,
// then a longer text is later.
bool released_after_build(std::string_view released) {
    const size_t n = std::min<size_t>(released.size(), kBuilt.size());
    const int c = released.substr(0, n).compare(kBuilt.substr(0, n));
    if (c != 0) return c > 0;
    // Reached when the common bytes agree. The same date is therefore not later, but that date
    // with a time behind it is. An empty `released` also ends here and gives false.
    return released.size() > kBuilt.size();
}

}  // namespace

Result<Feed> parse_version_feed(std::string_view text) {
    const JsonNode root = TRY(base::parse_json_tree(text));
    const JsonReader reader(text);
    Feed feed;
    const JsonReader::Field fields[] = {
        {"tools", JsonReader::Presence::Optional, [&](const JsonNode& n) -> Status {
             // The keys of this map are tool names not known beforehand, so its members are walked
             // by hand instead of through a field table.
             if (n.kind != JsonNode::Kind::Object || n.truncated) return reader.wrong_type(n, "a map");
             for (const base::JsonMember& m : n.members) {
                 const std::string context = fmt::format("tools.{}", text::escape_controls(m.key));
                 // The first unreadable entry ends the parse, even when it belongs to another
                 // tool; the context puts that tool's name into the error.
                 feed.tools[m.key] = TRY_CTX(context, read_tool_entry(reader, m.value));
             }
             return ok();
         }},
    };
    TRY(reader.read_record(root, {"Feed", /*deny_unknown=*/false, /*allow_duplicates=*/false}, fields));
    return feed;
}

// Transport and parse failures come back through the same Result, so callers need one failure
// branch.
Result<Feed> fetch_version_feed(const DownloadSite& site) {
    HttpsLimits limits;
    limits.max_body_bytes = kFeedMaxBytes;
    const std::string text = TRY(https_get_text(site.url(kFeedPath), site.roots_pem, limits));
    return parse_version_feed(text);
}

std::optional<ToolEntry> feed_entry_for_product(const Feed& feed) {
    const auto it = feed.tools.find(std::string(kFeedToolKey));
    if (it == feed.tools.end()) return std::nullopt;
    return it->second;
}

// The first differing part decides: "1.10.0" against "1.9.2" stops at 10 over 9 and gives 1. A
// text that runs out supplies zeros, so "1.2" equals "1.2.0".
int compare_versions(std::string_view a, std::string_view b) {
    // Bounded by the texts' lengths: each round consumes a part of both.
    while (!a.empty() || !b.empty()) {
        const VersionPart pa = version_part(next_part(a));
        const VersionPart pb = version_part(next_part(b));
        if (pa.number != pb.number) return pa.number < pb.number ? -1 : 1;
        if (pa.rest != pb.rest) {
            if (pa.rest.empty()) return 1;  // 1.1.0 is after 1.1.0-rc1
            if (pb.rest.empty()) return -1;
            // Two suffixes on the same number compare as bytes, which puts "-beta" before "-rc".
            return pa.rest < pb.rest ? -1 : 1;
        }
    }
    return 0;
}

bool is_https_address(std::string_view url) {
    if (!url.starts_with("https://") || url.size() == 8) return false;
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control bytes.
    for (const char ch : url)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return false;
    return true;
}

std::optional<ToolEntry> newer_version(const ToolEntry& entry, std::string_view skip_version) {
    if (entry.latest.empty()) return std::nullopt;
    if (entry.latest == kAppVersion) return std::nullopt;
    if (entry.latest == skip_version) return std::nullopt;
    if (entry.channel != "stable") return std::nullopt;
    if (!released_after_build(entry.released)) return std::nullopt;
    // A later date alone would offer an older version as an update.
    if (compare_versions(entry.latest, kAppVersion) <= 0) return std::nullopt;
    // Works on a copy because a bad address is only blanked; the version is still offered.
    ToolEntry offered = entry;
    if (!is_https_address(offered.notes_url)) offered.notes_url.clear();
    if (!is_https_address(offered.downloads_url)) offered.downloads_url.clear();
    return offered;
}

// The count is negative when `to` lies before `from`.
std::optional<long> days_between(std::string_view from, std::string_view to) {
    const auto a = parse_date(from);
    const auto b = parse_date(to);
    if (!a || !b) return std::nullopt;
    return long((*b - *a).count());
}

// An empty last_check, as well as an empty `today` from a failed clock, has no day count and so
// makes the check due. From 2025-01-30 to 2025-02-27 is 28 days, just enough for "monthly".
bool update_check_due(std::string_view last_check, std::string_view today, std::string_view interval) {
    const auto days = days_between(last_check, today);
    if (!days) return true;
    if (interval == "daily") return *days >= 1;
    if (interval == "monthly") return *days >= 28;
    return *days >= 7;
}

// The zero padding matters: parse_date accepts only a four-digit year, and released dates are
// compared as text elsewhere.
std::string utc_today() {
    auto now = platform::utc_now();
    if (!now) return {};
    return fmt::format("{:04}-{:02}-{:02}", now->year, now->month, now->day);
}

void persist_last_check(platform::ConfigStore& store, std::string_view date) {
    // The caller carries on after a failed save, so the user can still get the offer.
    const Status saved = update_config(store, [&](Config& c) { c.update.last_check = std::string(date); });
    if (!saved) logging::warn(kTarget, "update check: could not persist last_check: {}", saved.error().to_string());
}

// The shared pointers are taken by value, which keeps the store and the slot alive while this
// runs; `site` is a plain reference and must outlive the call.
void run_update_check(std::shared_ptr<platform::ConfigStore> store, std::shared_ptr<PendingUpdate> slot,
                      const DownloadSite& site) {
    const Config config = Config::load(*store);
    const std::string today = utc_today();
    if (!config.update.check_enabled) {
        logging::debug(kTarget, "update check: disabled in preferences");
        return;
    }
    if (!update_check_due(config.update.last_check, today, config.update.interval)) {
        logging::debug(kTarget, "update check: not due yet (last check {}, {})", config.update.last_check,
                       config.update.interval);
        return;
    }
    const std::string url = site.url(kFeedPath);
    logging::info(kTarget, "update check: querying {}", url);
    auto feed = fetch_version_feed(site);
    if (!feed) {
        logging::info(kTarget, "update check: fetch failed ({}) — will retry next launch", feed.error().to_string());
        return;
    }
    // Stored before the entry is examined: a feed that offers nothing still counts as a check. The
    // date is the one the due test used, even if midnight has passed during the download.
    persist_last_check(*store, today);
    const auto entry = feed_entry_for_product(*feed);
    if (!entry) {
        logging::info(kTarget, "update check: feed has no '{}' entry", kFeedToolKey);
        return;
    }
    auto offered = newer_version(*entry, config.update.skip_version);
    if (!offered) {
        logging::info(kTarget, "update check: up to date ({})", kAppVersion);
        return;
    }
    logging::info(kTarget, "update check: {} available (have {})", offered->latest, kAppVersion);
    slot->put(std::move(*offered));
}

void check_for_updates_now(std::shared_ptr<platform::ConfigStore> store, std::shared_ptr<ManualCheckResult> slot,
                           const DownloadSite& site) {
    // Starts as UpToDate, so a missing entry or a release not worth offering, the skipped one
    // included, needs no branch of its own.
    UpdateCheckResult result;
    auto feed = fetch_version_feed(site);
    if (!feed) {
        result.kind = UpdateCheckResult::Kind::Failed;
        result.error = feed.error().to_string();
    } else {
        // This also moves the scheduled check back, since both share last_check.
        persist_last_check(*store, utc_today());
        if (const auto entry = feed_entry_for_product(*feed)) {
            const Config config = Config::load(*store);
            if (auto offered = newer_version(*entry, config.update.skip_version)) {
                result.kind = UpdateCheckResult::Kind::Available;
                result.entry = std::move(*offered);
            }
        }
    }
    // Both branches end here, so the window gets an answer even when the download failed.
    slot->put(std::move(result));
}

}  // namespace korvale::frontend
