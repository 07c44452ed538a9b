#include "platform/staged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <utility>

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

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& path) {
    // Write through a symbolic link so that the link itself stays in place.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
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
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = dir / fmt::format("{}.{:016x}.tmp", stem, temp_suffix());
        const int fd = open_exclusive(temp);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return system_error(errno);
        }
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

fs::path StagedFile::keep() {
    if (fd_ >= 0) {
        (void)flush();
        ::close(std::exchange(fd_, -1));
    }
    owns_file_ = false;
    untrack_partial_file(std::exchange(tracked_, -1));
    return path_;
}

Status StagedFile::fail(Error error) {
    failed_ = error;
    return error;
}

Status StagedFile::write_out(const uint8_t* data, size_t size, std::optional<uint64_t> offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = offset ? ::pwrite(fd_, data + done, size - done, static_cast<off_t>(*offset + done))
                                 : ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error(errno));
        }
        if (n == 0) return fail(Error("failed to write whole buffer"));
        done += static_cast<size_t>(n);
    }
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
