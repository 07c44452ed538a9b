#include "platform/staged_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <random>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "platform/file.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::platform {

namespace fs = std::filesystem;

namespace {

// The operating system's text for errnum, as an error of its own.
Error system_error(int errnum) {
    Error wrapped = os_error("", errnum);
    return *wrapped.cause();
}

Error closed_error() { return Error("file already closed"); }

// Random start, so processes that share a folder (or a process id, in containers)
// rarely collide; a collision only costs another try.
uint64_t temp_suffix() {
    static std::atomic<uint64_t> counter{std::random_device{}()};
    return counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(::getpid());
}

int open_exclusive(const fs::path& path) {
    int fd;
    do {
        // 0666 lets the umask decide the permissions, as for any new file.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// ".NAME.<16 lower-case hex digits>.tmp", NAME not empty: what create() names its files.
bool is_temporary_name(std::string_view name) {
    constexpr size_t kTail = 1 + 16 + 4;  // ".<hex>.tmp"
    if (name.size() < 2 + kTail || name.front() != '.' || !name.ends_with(".tmp")) return false;
    const std::string_view tail = name.substr(name.size() - kTail);
    if (tail.front() != '.') return false;
    for (const char c : tail.substr(1, 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files of this naming that a process killed outright left in the
// folder: only the user's own regular files, unchanged for kStaleAge, whose lock no
// writer holds. A folder of any size costs a bounded scan.
void remove_stale_temporaries(const fs::path& dir) {
    constexpr int kMaxEntries = 16384;
    constexpr int kMaxRemoved = 64;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    const time_t now = ::time(nullptr);
    int removed = 0;
    for (int seen = 0; seen < kMaxEntries && removed < kMaxRemoved; ++seen) {
        const dirent* e = ::readdir(d);
        if (!e) break;
        if (!is_temporary_name(e->d_name)) continue;
        struct stat st{};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || now - st.st_mtime < StagedFile::kStaleAge.count())
            continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat held{};
        // Still the file looked at, and nobody writing it.
        if (::fstat(fd, &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dfd, e->d_name, 0) == 0) {
            ++removed;
            logging::debug("platform::staged_file", "removed the stale temporary file {}",
                           (dir / e->d_name).string());
        }
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& path, FinalLink link) {
    fs::path target = path;
    std::error_code ec;
    if (link == FinalLink::Refuse) TRY(refuse_final_link(path));
    if (fs::is_symlink(path, ec)) {
        // Write through a symbolic link so that the link itself stays in place.
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) target = std::move(resolved);
    }
    if (!target.has_filename()) return Error("not a file name");
    // The rename would replace a device node or a FIFO (as root) with a plain file.
    TRY(refuse_special_file(target));
    const fs::path dir = target.parent_path();
    // Built by appending: "." + a temporary string makes g++ 12 warn (-Wrestrict, wrongly).
    std::string stem = ".";
    stem += target.filename().string();
    remove_stale_temporaries(dir);
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = dir / fmt::format("{}.{:016x}.tmp", stem, temp_suffix());
        const int fd = open_exclusive(temp);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
        // Held until the file is closed, so that no other writer's clean-up takes it.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        struct stat old{};
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd, old.st_mode & 07777);
        return StagedFile(fd, std::move(temp), std::move(target));
    }
    return system_error(EEXIST);
}

Result<StagedFile> StagedFile::create_new(const fs::path& path) {
    if (!path.has_filename()) return Error("not a file name");
    const int fd = open_exclusive(path);
    if (fd < 0) return system_error(errno);
    return StagedFile(fd, path, path);
}

StagedFile::StagedFile(int fd, fs::path path, fs::path target)
    : fd_(fd), owns_file_(true), path_(std::move(path)), target_(std::move(target)) {
    tracked_ = track_partial_file(path_.c_str());
    buffer_.reserve(kBufferSize);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_file_(std::exchange(other.owns_file_, false)),
      tracked_(std::exchange(other.tracked_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      buffer_(std::move(other.buffer_)),
      failed_(std::move(other.failed_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        owns_file_ = std::exchange(other.owns_file_, false);
        tracked_ = std::exchange(other.tracked_, -1);
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        buffer_ = std::move(other.buffer_);
        failed_ = std::move(other.failed_);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (std::exchange(owns_file_, false)) ::unlink(path_.c_str());
    untrack_partial_file(std::exchange(tracked_, -1));
    buffer_.clear();
}

fs::path StagedFile::kept_name(const fs::path& target) {
    return target.parent_path() /
           fmt::format("{}.kept-{:016x}{}", target.stem().string(), temp_suffix(), target.extension().string());
}

fs::path StagedFile::keep() {
    if (fd_ >= 0) {
        (void)flush();
        ::close(std::exchange(fd_, -1));
    }
    owns_file_ = false;
    untrack_partial_file(std::exchange(tracked_, -1));
    if (path_ != target_) {
        const fs::path kept = kept_name(target_);
        // Never over anything: on any failure the file stays under its temporary name.
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
            path_ = std::move(kept);
    }
    return path_;
}

Status StagedFile::fail(Error error) {
    failed_ = error;
    return error;
}

Status StagedFile::write_out(const uint8_t* data, size_t size, std::optional<uint64_t> offset) {
    if (Status written = write_whole(fd_, std::span(data, size), offset); !written) return fail(written.error());
    return ok();
}

Status StagedFile::flush() {
    if (fd_ < 0) return closed_error();
    if (failed_) return *failed_;
    // The buffer is emptied whatever the outcome: a failed write cannot be told
    // apart from a partial one, and every later write fails anyway.
    Status st = write_out(buffer_.data(), buffer_.size(), std::nullopt);
    buffer_.clear();
    return st;
}

Status StagedFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return closed_error();
    if (failed_) return *failed_;
    if (bytes.size() < kBufferSize - buffer_.size()) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return ok();
    }
    TRY(flush());
    if (bytes.size() < kBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return ok();
    }
    // A buffer's worth or more goes straight out rather than in copies.
    return write_out(bytes.data(), bytes.size(), std::nullopt);
}

Status StagedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
    TRY(flush());
    return write_out(bytes.data(), bytes.size(), offset);
}

Status StagedFile::sync() {
    TRY(flush());
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return system_error(errno);
    }
    return ok();
}

Status StagedFile::commit() {
    // The data must be on the disk before the rename makes it the file's content.
    TRY(sync());
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return system_error(errno);
    if (path_ != target_) {
        // Something may have taken the name since the file was staged.
        TRY(refuse_special_file(target_));
        if (::rename(path_.c_str(), target_.c_str()) != 0) return system_error(errno);
        // From here the name is the user's, complete: nothing to remove any more.
        untrack_partial_file(std::exchange(tracked_, -1));
        path_ = target_;
    }
    owns_file_ = false;
    untrack_partial_file(std::exchange(tracked_, -1));
    // Make the rename itself durable; a folder that cannot be synced is no failure.
    const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return ok();
}

}  // namespace korvale::platform
