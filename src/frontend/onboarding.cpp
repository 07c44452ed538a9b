/*
 * Downloads the selected archives over HTTPS on a detached thread, checks each against its
 * expected SHA-256, unpacks the wanted files and records their folder in the settings.
 * start_onboarding claims the process's single job slot and runs onboarding_worker, which calls
 * onboarding_download, which takes the items one after another through fetch_item. Progress flows
 * out through a shared progress object, a close request comes in through the UI's shared state,
 * and the result is left there before the job is marked done. Both extract_required functions end
 * in the same extract_from, so archives from a descriptor and from memory obey the same name rules
 * and limits.
 */
#include "frontend/onboarding.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "frontend/config.hpp"
#include "frontend/config_update.hpp"
#include "frontend/download_settings.hpp"
#include "platform/file.hpp"

namespace korvale::frontend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "frontend::onboarding";
constexpr size_t kDownloadBuffer = 256u << 10;  // what one progress step covers
// The size of one read while unpacking. The cancel hook is asked once per read, so at most 1 MiB
// is unpacked between two looks at it.
constexpr size_t kExtractBuffer = 1u << 20;
// The real archives hold a handful of files; this bounds the work on any other.
constexpr int64_t kMaxArchiveEntries = 1 << 16;

// Owns nothing: the views and the pointer must outlive the item. `check` points into the
// OnboardingSite given to onboarding_download.
struct Item {
    std::string_view path;
    std::string_view label;
    std::span<const std::string_view> names;
    const ArchiveCheck* check;
};

// The label with everything but ASCII letters and digits as "-".
std::string slug(std::string_view label) {
    // One dash per byte, without joining runs, so the length stays the same: "Next SD image"
    // becomes "Next-SD-image".
    std::string s(label);
    for (char& ch : s)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '-';
    return s;
}

// The system's reason alone, for a context that names the file.
Error os_cause() { return Error(std::strerror(errno)); }

// Read afresh at each call, so a close that comes in during a transfer is seen at the next cancel
// check.
bool close_requested(const UiSharedHandle& ui) { return ui.lock()->close_requested; }

// A private folder (0700, from mkdtemp) removed with whatever is left in it.
class PrivateFolder {
public:
    // The parent must exist already, since mkdtemp makes only the last folder of the path. It
    // writes the chosen letters over the six X in place, which is why the template is a string of
    // our own and afterwards holds the real name.
    static Result<PrivateFolder> create(const fs::path& parent, std::string_view prefix) {
        std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(templ.data())) return errno_error(fmt::format("create {}", templ));
        return PrivateFolder(fs::path(templ));
    }
    // The source is left with an empty path, which its destructor takes as "nothing to remove".
    // Without that, the moved-from object would delete the folder the new one has just taken over.
    PrivateFolder(PrivateFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder() {
        if (path_.empty()) return;
        // A failed removal goes unreported: a destructor has no caller to tell, and an exception
        // leaving it would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);  // does not follow links; only our own files are in it
    }
    const fs::path& path() const { return path_; }

private:
    explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// The single owner of a descriptor, with -1 for none. The destructor drops the result of closing,
// so code that has written data calls close() itself and looks at the Status.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    Status close() {
        // The number is given up before closing, so neither a second call nor the destructor can
        // close it again, even after a failure. By then the system may have handed the same number
        // to another file.
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) return errno_error("close");
        return ok();
    }

private:
    int fd_;
};

struct ZipCloser {
    // Discard rather than close: the archives are only read, so there are no changes to write
    // back.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text belongs to the error object, so it is copied before zip_error_fini frees it.
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    // A copy would hold the same context pointer, and both destructors would free it.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::span<const uint8_t> b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
    // Ends the digest, so it is called once, after the last add(). SHA-256 gives 32 bytes and so
    // 64 lower-case digits. fetch_item compares them as text, so the expected value must be in
    // lower case too.
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        std::string s;
        for (unsigned i = 0; i < n; ++i) s += fmt::format("{:02x}", md[i]);
        return s;
    }

private:
    EVP_MD_CTX* ctx_;
};

// Renames the ".part" file over the destination; on failure the ".part" file goes.
Status finish_download(const fs::path& part, const fs::path& dest) {
    std::error_code ec;
    fs::rename(part, dest, ec);
    if (!ec) return ok();
    // A second error code, so that removing the file cannot overwrite the reason the rename
    // failed, which is what gets returned.
    std::error_code ignored;
    fs::remove(part, ignored);
    return Error(ec.message());
}

// Works in two passes: the first picks the entries and adds up their sizes, the second writes each
// to a ".part" file and renames it when complete. Files finished before a failure stay in `into`;
// fetch_item passes a staging folder that is removed as a whole. The result lists the names
// written, each once.
Result<std::vector<std::string>> extract_from(zip_t* za, std::string_view label, const fs::path& into,
                                              std::span<const std::string_view> names, const ExtractLimits& limits,
                                              const ExtractHooks& hooks) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count > kMaxArchiveEntries)
        return Error(fmt::format("open {} zip", label),
                     Error(fmt::format("{} entries, more than the {} a download may hold", count, kMaxArchiveEntries)));

    // Which entries land, decided before anything is written, so that the progress
    // has its total.
    struct Planned {
        // The entry is reopened by index, because its name has lost its folders by now and two
        // entries may share it.
        zip_uint64_t index;
        std::string name;
        uint64_t size;
    };
    std::vector<Planned> plan;
    uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry that cannot be described is passed over, not treated as an error. If it was a
        // needed one, fetch_item finds it missing afterwards.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const auto name = safe_entry_file_name(st.name);
        if (!name) {
            logging::debug(kTarget, "onboarding: {}: skipping the entry {}", label, st.name);
            continue;
        }
        // The folders are already gone from the name, so "pack/a.rom" matches a wanted "a.rom".
        // The comparison is exact, upper and lower case included.
        if (std::find(names.begin(), names.end(), *name) == names.end()) {
            logging::debug(kTarget, "onboarding: {}: skipping {} (not a file the emulator uses)", label, st.name);
            continue;
        }
        // An entry that declares no size is planned as 0 bytes, so the copy loop below fails at
        // the first data it yields.
        const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (size > limits.max_entry_bytes) {
            logging::warn(kTarget, "onboarding: {}: skipping {} ({} bytes, more than the {} expected at most)", label,
                          st.name, size, limits.max_entry_bytes);
            continue;
        }
        // Compares with the room left instead of adding, as total + size could overflow; the min
        // keeps the subtraction from wrapping below zero. With a limit of 100 and 70 planned, 30
        // more fit and 31 are refused.
        if (size > limits.max_total_bytes - std::min(total, limits.max_total_bytes))
            return Error(fmt::format("open {} zip", label),
                         Error(fmt::format("its files would unpack to more than {} bytes", limits.max_total_bytes)));
        total += size;
        plan.push_back({zip_uint64_t(i), *name, size});
    }

    std::vector<uint8_t> buffer(kExtractBuffer);
    std::vector<std::string> written;
    // Counts across all planned entries, to match `total`, while entry_done below starts again for
    // each one.
    uint64_t done = 0;
    for (const Planned& entry : plan) {
        std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, entry.index, 0));
        if (!zf) return Error(zip_strerror(za));
        const fs::path part = into / (entry.name + ".part");
        const fs::path dest = into / entry.name;
        // O_TRUNC clears what an earlier try left under this name, and O_NOFOLLOW makes the open
        // fail on a symbolic link instead of writing to its target.
        Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) return os_cause().context(fmt::format("write {}", part.string()));
        // Every failure between opening and closing the file goes through here, so no ".part" file
        // is left behind. The error arrives already built, so the cleanup cannot change the reason
        // it carries.
        auto fail = [&](Error e) -> Error {
            (void)out.close();
            std::error_code ignored;
            fs::remove(part, ignored);
            return e;
        };
        uint64_t entry_done = 0;
        // Bounded: the entry may give at most its declared size.
        while (true) {
            if (hooks.cancelled && hooks.cancelled()) return fail(Error("cancelled"));
            const zip_int64_t n = zip_fread(zf.get(), buffer.data(), buffer.size());
            if (n < 0) return fail(Error("read zip entry", Error(zip_file_strerror(zf.get()))));
            if (n == 0) break;
            // entry_done never passes entry.size, so the subtraction cannot wrap. With 100 bytes
            // declared and 90 written, a read of 11 fails here before any of it reaches the file.
            if (uint64_t(n) > entry.size - entry_done)
                return fail(Error("read zip entry", Error("more data than the entry declares")));
            if (auto w = platform::write_whole(out.get(), std::span(buffer.data(), size_t(n))); !w)
                return fail(std::move(w).error().context("write extracted file"));
            entry_done += uint64_t(n);
            done += uint64_t(n);
            if (hooks.progress) hooks.progress(done, total);
        }
        // The loop has ruled out too much data; this catches too little, such as 80 bytes where
        // 100 were declared.
        if (entry_done != entry.size)
            return fail(Error("read zip entry", Error(fmt::format("{} bytes of the {} declared", entry_done, entry.size))));
        // Closed before the rename, so that a write error reported only on closing stops the file
        // from getting its final name.
        if (auto c = out.close(); !c) return fail(std::move(c).error().context("write extracted file"));
        if (auto f = finish_download(part, dest); !f)
            return std::move(f).error().context(fmt::format("finish {}", dest.string()));
        // When two entries end in the same name, the later one has replaced the earlier file, and
        // the name is listed once.
        if (std::find(written.begin(), written.end(), entry.name) == written.end()) written.push_back(entry.name);
    }
    return written;
}

// Gives the absent names as "a.rom, b.rom", or an empty string when all are there. Links are not
// followed, so a link or a folder under a wanted name counts as missing, and so does a file whose
// status cannot be read.
std::string missing_names(const fs::path& folder, std::span<const std::string_view> names) {
    std::string missing;
    for (const std::string_view name : names) {
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(folder / name, ec))) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return missing;
}

// Both values are needed: the hash decides whether the archive is accepted, and the size sets the
// cap on the download.
bool checkable(const ArchiveCheck& check) { return !check.sha256.empty() && check.archive_bytes != 0; }

// One item: download into a private temporary folder, check, unpack into a private
// folder beside the destination, and move the files into place once all are there.
Status fetch_item(const Item& item, const fs::path& folder, SharedOnboardingProgress& progress,
                  const UiSharedHandle& ui, const OnboardingSite& site) {
    const ArchiveCheck& check = *item.check;
    // start_onboarding makes this test before it starts a job; it is repeated for callers that
    // come through onboarding_download directly.
    if (!checkable(check))
        return Error(fmt::format("{}: this build knows no SHA-256 and size for {}, so it cannot check the download",
                                 item.label, item.path));
    const std::string url = site.site.url(item.path);
    const std::string downloading = fmt::format("Downloading {}…", item.label);

    std::error_code ec;
    const fs::path temp_root = fs::temp_directory_path(ec);
    if (ec) return Error("the system's temporary folder", Error(ec.message()));
    // Declared before the descriptor, so on every return the file is closed first and the folder
    // removed after it.
    const PrivateFolder temp = TRY(PrivateFolder::create(temp_root, "korvale-dl-"));
    const fs::path archive = temp.path() / fmt::format("korvale-dl-{}-{}.zip", ::getpid(), slug(item.label));
    // Opened for reading as well, because the archive is unpacked through this same descriptor.
    // O_EXCL insists on creating the file, so an existing one is never taken over.
    Fd file(::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return os_cause().context(fmt::format("create {}", archive.string()));

    // The download, hashed as it is written.
    Sha256 digest;
    uint64_t total = 0, done = 0, since_step = 0;
    // These flags and write_error are set inside the callbacks and read once https_get has failed,
    // to tell the causes apart. `head` means the response had begun.
    bool head = false, cancelled = false;
    std::optional<Error> write_error;
    HttpsLimits limits;
    limits.connect_timeout = site.connect_timeout;
    limits.stall_timeout = site.stall_timeout;
    // For an archive of 10 MB the transfer is cut off beyond 20 MB. A wrong file below the cap is
    // read to its end and then refused by its hash.
    limits.max_body_bytes = 2 * check.archive_bytes;
    HttpsBody body;
    body.on_length = [&](std::optional<uint64_t> length) {
        head = true;
        // Without an announced length the total stays 0, which set_progress shows as a fraction of
        // 0.
        total = length.value_or(0);
    };
    // Once true it stays true, so the failed request is still reported as a cancel afterwards.
    body.cancelled = [&] { return cancelled = cancelled || close_requested(ui); };
    body.on_data = [&](std::span<const uint8_t> piece) -> Status {
        if (auto w = platform::write_whole(file.get(), piece); !w) {
            // Kept here as well as returned, so that the disk error can be reported as it was,
            // whatever https_get makes of it.
            write_error = std::move(w).error().context("write download");
            return *write_error;
        }
        digest.add(piece);
        done += piece.size();
        since_step += piece.size();
        // With pieces of 16 KiB, every 16th one updates the progress. What is left at the end is
        // covered by the set_progress after the request.
        if (since_step >= kDownloadBuffer) {
            since_step = 0;
            set_progress(progress, downloading, done, total);
        }
        return ok();
    };
    set_progress(progress, downloading, 0, 0);
    if (auto got = https_get(url, site.site.roots_pem, limits, body); !got) {
        // Our own reasons come first, because a cancel or a failed write also shows up as a failed
        // request.
        if (cancelled) return Error("cancelled");
        if (write_error) return *write_error;
        if (got.error().code() == ErrorCode::Abandoned) return std::move(got).error();  // the cap says it all
        if (head) return std::move(got).error().context("read download stream");
        return std::move(got).error().context(fmt::format("GET {}", url));
    }
    set_progress(progress, downloading, done, total);
    const std::string sha = digest.hex();
    // Nothing is unpacked before this matches. A download cut short without an error ends here
    // too, since its digest differs.
    if (sha != check.sha256)
        return Error(fmt::format("{}: the download's SHA-256 is {}, not the {} expected", item.label, sha, check.sha256));

    // Read back through the descriptor that wrote it: nothing can swap the file between.
    if (::lseek(file.get(), 0, SEEK_SET) != 0) return errno_error(fmt::format("seek {}", archive.string()));
    // Made inside the destination folder so that the renames below stay on one file system; the
    // temporary folder may be on another, where a rename fails.
    const PrivateFolder staging = TRY(PrivateFolder::create(folder, ".korvale-unpack-"));
    const std::string extracting = fmt::format("Extracting {}…", item.label);
    set_progress(progress, extracting, 0, 0);
    ExtractLimits extract_limits{check.max_entry_bytes, check.max_total_bytes};
    ExtractHooks hooks;
    hooks.cancelled = [&] { return close_requested(ui); };
    hooks.progress = [&](uint64_t d, uint64_t t) { set_progress(progress, extracting, d, t); };
    TRY(extract_required_from_fd(file.get(), item.label, staging.path(), item.names, extract_limits, hooks));

    // extract_from skips oversized or undescribed entries without failing, so the folder itself is
    // checked for each wanted name.
    const std::string missing = missing_names(staging.path(), item.names);
    if (!missing.empty())
        return Error(fmt::format("download incomplete — missing {} (the hosted file may be out of date)", missing));
    // Each rename replaces an older file of the same name. If one fails, the files moved before it
    // stay in the destination.
    for (const std::string_view name : item.names) {
        const fs::path dest = folder / name;
        fs::rename(staging.path() / name, dest, ec);
        if (ec) return Error(fmt::format("finish {}", dest.string()), Error(ec.message()));
    }
    return ok();
}

// The one job of the process.
struct Job {
    // Guards `running`, which is set from the moment a job is claimed until its worker has
    // returned, and null otherwise.
    std::mutex mutex;
    OnboardingProgressHandle running;
};
Job& job() {
    // Never destroyed: a worker that nobody joins may still be letting go of it at exit.
    static Job* j = new Job;
    return *j;
}

}  // namespace

void set_progress(SharedOnboardingProgress& progress, std::string_view message, uint64_t done, uint64_t total) {
    // A total of 0 means the size is not known and gives 0 instead of a division by zero; 64 of
    // 256 gives 0.25.
    const float fraction = total == 0 ? 0.0f : float(done) / float(total);
    progress.edit([&](OnboardingProgress& p) {
        p.message = std::string(message);
        p.fraction = fraction;
    });
}

OnboardingSite OnboardingSite::built_in() {
    namespace ds = download_settings;
    OnboardingSite s;
    s.site = DownloadSite::built_in();
    // Seven ROMs of 16 or 32 KiB; one card image of about a gigabyte and the boot ROM.
    s.rom_pack = {std::string(ds::kRomPackSha256), ds::kRomPackBytes, 1u << 20, 8u << 20};
    // The total allows 1 MiB beyond the largest single entry, room for the boot ROM beside a 2 GiB
    // image. The shift is done in 64 bits because 2 << 30 does not fit an int.
    s.next_sd = {std::string(ds::kNextSdSha256), ds::kNextSdBytes, uint64_t(2) << 30, (uint64_t(2) << 30) + (1u << 20)};
    return s;
}

// Returns the reason to show the user, or nothing when the download can go ahead. Only selected
// archives count: an SD image without a hash does not block a request for the ROM pack alone.
std::optional<std::string> download_unavailable(const OnboardingSite& site, bool rom_pack, bool next_sd) {
    const bool roms_unchecked = rom_pack && !checkable(site.rom_pack);
    const bool sd_unchecked = next_sd && !checkable(site.next_sd);
    if (!roms_unchecked && !sd_unchecked) return std::nullopt;
    const std::string_view what = roms_unchecked && sd_unchecked ? "the ROM pack and the Next SD image"
                                  : roms_unchecked                ? "the ROM pack"
                                                                  : "the Next SD image";
    return fmt::format("This build cannot download {}: it was made without the SHA-256 and size of the archive, "
                       "so a download could not be checked. A release build has them; with this one, put the "
                       "files in the folder yourself.",
                       what);
}

// Reduces an entry's path to its last part, or gives nothing if the path is unacceptable:
// "a/b.rom" and "./b.rom" give "b.rom", while "a/../b.rom", "/b.rom" and "a/" give nothing.
// Backslashes count as separators on every platform, since archives may be made with either kind.
std::optional<std::string> safe_entry_file_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.back() == '/' || name.back() == '\\') return std::nullopt;  // a folder
    if (name.front() == '/' || name.front() == '\\') return std::nullopt;  // absolute
    if (name.find(':') != std::string_view::npos) return std::nullopt;     // a drive or stream
    std::string_view last;
    size_t start = 0;
    // Bounded by the name's length: each round moves past one separator.
    while (start <= name.size()) {
        const size_t sep = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part == "..") return std::nullopt;
        // Empty and "." parts are passed over in the middle of a path. At its end a "." clears the
        // name, so "a/." gives nothing instead of "a".
        if (!part.empty() && part != ".") last = part;
        else if (sep == std::string_view::npos) last = {};
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

Result<std::vector<std::string>> extract_required_from_fd(int fd, std::string_view label, const fs::path& into,
                                                          std::span<const std::string_view> names,
                                                          const ExtractLimits& limits, const ExtractHooks& hooks) {
    // libzip takes over the descriptor it is given, so it gets a duplicate and the caller's stays
    // open. The two share one file position, so reading the archive moves the caller's as well.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno_error("dup");
    int code = 0;
    ZipHandle za(zip_fdopen(copy, ZIP_RDONLY, &code));  // owns the copy when it succeeds
    if (!za) {
        ::close(copy);
        return Error(fmt::format("open {} zip", label), Error(zip_error_text(code)));
    }
    return extract_from(za.get(), label, into, names, limits, hooks);
}

Result<std::vector<std::string>> extract_required_from_memory(std::span<const uint8_t> archive, std::string_view label,
                                                              const fs::path& into,
                                                              std::span<const std::string_view> names,
                                                              const ExtractLimits& limits, const ExtractHooks& hooks) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so `archive` must stay
    // valid until the handle is closed at the end of this function.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error(fmt::format("open {} zip", label), Error(text));
    }
    ZipHandle za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        // The handle takes over the source only when opening succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error(fmt::format("open {} zip", label), Error(text));
    }
    zip_error_fini(&error);
    return extract_from(za.get(), label, into, names, limits, hooks);
}

// Takes the ROM pack first, then the SD image, and stops at the first failure; files of an item
// already finished stay in the folder.
Result<OnboardingResult> onboarding_download(const OnboardingRequest& request, SharedOnboardingProgress& progress,
                                             const UiSharedHandle& ui, const OnboardingSite& site) {
    if (!request.rom_pack && !request.next_sd) return Error("nothing selected to download");
    // The path ends up in the saved settings, where a relative one would depend on the working
    // folder of a later run.
    const fs::path folder = absolute_path(request.folder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error(fmt::format("create {}", folder.string()), Error(ec.message()));

    std::vector<Item> items;
    if (request.rom_pack) items.push_back({kRomPackPath, "ROM pack", kRomPackNames, &site.rom_pack});
    if (request.next_sd) items.push_back({kNextSdPath, "Next SD image", kNextSdNames, &site.next_sd});
    for (const Item& item : items) TRY(fetch_item(item, folder, progress, ui, site));

    OnboardingResult result{folder, std::nullopt};
    // Left empty when no image was asked for, which tells onboarding_worker to keep the card
    // already in the settings.
    if (request.next_sd) result.sd0_image = folder / kNextSdImageName;
    return result;
}

void onboarding_worker(const OnboardingRequest& request, const OnboardingProgressHandle& progress,
                       const UiSharedHandle& ui, const std::shared_ptr<platform::ConfigStore>& store,
                       const OnboardingSite& site) {
    // Leaves `done` untouched, so a failed job shows as an error text with the bar back at zero.
    auto fail = [&](const Error& e) {
        progress->edit([&](OnboardingProgress& p) {
            p.error = fmt::format("Failed: {}", e.message());
            p.fraction = 0.0f;
        });
    };
    auto got = onboarding_download(request, *progress, ui, site);
    if (!got) {
        logging::error(kTarget, "onboarding download failed: {}", got.error().to_string());
        fail(got.error());
        return;
    }
    // The user's own card stays when only the ROM pack was fetched.
    std::optional<fs::path> sd0 = got->sd0_image;
    const Status saved = update_config(*store, [&](Config& c) {
        c.roms_dir = got->rom_folder;
        if (got->sd0_image) c.paths.sd0 = got->sd0_image;
        // Taken from the settings being edited, so the result carries the user's present card when
        // no new image was fetched.
        sd0 = c.paths.sd0;
    });
    if (!saved) {
        logging::error(kTarget, "onboarding: config save failed: {}", saved.error().to_string());
        // The edit may not have run if the save failed, so the present card is read from the
        // stored settings instead. A newly fetched image is already in sd0.
        if (!got->sd0_image) sd0 = Config::load(*store).paths.sd0;
    }
    // The files are in place either way, so this run can use them.
    ui.lock()->onboarding_result = OnboardingResult{got->rom_folder, sd0};
    if (!saved) {
        fail(Error(fmt::format("the files are in {} but the settings could not be saved ({})",
                               got->rom_folder.string(), saved.error().to_string())));
        return;
    }
    // Comes after onboarding_result is stored, so whoever sees `done` finds the result waiting.
    progress->edit([](OnboardingProgress& p) {
        p.done = true;
        p.fraction = 1.0f;
        p.message = "Done.";
    });
}

// Callers must watch the handle returned, not the one passed in: if a job is already running, the
// result is that job's progress and the new request is dropped. A refused download returns the
// caller's own handle with its error set.
OnboardingProgressHandle start_onboarding(fs::path folder, bool rom_pack, bool next_sd,
                                          OnboardingProgressHandle progress, UiSharedHandle ui,
                                          std::shared_ptr<platform::ConfigStore> store, OnboardingSite site) {
    Job& j = job();
    {
        // The test and the claim of the slot happen under one lock, so two calls at the same
        // moment cannot both start a thread.
        std::lock_guard lock(j.mutex);
        // Two jobs would unpack into the same folder and write the settings after each other.
        if (j.running) return j.running;
        if (std::optional<std::string> why = download_unavailable(site, rom_pack, next_sd)) {
            logging::info(kTarget, "first-run download not started: {}", *why);
            progress->edit([&](OnboardingProgress& p) { p.error = std::move(why); });
            return progress;
        }
        j.running = progress;
    }
    progress->edit([](OnboardingProgress& p) { p.running = true; });
    // The thread outlives this call, so it holds its own request, handles and site and refers to
    // nothing on the caller's stack.
    std::thread([request = OnboardingRequest{std::move(folder), rom_pack, next_sd}, progress, ui = std::move(ui),
                 store = std::move(store), site = std::move(site)] {
        onboarding_worker(request, progress, ui, store, site);
        Job& j = job();
        std::lock_guard lock(j.mutex);
        // Frees the slot after success and failure alike, so a failed download can be started
        // again.
        j.running.reset();
    }).detach();
    return progress;
}

// Null when no job is running. The handle is copied under the lock, so a worker finishing at that
// moment cannot clear it during the read.
OnboardingProgressHandle running_onboarding() {
    Job& j = job();
    std::lock_guard lock(j.mutex);
    return j.running;
}

}  // namespace korvale::frontend
