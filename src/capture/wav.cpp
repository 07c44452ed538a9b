#include "capture/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/log.hpp"

namespace korvale::capture {

namespace {

constexpr const char* kLogTarget = "capture::wav";

void put_u16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_tag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

Error closed_error() { return Error("recording closed or partial audio frame"); }

std::filesystem::path temp_name(const std::filesystem::path& target) {
    static std::atomic<uint32_t> counter{0};
    auto name = target.filename().string();
    return target.parent_path() / fmt::format(".{}.{}-{}.part", name, ::getpid(), counter.fetch_add(1));
}

}  // namespace

std::vector<uint8_t> wav_header(uint32_t sample_rate, uint16_t channels) {
    std::vector<uint8_t> h;
    h.reserve(WavWriter::kHeaderSize);
    const uint16_t block_align = uint16_t(channels * 4u);
    put_tag(h, "RIFF");
    put_u32(h, 0);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put_u32(h, 16);
    put_u16(h, 3);
    put_u16(h, channels);
    put_u32(h, sample_rate);
    put_u32(h, sample_rate * uint32_t(block_align));
    put_u16(h, block_align);
    put_u16(h, 32);
    put_tag(h, "fact");
    put_u32(h, 4);
    put_u32(h, 0);
    put_tag(h, "data");
    put_u32(h, 0);
    return h;
}

WavWriter::WavWriter(int fd, std::filesystem::path path, std::filesystem::path file_path, uint16_t channels, bool staged)
    : fd_(fd), path_(std::move(path)), file_path_(std::move(file_path)), channels_(channels), staged_(staged) {
    buffer_.reserve(kBufferSize);
}

WavWriter::WavWriter(WavWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      file_path_(std::move(o.file_path_)),
      buffer_(std::move(o.buffer_)),
      frames_written_(o.frames_written_),
      channels_(o.channels_),
      finished_(o.finished_),
      staged_(o.staged_) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
    if (this != &o) {
        close_file();
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
        file_path_ = std::move(o.file_path_);
        buffer_ = std::move(o.buffer_);
        frames_written_ = o.frames_written_;
        channels_ = o.channels_;
        finished_ = o.finished_;
        staged_ = o.staged_;
    }
    return *this;
}

WavWriter::~WavWriter() { close_file(); }

void WavWriter::close_file() {
    if (fd_ < 0) return;
    if (!finished_) (void)finish();
    if (!finished_) {
        (void)flush();
        if (staged_)
            logging::warn(kLogTarget, "recording for {} could not be completed; what was written is in {}",
                          path_.string(), file_path_.string());
    }
    ::close(fd_);
    fd_ = -1;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                                    WavCreate mode) {
    const bool staged = mode == WavCreate::Replace;
    std::filesystem::path file = staged ? temp_name(path) : path;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno_error(path.string());
    WavWriter w(fd, path, file, channels, staged);
    const auto header = wav_header(sample_rate, channels);
    Status st = w.write_all(header.data(), header.size());
    if (!st) {
        ::close(std::exchange(w.fd_, -1));
        ::unlink(file.c_str());
        return std::move(st).error();
    }
    return w;
}

Status WavWriter::write_all(const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd_, data, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno_error(path_.string());
        }
        if (r == 0) return Error(fmt::format("{}: failed to write whole buffer", path_.string()));
        data += r;
        n -= size_t(r);
    }
    return ok();
}

Status WavWriter::flush() {
    if (buffer_.empty()) return ok();
    // The buffer is emptied whatever the outcome, as a failed write cannot be told apart
    // from a partial one.
    Status st = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return st;
}

Status WavWriter::write_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() <= kBufferSize - buffer_.size()) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return ok();
    }
    TRY(flush());
    if (bytes.size() < kBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return ok();
    }
    return write_all(bytes.data(), bytes.size());
}

Status wav_append_check(uint32_t frames_written, uint16_t channels, size_t samples) {
    if (channels == 0 || samples % channels != 0) return closed_error();
    const uint64_t frames = samples / channels;
    const uint64_t total = uint64_t(frames_written) + frames;
    if (frames > UINT32_MAX || total > UINT32_MAX || uint64_t(channels) * total >= 0x3FFFFFF4u)
        return Error("WAVE sample count exceeds RIFF capacity");
    return ok();
}

Status WavWriter::append(std::span<const float> samples) {
    if (fd_ < 0 || finished_) return closed_error();
    TRY(wav_append_check(frames_written_, channels_, samples.size()));
    const uint64_t total = uint64_t(frames_written_) + samples.size() / channels_;
    if (samples.empty()) return ok();
    // Little-endian IEEE floats: the in-memory bytes are the file's bytes.
    static_assert(std::endian::native == std::endian::little);
    TRY(write_bytes(std::span(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes())));
    frames_written_ = uint32_t(total);
    return ok();
}

Status WavWriter::patch_u32(uint64_t offset, uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    size_t done = 0;
    while (done < 4) {
        const ssize_t r = ::pwrite(fd_, b + done, 4 - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno_error(path_.string());
        }
        if (r == 0) return Error(fmt::format("{}: failed to write whole buffer", path_.string()));
        done += size_t(r);
    }
    return ok();
}

Status WavWriter::finish() {
    if (finished_) return ok();
    if (fd_ < 0) return closed_error();
    const uint64_t product = uint64_t(frames_written_) * channels_;
    if (product > 1'073'741'823u || product * 4 > 0xFFFFFFCFu) return Error("WAVE exceeds RIFF capacity");
    const uint32_t data_size = uint32_t(product * 4);
    TRY(flush());
    TRY(patch_u32(4, data_size + 48));
    TRY(patch_u32(44, frames_written_));
    TRY(patch_u32(52, data_size));
    if (staged_) {
        TRY(sync());
        if (::rename(file_path_.c_str(), path_.c_str()) != 0) return errno_error(path_.string());
        file_path_ = path_;
    }
    finished_ = true;
    return ok();
}

Status WavWriter::sync() {
    if (fd_ < 0) return ok();
    TRY(flush());
    if (::fdatasync(fd_) != 0) return errno_error(path_.string());
    return ok();
}

}  // namespace korvale::capture
