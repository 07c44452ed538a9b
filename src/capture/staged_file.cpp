/*
 * Collects bytes in a buffer, writes them to a uniquely named temporary file, and gives that file
 * its target name only in commit(). An open descriptor in fd_ marks ownership of the temporary
 * file: moves hand it over, and commit() and discard() give it up. The first failed write is kept
 * in failed_errno_ and returned by later writes and by commit().
 */
#include "capture/staged_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace korvale::capture {
namespace {

// The operating system's text for errnum, as an error of its own.
Error system_error(int errnum) {
    // Peels off the outer layer that os_error() adds and returns a copy of the cause, which
    // outlives the wrapper.
    Error wrapped = os_error("", errnum);
    return *wrapped.cause();
}

uint64_t temp_suffix() {
    // Seeded at random once per process. The step is odd, so the counter runs through all 2^64
    // values before repeating, and the process id separates a forked child that inherits the same
    // count.
    static std::atomic<uint64_t> counter{std::random_device{}()};
    return counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(getpid());
}

}  // namespace

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
    // A path ending in a slash names a folder and leaves nothing to rename onto.
    if (!target.has_filename()) return system_error(EISDIR);
    const std::filesystem::path dir = target.parent_path();
    const std::string stem = "." + target.filename().string();
    // Names collide only by chance; a few tries settle it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = dir / fmt::format("{}.{:016x}.tmp", stem, temp_suffix());
        // 0666 lets the umask decide the final permissions, as for any new file.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return StagedFile(fd, std::move(temp), target);
        // O_EXCL reports a taken name as EEXIST, the one error that another suffix can cure.
        if (errno != EEXIST) return system_error(errno);
    }
    return system_error(EEXIST);
}

StagedFile::StagedFile(int fd, std::filesystem::path temp, std::filesystem::path target)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {
    buffer_.reserve(kBufferSize);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      buffer_(std::move(other.buffer_)),
      failed_errno_(other.failed_errno_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Removes the temporary file held so far, which would otherwise stay behind with its
        // descriptor open.
        discard();
        fd_ = std::exchange(other.fd_, -1);
        temp_ = std::move(other.temp_);
        target_ = std::move(other.target_);
        buffer_ = std::move(other.buffer_);
        failed_errno_ = other.failed_errno_;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    // Negative after a commit, a move or an earlier discard, when there is nothing left to remove.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
}

Status StagedFile::flush_buffer() {
    // Part of the buffer may have reached the file before the failure, so trying again would write
    // those bytes twice.
    if (failed_errno_) return system_error(failed_errno_);
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_errno_ = errno;
            return system_error(failed_errno_);
        }
        // Treated as an error because a write that takes nothing would keep this loop running for
        // ever.
        if (n == 0) {
            failed_errno_ = EIO;
            return system_error(failed_errno_);
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return ok();
}

Status StagedFile::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return system_error(EBADF);
    if (failed_errno_) return system_error(failed_errno_);
    while (!bytes.empty()) {
        // A successful call leaves the buffer below its full size, so there is room here. With
        // 8000 bytes waiting and 500 coming in, 192 fill the buffer, it is flushed, and 308 start
        // the next one.
        const size_t room = kBufferSize - buffer_.size();
        const size_t n = std::min(room, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (buffer_.size() == kBufferSize) TRY(flush_buffer());
    }
    return ok();
}

Status StagedFile::commit() {
    if (fd_ < 0) return system_error(EBADF);
    Status flushed = flush_buffer();
    if (!flushed) {
        discard();
        return flushed;
    }
    // Synced before the rename, so that the target name does not come to stand for data still
    // missing from the disk.
    if (::fdatasync(fd_) != 0) {
        const int e = errno;
        discard();
        return system_error(e);
    }
    // Given up before close(), since a descriptor must not be closed again even when close()
    // fails. From here discard() does nothing, so the error paths below unlink the file
    // themselves.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        return system_error(e);
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp_.c_str());
        return system_error(e);
    }
    return ok();
}

}  // namespace korvale::capture
