/*
 * Owns file descriptors for locked, offset-based image access, and holds the path checks and
 * whole-file reads and writes built beside them. A File goes from open through an optional lock to
 * reads and writes at explicit offsets, so its calls share no file position; close or the
 * destructor ends it. The free functions take paths: reads go through read_bounded, while
 * replacements go through a StagedFile that is written, flushed and then committed. Loops around
 * system calls repeat after EINTR, and the transfer loops also carry on after a short count.
 */
#include "platform/file.hpp"

#include "platform/bounded_read.hpp"
#include "platform/staged_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <system_error>

namespace korvale::platform {

namespace fs = std::filesystem;

namespace {

// The I/O error text, with the would-block case worded as users of these images
// are told it elsewhere.
Error io_error(std::string context, int errnum) {
    if (errnum == EWOULDBLOCK) return Error(std::move(context), Error("operation would block"));
    return os_error(std::move(context), errnum);
}

std::string show(const fs::path& p) { return p.string(); }

}  // namespace

// The type is checked on the descriptor after opening, so the answer concerns the very file that
// was opened, whatever happens to the path meanwhile. Folders and FIFOs are refused; devices pass.
// Once accepted, the descriptor loses O_NONBLOCK, so later reads and writes behave as on an
// ordinary open.
Result<File> File::open(const fs::path& path, Mode mode) {
    // Opened without waiting: a FIFO with no writer would hold an ordinary open for
    // ever, and one with a writer is no image either.
    const int flags = (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_error(fmt::format("open {}", show(path)), errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return io_error(fmt::format("open {}", show(path)), err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return io_error(fmt::format("open {}", show(path)), EISDIR);
    }
    if (S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return Error(fmt::format("open {}", show(path)), refuse_special_file(path).error());
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return File(fd, path);
}

// The source gives up its descriptor, so its destructor closes nothing and there is one owner.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// The descriptor held before is closed first, which also ends its lock. Without the self check,
// assigning a File to itself would close its descriptor and lose it.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Status File::close() {
    if (fd_ < 0) return ok();
    const int fd = fd_;
    // Cleared before the close, so that neither the destructor nor a second call closes the same
    // number again; by then it could belong to another open file. A second call just succeeds.
    fd_ = -1;
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return io_error(fmt::format("close {}", show(path_)), errno);
    return ok();
}

Status File::try_lock_exclusive() {
    // flock locks belong to the open file description, so two opens of one file in
    // this process conflict, which fcntl record locks would not.
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return io_error(fmt::format("lock {}", show(path_)), errno);
    return ok();
}

Status File::unlock() {
    if (::flock(fd_, LOCK_UN) != 0) return io_error(fmt::format("unlock {}", show(path_)), errno);
    return ok();
}

Status File::sync_data() {
    int r;
    do {
        r = ::fdatasync(fd_);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return io_error(fmt::format("sync {}", show(path_)), errno);
    return ok();
}

Result<fs::path> File::final_path() const {
    std::error_code ec;
    // The descriptor's link follows renames; it names "... (deleted)" once the
    // file is gone, which canonical then refuses.
    const fs::path link = fmt::format("/proc/self/fd/{}", fd_);
    fs::path p = fs::canonical(link, ec);
    if (!ec) return p;
    // Reached when the descriptor's link cannot be resolved, for instance without /proc. This
    // resolves the path as it stands now, which need not be the open file if that was renamed.
    p = fs::canonical(path_, ec);
    if (!ec) return p;
    return Error(fmt::format("resolve {}", show(path_)), Error(ec.message()));
}

Result<uint64_t> File::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return io_error(fmt::format("stat {}", show(path_)), errno);
    return static_cast<uint64_t>(st.st_size);
}

// Each pass asks for what is still missing. For 10 bytes at offset 100, a first read of 6 makes
// done 6, and the next asks for 4 at offset 106. A count of 0 means the file ended early; out may
// then be partly filled. An empty span succeeds without a system call.
Status File::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(fmt::format("read {} at offset {}", show(path_), offset + done), errno);
        }
        if (n == 0)
            return Error(fmt::format("read {} at offset {}", show(path_), offset + done),
                         Error("failed to fill whole buffer"));
        done += static_cast<size_t>(n);
    }
    return ok();
}

Status File::write_all_at(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(fmt::format("write {} at offset {}", show(path_), offset + done), errno);
        }
        if (n == 0)
            return Error(fmt::format("write {} at offset {}", show(path_), offset + done),
                         Error("failed to write whole buffer"));
        done += static_cast<size_t>(n);
    }
    return ok();
}

// The largest uint64_t as the cap means that no size is refused, while read_bounded's check for a
// regular file still holds.
Result<std::vector<uint8_t>> read_file(const fs::path& path) {
    return read_bounded(path, std::numeric_limits<uint64_t>::max());
}

Result<std::optional<std::string>> read_small_file(const fs::path& path, size_t max_bytes) {
    auto bytes = read_bounded(path, max_bytes);
    if (!bytes) {
        struct stat st{};
        // Looks again after the failed read to tell a missing file, which is no error here, from
        // one that cannot be read. Since stat follows links, a link to nothing also counts as
        // missing.
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
        return bytes.error().root_cause();
    }
    return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

Status create_log_file(const fs::path& path) {
    // c_str() would end at the embedded NUL, and a file of a shorter name would be created
    // instead.
    if (path.native().find('\0') != std::string::npos) return Error(std::strerror(EINVAL));
    // Without blocking: a FIFO with no reader would hold the open for ever.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO nobody reads refuses a non-blocking writer with ENXIO: name what it is.
        const int err = errno;
        if (const auto kind = special_file_kind(path))
            return Error(ErrorCode::InvalidArgument, fmt::format("is {}, not a regular file", *kind));
        return Error(std::strerror(err));
    }
    struct stat st{};
    // Opening can succeed on something that is not a regular file, such as a device or a FIFO that
    // has a reader, so the descriptor decides. The path is consulted afterwards just for the
    // wording, and "something" stands in when it gives no kind.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (regular) return ok();
    const auto kind = special_file_kind(path);
    return Error(ErrorCode::InvalidArgument, fmt::format("is {}, not a regular file", kind.value_or("something")));
}

// None also covers a path that stat cannot examine, so it does not prove that a regular file is
// there.
std::optional<std::string_view> special_file_kind(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    switch (st.st_mode & S_IFMT) {
        case S_IFREG: return std::nullopt;
        case S_IFDIR: return "a folder";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "a file of an unknown kind";
    }
}

Status refuse_special_file(const fs::path& path) {
    const auto kind = special_file_kind(path);
    if (!kind) return ok();
    return Error(fmt::format("is {}, not a regular file", *kind));
}

std::optional<std::string_view> why_not_replaceable(const fs::path& path) {
    if (!may_change_file(path)) return "is read-only";
    std::error_code ec;
    // The temporary file goes into the folder of the link's target, so that is the folder to test.
    // A bare name such as "a.cfg" has no parent and is tested against ".".
    fs::path target = fs::is_symlink(path, ec) ? fs::weakly_canonical(path, ec) : path;
    if (ec) target = path;
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Creating and renaming entries in a folder takes both write and search permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return "its folder cannot be written";
    return std::nullopt;
}

Status write_whole(int fd, std::span<const uint8_t> bytes, std::optional<uint64_t> offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = offset ? ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(*offset + done))
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Takes the inner cause, dropping the empty context, so the caller can name the file
            // itself.
            return *os_error("", errno).cause();
        }
        if (n == 0) return Error("failed to write whole buffer");
        done += size_t(n);
    }
    return ok();
}

// lstat examines the link itself, where stat would examine its target. A path that cannot be
// examined passes, leaving the later open to report it.
Status refuse_final_link(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Error("is a symbolic link, which is not followed");
    return ok();
}

bool may_change_file(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Mode 0444 has no bit of 0222, so the answer is no even for root, whom access would let
    // through. Mode 0644 leaves 0200, and access then decides for this user and mount. A missing
    // file gives false.
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

Result<fs::path> write_kept_copy(const fs::path& beside, std::span<const uint8_t> bytes) {
    Error last("File exists");
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path name = StagedFile::kept_name(beside);
        auto file = StagedFile::create_new(name);
        if (!file) {
            last = file.error();
            // A taken name leads to another attempt, up to 16 in all; other errors end the search.
            // The clash is recognised by its text, so this depends on create_new reporting exactly
            // "File exists".
            if (last.message() == "File exists") continue;
            return last;
        }
        TRY(file->write(bytes));
        TRY(file->commit());
        return name;
    }
    return last;
}

Result<StagedFile> stage_file(const fs::path& path, std::span<const uint8_t> bytes) {
    const std::string context = fmt::format("write {}", show(path));
    StagedFile file = TRY_CTX(context, StagedFile::create(path));
    TRY_CTX(context, file.write(bytes));
    // Flushed before any rename, so that after a crash the path cannot name a file whose bytes
    // never reached the disk.
    TRY_CTX(context, file.sync());
    return file;
}

Status write_file_atomic(const fs::path& path, std::span<const uint8_t> bytes) {
    // A failure up to here leaves the path untouched, since the commit is what puts the new file
    // in place.
    StagedFile file = TRY(stage_file(path, bytes));
    TRY_CTX(fmt::format("write {}", show(path)), file.commit());
    return ok();
}

}  // namespace korvale::platform
