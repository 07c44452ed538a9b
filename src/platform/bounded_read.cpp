#include "platform/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "platform/bounded_check.hpp"

namespace korvale::platform {
namespace {

struct ClosesOnExit {
    int fd;
    ~ClosesOnExit() {
        if (fd >= 0) ::close(fd);
    }
};

std::string_view kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "a file of an unknown kind";
    }
}

struct Opened {
    int fd;
    uint64_t size;
};

// Opens the path for reading and refuses, before a byte is read, what read_bounded
// refuses from the open and the size. The caller closes the descriptor.
Result<Opened> open_checked(const std::filesystem::path& path, uint64_t max_bytes, bool follow_final_link) {
    const std::string opening = fmt::format("open {}", path.string());
    int fd;
    do {
        // O_NONBLOCK only matters for what is refused below: it keeps a FIFO from
        // holding the open until a writer comes. Regular files ignore it.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_final_link ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP && !follow_final_link)
        return Error(opening, Error("is a symbolic link, which is not followed"));
    if (fd < 0) return os_error(opening, errno);
    ClosesOnExit closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return os_error(opening, errno);
    if (S_ISDIR(st.st_mode)) return os_error(opening, EISDIR);
    if (!S_ISREG(st.st_mode))
        return Error(opening, Error(fmt::format("is {}, not a regular file", kind_of(st.st_mode))));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes)
        return Error(fmt::format("read {}", path.string()),
                     Error(fmt::format("is {} bytes, more than the cap of {}", size, size_text(max_bytes))));
    closer.fd = -1;
    return Opened{fd, size};
}

template <class Bytes>
Result<Bytes> read_whole(const std::filesystem::path& path, uint64_t max_bytes, bool follow_final_link) {
    const Opened opened = TRY(open_checked(path, max_bytes, follow_final_link));
    const int fd = opened.fd;
    const ClosesOnExit closer{fd};
    const std::string reading = fmt::format("read {}", path.string());
    const uint64_t size = opened.size;

    // Read to the end rather than trusting the size: files under /proc report 0, and a
    // file may grow or shrink while it is read; the cap holds either way. The bytes go
    // straight into the buffer, with a byte of room past the stated size for the read
    // that finds the end, so a file of the size it says is never moved.
    constexpr size_t kChunk = 65536;
    const size_t stated = static_cast<size_t>(size);
    Bytes out;
    out.reserve(stated + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == out.size()) out.resize(filled + (filled < stated ? stated - filled + 1 : kChunk));
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(reading, errno);
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        if (filled > max_bytes)
            return Error(reading, Error(fmt::format("grew past the cap of {} while it was read", size_text(max_bytes))));
    }
    out.resize(filled);
    return out;
}

}  // namespace

std::string size_text(uint64_t bytes) {
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

Result<std::vector<uint8_t>> read_bounded(const std::filesystem::path& path, uint64_t max_bytes,
                                          bool follow_final_link) {
    return read_whole<std::vector<uint8_t>>(path, max_bytes, follow_final_link);
}

Status check_bounded(const std::filesystem::path& path, uint64_t max_bytes) {
    const Opened opened = TRY(open_checked(path, max_bytes, true));
    ::close(opened.fd);
    return ok();
}

Result<LargeBytes> read_bounded_large(const std::filesystem::path& path, uint64_t max_bytes) {
    return read_whole<LargeBytes>(path, max_bytes, true);
}

}  // namespace korvale::platform
