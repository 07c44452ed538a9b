#include "spectrum/rom.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace korvale::spectrum {
namespace {

Error os_text(int errnum) {
    char buf[256];
    return Error(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace

Result<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_text(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return os_text(e);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return os_text(EISDIR);
    }
    std::vector<uint8_t> out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return os_text(e);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

Result<std::vector<uint8_t>> load_rom(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return Error(fmt::format("failed to read ROM: {}", path.string()), std::move(bytes).error());
    if (bytes->size() != kRomSize)
        return Error(fmt::format("ROM must be exactly {} bytes, got {}", kRomSize, bytes->size()));
    return bytes;
}

}  // namespace korvale::spectrum
