/*
 * Manages the life of one float recording on top of a StagedFile. create() writes a header with
 * empty sizes and hands back a writer, append() checks and streams sample frames, and finish()
 * fills in the sizes from frames_written_ and commits the file. The finished_ flag ties these
 * together: once it is set, append() refuses data and close_file() does nothing more. Destruction
 * and move assignment both go through close_file(), which tries finish() first.
 */
#include "capture/wav.hpp"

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

}  // namespace

// finish() patches by fixed offset: the RIFF size sits at 4, the frame count of the fact chunk at
// 44 and the data size at 52. Moving or adding a field means changing those offsets and
// kHeaderSize too.
std::vector<uint8_t> wav_header(uint32_t sample_rate, uint16_t channels) {
    std::vector<uint8_t> h;
    h.reserve(WavWriter::kHeaderSize);
    // One frame holds a 4-byte float per channel, so stereo gives 8, and at 48000 Hz the byte rate
    // below becomes 384000.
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

WavWriter::WavWriter(platform::StagedFile file, std::filesystem::path path, uint16_t channels, bool staged)
    : file_(std::move(file)), path_(std::move(path)), channels_(channels), staged_(staged) {}

WavWriter::WavWriter(WavWriter&& o) noexcept
    : file_(std::move(o.file_)),
      path_(std::move(o.path_)),
      frames_written_(o.frames_written_),
      channels_(o.channels_),
      finished_(o.finished_),
      staged_(o.staged_) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
    if (this != &o) {
        // The recording held so far is finished before its members are overwritten. The self check
        // above keeps an assignment to itself from ending the recording.
        close_file();
        file_ = std::move(o.file_);
        path_ = std::move(o.path_);
        frames_written_ = o.frames_written_;
        channels_ = o.channels_;
        finished_ = o.finished_;
        staged_ = o.staged_;
    }
    return *this;
}

WavWriter::~WavWriter() { close_file(); }

void WavWriter::close_file() {
    if (!file_.is_open()) return;
    if (!finished_) (void)finish();
    if (!finished_) {
        // Whatever was recorded stays on the disk rather than being thrown away.
        const std::filesystem::path kept = file_.keep();
        // Only a staged recording needs the warning, since its bytes lie under a name the user did
        // not choose.
        if (staged_)
            logging::warn(kLogTarget, "recording for {} could not be completed; what was written is in {}",
                          path_.string(), kept.string());
    }
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                                    WavCreate mode) {
    const std::string context = path.string();
    const bool staged = mode == WavCreate::Replace;
    platform::StagedFile file =
        TRY_CTX(context, staged ? platform::StagedFile::create(path) : platform::StagedFile::create_new(path));
    const auto header = wav_header(sample_rate, channels);
    // Out at once, so a file that cannot take even the header fails here.
    TRY_CTX(context, file.write(header));
    TRY_CTX(context, file.flush());
    return WavWriter(std::move(file), path, channels, staged);
}

Status wav_append_check(uint32_t frames_written, uint16_t channels, size_t samples) {
    // Zero channels is ruled out first, because a remainder by zero is undefined.
    if (channels == 0 || samples % channels != 0) return closed_error();
    const uint64_t frames = samples / channels;
    const uint64_t total = uint64_t(frames_written) + frames;
    // frames is tested alone because a value near 2^64 could wrap the sum. The last limit leaves
    // room for 48 header bytes: 1,073,741,811 samples give 4,294,967,244 + 48 = 4,294,967,292, and
    // one more would reach 2^32.
    if (frames > UINT32_MAX || total > UINT32_MAX || uint64_t(channels) * total >= 0x3FFFFFF4u)
        return Error("WAVE sample count exceeds RIFF capacity");
    return ok();
}

Status WavWriter::append(std::span<const float> samples) {
    if (!file_.is_open() || finished_) return closed_error();
    TRY(wav_append_check(frames_written_, channels_, samples.size()));
    const uint64_t total = uint64_t(frames_written_) + samples.size() / channels_;
    if (samples.empty()) return ok();
    // Little-endian IEEE floats: the in-memory bytes are the file's bytes.
    static_assert(std::endian::native == std::endian::little);
    TRY_CTX(path_.string(),
            file_.write(std::span(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes())));
    frames_written_ = uint32_t(total);
    return ok();
}

Status WavWriter::patch_u32(uint64_t offset, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return with_context(file_.write_at(offset, b), path_.string());
}

// An error leaves finished_ false, so a later call, such as the one in close_file(), runs every
// step again. The patches go to fixed offsets and can be repeated.
Status WavWriter::finish() {
    if (finished_) return ok();
    if (!file_.is_open()) return closed_error();
    const uint64_t product = uint64_t(frames_written_) * channels_;
    if (product > 1'073'741'823u || product * 4 > 0xFFFFFFCFu) return Error("WAVE exceeds RIFF capacity");
    const uint32_t data_size = uint32_t(product * 4);
    // The RIFF size leaves out the first 8 of the 56 header bytes. For 100 stereo frames it is 800
    // + 48 = 848.
    TRY(patch_u32(4, data_size + 48));
    TRY(patch_u32(44, frames_written_));
    TRY(patch_u32(52, data_size));
    TRY_CTX(path_.string(), file_.commit());
    finished_ = true;
    return ok();
}

void WavWriter::discard() {
    file_.discard();
    // Keeps close_file() from finishing or keeping the discarded file.
    finished_ = true;
}

Status WavWriter::sync() {
    // The size fields are not patched here, so they stay zero until finish().
    if (!file_.is_open()) return ok();
    return with_context(file_.sync(), path_.string());
}

}  // namespace korvale::capture
