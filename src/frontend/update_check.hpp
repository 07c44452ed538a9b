// The update check: the maker's version feed read strictly, the rule for when the
// scheduled check is due, the rule for which release is worth offering, and the two
// worker bodies (scheduled and manual) that hand their outcome over through a slot.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "frontend/https_get.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

inline constexpr std::string_view kFeedToolKey = "korvale";
inline constexpr std::string_view kFeedPath = "/versions.json";
inline constexpr uint64_t kFeedMaxBytes = 10u << 20;

struct ToolEntry {
    std::string latest;
    std::string channel;
    std::string released;
    std::string notes_url;
    std::string downloads_url;
    friend bool operator==(const ToolEntry&, const ToolEntry&) = default;
};

struct Feed {
    std::map<std::string, ToolEntry> tools;
};

struct UpdateCheckResult {
    enum class Kind : uint8_t { UpToDate, Available, Failed };
    Kind kind = Kind::UpToDate;
    ToolEntry entry;    // Available
    std::string error;  // Failed: the error with its causes
    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// A value handed from a worker to the window: the worker puts, the window's timer
// takes. Shared by both (std::shared_ptr); the lock is held only to put or take.
template <class T>
class UpdateCheckSlot {
public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};
using PendingUpdate = UpdateCheckSlot<ToolEntry>;
using ManualCheckResult = UpdateCheckSlot<UpdateCheckResult>;

// Reads the feed's text. Unknown keys are skipped; a repeated key, a value that is
// not a string (or, for `tools`, an object) and anything after the root are errors.
Result<Feed> parse_version_feed(std::string_view text);

// One GET of the feed (5 s to connect, 5 s without a byte fails, 10 MiB at most), parsed.
Result<Feed> fetch_version_feed(const DownloadSite& site = DownloadSite::built_in());

std::optional<ToolEntry> feed_entry_for_product(const Feed& feed);

// Numeric comparison of dotted versions ("1.10.0" after "1.9.2"); a part with letters
// after its digits ("1.1.0-rc1") comes before the same number without them.
int compare_versions(std::string_view a, std::string_view b);

// An address the program hands to the browser: https only, no blanks or control bytes.
bool is_https_address(std::string_view url);

// The entry when it is worth offering: a stable release, built after this program,
// newer than this version and not the skipped one. Its addresses are kept only when
// they are https.
std::optional<ToolEntry> newer_version(const ToolEntry& entry, std::string_view skip_version);

// Whether the scheduled check is due, `interval` "daily" (1 day), "monthly" (28) or any
// other (7); an unreadable date makes it due.
bool update_check_due(std::string_view last_check, std::string_view today, std::string_view interval);

// Whole days from `from` to `to` ("%Y-%m-%d"), none when either is not a real date.
std::optional<long> days_between(std::string_view from, std::string_view to);

// Today's date in UTC, "%Y-%m-%d".
std::string utc_today();

// Stores the date as update.last_check; a failure is logged.
void persist_last_check(platform::ConfigStore& store, std::string_view date);

// The scheduled check, the whole body of its worker thread.
void run_update_check(std::shared_ptr<platform::ConfigStore> store, std::shared_ptr<PendingUpdate> slot,
                      const DownloadSite& site = DownloadSite::built_in());

// The manual check, the whole body of its worker thread; always leaves a result.
void check_for_updates_now(std::shared_ptr<platform::ConfigStore> store, std::shared_ptr<ManualCheckResult> slot,
                           const DownloadSite& site = DownloadSite::built_in());

}  // namespace korvale::frontend
