// The first-run download: the ROM pack and the Next's SD card image fetched from the
// maker's server, checked against the digests the build knows, unpacked (only the
// files the emulator needs) into a private folder beside the destination and moved
// into place once an item is complete; the folder then recorded in the settings and
// handed to the emulation thread. One job per process; progress is a shared record
// that the dialog polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "frontend/https_get.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

inline constexpr std::string_view kRomPackPath = "/downloads/korvale-classic-roms.zip";
inline constexpr std::string_view kNextSdPath = "/downloads/korvale-next-sd-1gb.zip";
inline constexpr std::string_view kNextSdImageName = "korvale-next-1gb.img";
inline constexpr std::string_view kRomPackNames[] = {"48.rom",      "128-0.rom",   "128-1.rom",  "plus3-0.rom",
                                                    "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"};
inline constexpr std::string_view kNextSdNames[] = {"korvale-next-1gb.img", "tbblue_loader.rom"};

struct OnboardingProgress {
    std::string message;
    std::optional<std::string> error;  // "Failed: ..."
    float fraction = 0.0f;
    bool running = false;  // set by a start, never cleared by the worker
    bool done = false;
    friend bool operator==(const OnboardingProgress&, const OnboardingProgress&) = default;
};

// The record shared by the dialog and the worker, under its own mutex.
class SharedOnboardingProgress {
public:
    static std::shared_ptr<SharedOnboardingProgress> create() { return std::make_shared<SharedOnboardingProgress>(); }
    OnboardingProgress get() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }
    template <class F>
    void edit(F&& f) {
        std::lock_guard lock(mutex_);
        f(progress_);
    }

private:
    mutable std::mutex mutex_;
    OnboardingProgress progress_;
};
using OnboardingProgressHandle = std::shared_ptr<SharedOnboardingProgress>;

// The message, and done ÷ total in 32-bit floating point (0 when total is 0).
void set_progress(SharedOnboardingProgress& progress, std::string_view message, uint64_t done, uint64_t total);

// What one archive must be, and how much unpacking it may write.
struct ArchiveCheck {
    std::string sha256;         // lower-case hex; empty: the build knows none, and the item is refused
    uint64_t archive_bytes = 0;  // the expected size; the download is cut at twice this
    uint64_t max_entry_bytes = 0;  // an entry declaring more is skipped
    uint64_t max_total_bytes = 0;  // unpacking more than this fails the item
};

// The server and the two archives' checks; built_in() is the build's.
struct OnboardingSite {
    DownloadSite site;
    ArchiveCheck rom_pack;
    ArchiveCheck next_sd;
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds stall_timeout{30};
    static OnboardingSite built_in();
};

// Why this build cannot fetch the chosen items, said before anything is fetched: it
// knows no digest and size for one of them (a build made from the sources, such as
// ./run.sh's, has none; a release build has them), and an archive it cannot check is
// never used. None when every chosen item can be checked.
std::optional<std::string> download_unavailable(const OnboardingSite& site, bool rom_pack, bool next_sd);

struct OnboardingRequest {
    std::filesystem::path folder;
    bool rom_pack = false;
    bool next_sd = false;
};

// The final name an archive entry may land under: its last component, or none when the
// name is unsafe (absolute, a drive or other prefix, a NUL byte, a ".." component, a
// folder) or has no file name.
std::optional<std::string> safe_entry_file_name(std::string_view name);

struct ExtractLimits {
    uint64_t max_entry_bytes = 0;
    uint64_t max_total_bytes = 0;
};
struct ExtractHooks {
    std::function<bool()> cancelled;                         // checked once per buffer
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Unpacks the entries whose safe final name is one of `names` into the folder (a
// later entry replaces an earlier one of that name); every other entry is skipped.
// Returns the names written.
Result<std::vector<std::string>> extract_required_from_fd(int fd, std::string_view label,
                                                          const std::filesystem::path& into,
                                                          std::span<const std::string_view> names,
                                                          const ExtractLimits& limits, const ExtractHooks& hooks);
Result<std::vector<std::string>> extract_required_from_memory(std::span<const uint8_t> archive, std::string_view label,
                                                              const std::filesystem::path& into,
                                                              std::span<const std::string_view> names,
                                                              const ExtractLimits& limits, const ExtractHooks& hooks);

// Downloads, checks and unpacks the chosen items into the folder. On success the ROM
// folder and, when the SD item was fetched, its image.
Result<OnboardingResult> onboarding_download(const OnboardingRequest& request, SharedOnboardingProgress& progress,
                                             const UiSharedHandle& ui, const OnboardingSite& site);

// The worker's body: the download, then the settings (update_config) and the
// hand-over to the emulation thread, and the outcome in the progress record.
void onboarding_worker(const OnboardingRequest& request, const OnboardingProgressHandle& progress,
                       const UiSharedHandle& ui, const std::shared_ptr<platform::ConfigStore>& store,
                       const OnboardingSite& site);

// Starts the worker on a thread of its own, unless a job already runs in this process:
// then nothing new starts and the running job's record is returned, for the caller to
// show. A build that cannot check a chosen item starts nothing either: `progress` gets
// download_unavailable's explanation as its error. Otherwise returns `progress`,
// marked running.
OnboardingProgressHandle start_onboarding(std::filesystem::path folder, bool rom_pack, bool next_sd,
                                          OnboardingProgressHandle progress, UiSharedHandle ui,
                                          std::shared_ptr<platform::ConfigStore> store,
                                          OnboardingSite site = OnboardingSite::built_in());

// The record of the job running in this process; none when no job runs. A dialog
// opened meanwhile shows this one rather than offering a second download.
OnboardingProgressHandle running_onboarding();

}  // namespace korvale::frontend
