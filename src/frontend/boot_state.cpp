/*
 * Names a machine state by a hash of what its boot depends on, and stores, finds and restores the
 * file of that name. boot_state_key_for carries on the hash that boot_state_key ends with, so the
 * order and width of the hashed fields decide which files a later start can find. Loading, saving
 * and applying all take their path from boot_state_path, and without a path they do nothing. A
 * failure becomes a log line and an empty or false result, which leaves the caller free to boot.
 */
#include "frontend/boot_state.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "machines/savestate_container.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::boot_state";
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::string_view kBootRom = "tbblue_loader.rom";

class Fnv1a {
public:
    // The running hash is the whole state of FNV-1a, so starting from a finished value gives the
    // same result as hashing more bytes in one go.
    explicit Fnv1a(uint64_t start = kFnvOffset) : hash_(start) {}
    void bytes(std::span<const uint8_t> data) {
        for (const uint8_t b : data) hash_ = (hash_ ^ b) * kFnvPrime;
    }
    void text(std::string_view s) { bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
    void byte(uint8_t b) { bytes({&b, 1}); }
    // Feeds the low byte first whatever the host's byte order: le(23, 2) hashes 0x17 and then
    // 0x00. The width may be at most 16, the size of v.
    void le(unsigned __int128 v, size_t width) {
        for (size_t i = 0; i < width; ++i) byte(uint8_t(v >> (8 * i)));
    }
    // The path as given, then its file's length and modification time when its
    // metadata can be read: touching the file makes another key.
    void file_identity(const std::filesystem::path& path) {
        text(path.native());
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return;
        le(uint64_t(st.st_size), 8);
        // A time before 1970 would turn into a huge number in the unsigned cast below, so it is
        // left out; the path and length are already in the hash.
        if (st.st_mtim.tv_sec < 0) return;
        // The seconds are widened before the multiplication, so the product cannot overflow: 2 s
        // and 5 ns give 2000000005.
        const unsigned __int128 ns =
            static_cast<unsigned __int128>(uint64_t(st.st_mtim.tv_sec)) * 1'000'000'000u + uint64_t(st.st_mtim.tv_nsec);
        le(ns, 16);
    }
    // An optional file, marked so that "none" and an empty path differ.
    void optional_file(const std::optional<std::filesystem::path>& path) {
        byte(path ? 1 : 0);
        if (path) file_identity(*path);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_;
};

}  // namespace

uint64_t boot_state_key(std::string_view name, const std::filesystem::path& rom,
                        const std::optional<std::filesystem::path>& sd) {
    Fnv1a h;
    h.text(name);
    h.le(BOOT_STATE_VERSION, 2);
    // An unreadable ROM adds nothing: building the machine reports it.
    if (Result<std::vector<uint8_t>> bytes = platform::read_bounded(rom, platform::kMaxRomFileBytes)) h.bytes(*bytes);
    if (sd) h.file_identity(*sd);
    return h.value();
}

std::optional<uint64_t> boot_state_key_for(const Args& args, std::string_view name) {
    if (args.machine != MachineKind::SpectrumNext) return std::nullopt;
    // Adding, dropping or reordering a field below changes the keys, and states saved under the
    // old ones are no longer found.
    Fnv1a h(boot_state_key(name, args.roms_dir / kBootRom, args.sd0));
    // A boot under other hardware settings leaves another machine behind: a KS1 state
    // with 1 MB must never stand in for a KS3 boot.
    h.byte(args.board.code());
    h.byte(args.no_rtc ? 1 : 0);
    h.byte(args.no_mem_wait ? 1 : 0);
    h.byte(args.no_im2_daisy ? 1 : 0);
    // The flag keeps "no cap" apart from a cap of 0: the first hashes 0, 0 and the second 1, 0.
    h.byte(args.max_speed ? 1 : 0);
    h.byte(args.max_speed.value_or(0));
    h.optional_file(args.sd1);
    h.optional_file(args.flash);
    h.byte(args.flash_read_only ? 1 : 0);
    return h.value();
}

std::optional<std::filesystem::path> boot_state_path(const std::optional<std::filesystem::path>& config_path,
                                                     uint64_t key) {
    // A bare file name such as "korvale.cfg" has no parent either, so it turns the cache off.
    if (!config_path || !config_path->has_parent_path()) return std::nullopt;
    return config_path->parent_path() / "boot-states" / fmt::format("{:016x}.state", key);
}

std::optional<platform::LargeBytes> boot_state_load(const std::optional<std::filesystem::path>& config_path,
                                                    uint64_t key) {
    const std::optional<std::filesystem::path> path = boot_state_path(config_path, key);
    if (!path) return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one counts as present and reaches the
    // warning below instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) return std::nullopt;
    Result<platform::LargeBytes> bytes = platform::read_bounded_large(*path, machines::kMaxSavestateFileBytes);
    if (!bytes) {
        logging::warn(kTarget, "boot state: {} unreadable ({}); booting instead", path->string(),
                      bytes.error().root_cause().message());
        return std::nullopt;
    }
    logging::info(kTarget, "boot state: reusing {} ({} KB)", path->string(), bytes->size() / 1024);
    return std::move(*bytes);
}

void boot_state_save(const std::optional<std::filesystem::path>& config_path, uint64_t key,
                     std::span<const uint8_t> bytes) {
    const std::optional<std::filesystem::path> path = boot_state_path(config_path, key);
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the folder already exists.
    if (ec) {
        logging::warn(kTarget, "boot state: could not cache {} ({})", path->string(), ec.message());
        return;
    }
    // Written aside and renamed into place: a parallel start never reads half a state,
    // and a failed write leaves the previous one.
    if (Status written = platform::write_file_atomic(*path, bytes); !written) {
        logging::warn(kTarget, "boot state: could not cache {} ({})", path->string(),
                      written.error().root_cause().message());
        return;
    }
    logging::info(kTarget, "boot state: cached {} ({} KB)", path->string(), bytes.size() / 1024);
}

bool boot_state_apply(machines::Machine& machine, const std::optional<std::filesystem::path>& config_path,
                      uint64_t key) {
    const std::optional<platform::LargeBytes> bytes = boot_state_load(config_path, key);
    if (!bytes) return false;
    if (Status loaded = machine.load_state(*bytes); !loaded) {
        logging::warn(kTarget, "boot state: could not apply the cached state ({}); booting instead",
                      loaded.error().to_string());
        return false;
    }
    return true;
}

}  // namespace korvale::frontend
