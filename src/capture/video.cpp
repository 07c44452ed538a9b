/*
 * Turns pushed pictures into an animated PNG on a separate thread. start() creates a bounded
 * channel and a thread running encode_apng(); push_frame() sends copies through the channel, and
 * closing it tells the encoder to pad and complete the file. finish(), finish_staged() and
 * abandon() go through join(), which collects the outcome once; they differ in whether the staged
 * file is committed, handed over or discarded.
 */
#include "capture/video.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <cstring>
#include <system_error>

#include "capture/apng.hpp"
#include "platform/staged_file.hpp"

namespace korvale::capture {

Result<platform::StagedFile> encode_apng(VideoJob job) {
    platform::StagedFile file = TRY_CTX(fmt::format("creating video file {}", job.path.string()),
                              platform::StagedFile::create(job.path));

    const uint32_t out_height = job.height * job.row_repeat;
    ApngParams params;
    params.width = job.width;
    params.height = out_height;
    // A count of 0 is announced as 1 while no frame gets written, so encoder.finish() reports the
    // mismatch instead of producing an empty animation.
    params.num_frames = job.frame_count == 0 ? 1 : job.frame_count;
    params.num_plays = 0;
    params.delay_num = 1;
    // A frame lasts 1/fps seconds; 0 is treated like 1, which avoids a zero denominator.
    params.delay_den = job.fps <= 1 ? 1 : job.fps;
    // The encoder writes through a reference to file, so file must stay in place until
    // encoder.finish() has run.
    ApngEncoder encoder(params, [&file](std::span<const uint8_t> bytes) { return file.write(bytes); });
    TRY_CTX("writing APNG header", encoder.write_header());

    const size_t stride = size_t{job.width} * 3;
    const size_t frame_len = stride * job.height;
    // Serves as both the row-repeat buffer and the padding picture. With a row repeat of 1 nothing
    // is copied into it, so padding is black; otherwise it still holds the last frame.
    FrameBuffer scaled(stride * out_height, 0);

    uint32_t written = 0;
    // Ends when the sender is gone and the queue is drained, or at the first frame beyond the
    // count.
    while (std::optional<FrameBuffer> frame = job.frames.recv()) {
        if (job.abandoned->load()) return Error("recording abandoned");
        if (written >= job.frame_count) break;
        // The row copies below read stride × height bytes, so a frame of another size must not get
        // that far. push_frame() already cuts pictures to this length.
        if (frame->size() != frame_len)
            return Error("writing APNG frame",
                         Error(fmt::format("frame of {} bytes, expected {}", frame->size(), frame_len)));
        if (job.row_repeat == 1) {
            TRY_CTX("writing APNG frame", encoder.write_frame(*frame));
        } else {
            for (uint32_t r = 0; r < job.height; ++r) {
                const uint8_t* src = frame->data() + r * stride;
                // With width 40 and a repeat of 2 the stride is 120, so source row 3 lands in rows
                // 6 and 7, at offsets 720 and 840.
                for (uint32_t k = 0; k < job.row_repeat; ++k)
                    std::memcpy(scaled.data() + (size_t{r} * job.row_repeat + k) * stride, src, stride);
            }
            TRY_CTX("writing APNG frame", encoder.write_frame(scaled));
        }
        ++written;
    }
    // Keeps the frame count in the file equal to the one announced in acTL.
    for (; written < job.frame_count; ++written) {
        if (job.abandoned->load()) return Error("recording abandoned");
        TRY_CTX("padding APNG frames", encoder.write_frame(scaled));
    }

    TRY_CTX("finalising APNG", encoder.finish());
    // Written out and on the disk, so that only the rename is left for the commit.
    TRY_CTX("finalising APNG", file.sync());
    return file;
}

VideoRecorder::VideoRecorder(base::Sender<FrameBuffer> frames, Worker worker, size_t frame_len)
    : frames_(std::move(frames)), worker_(std::move(worker)), frame_len_(frame_len) {}

VideoRecorder::VideoRecorder(VideoRecorder&& other) noexcept
    : frames_(std::move(other.frames_)), worker_(std::move(other.worker_)), frame_len_(other.frame_len_) {
    // A moved-from optional still counts as filled. Without the resets, the other recorder's
    // destructor would try to join a thread it no longer has.
    other.frames_.reset();
    other.worker_.reset();
}

VideoRecorder& VideoRecorder::operator=(VideoRecorder&& other) noexcept {
    // The current recording is finished first, which can block: replacing a std::thread that is
    // still joinable ends the process. Moving onto itself must not finish the recording.
    if (this != &other) {
        (void)finish();
        frames_ = std::move(other.frames_);
        worker_ = std::move(other.worker_);
        frame_len_ = other.frame_len_;
        other.frames_.reset();
        other.worker_.reset();
    }
    return *this;
}

VideoRecorder::~VideoRecorder() { (void)finish(); }

Result<VideoRecorder> VideoRecorder::start(const std::filesystem::path& path, uint32_t width,
                                           uint32_t height, uint32_t row_repeat,
                                           uint32_t frame_count, uint16_t fps) {
    const size_t frame_len = size_t{width} * height * 3;
    auto [sender, receiver] = base::make_channel<FrameBuffer>(kQueuedFrames);
    VideoJob job{std::move(receiver), path, width, height, row_repeat, frame_count, fps};
    Worker worker;
    // Kept on the heap so that the pointer given to the thread stays valid while the Worker is
    // moved into the recorder.
    worker.outcome = std::make_unique<Outcome>();
    // Shared before the job moves into the thread, since the move leaves job.abandoned empty.
    worker.abandoned = job.abandoned;
    try {
        worker.thread = std::thread(
            [job = std::move(job), outcome = worker.outcome.get()]() mutable {
                encoder_thread_main(std::move(job), outcome);
            });
    } catch (const std::system_error& e) {
        return Error("spawning the video-encoder thread", Error(e.code().message()));
    }
    // Named from here rather than by the thread itself, so the name is set
    // before start() returns.
    pthread_setname_np(worker.thread.native_handle(), "video-encoder");
    return VideoRecorder(std::move(sender), std::move(worker), frame_len);
}

void VideoRecorder::push_frame(std::span<const uint8_t> picture) {
    // frames_ is empty once the recording has been finished, so later pushes do nothing.
    if (!frames_ || picture.size() < frame_len_) return;
    FrameBuffer copy(picture.begin(), picture.begin() + static_cast<ptrdiff_t>(frame_len_));
    (void)frames_->send(std::move(copy));  // dropped when the encoder has stopped
}

std::optional<Result<platform::StagedFile>> VideoRecorder::join() {
    // The channel must close before the join; otherwise the encoder could wait for another frame
    // while this thread waits for it.
    frames_.reset();
    if (!worker_) return std::nullopt;
    Worker worker = std::move(*worker_);
    worker_.reset();
    worker.thread.join();
    // After the join the encoder no longer touches the outcome, so it is read without a lock.
    if (worker.outcome->panicked || !worker.outcome->result)
        return Result<platform::StagedFile>(Error("video-encoder thread panicked"));
    return std::move(worker.outcome->result);
}

Status VideoRecorder::finish() {
    std::optional<Result<platform::StagedFile>> outcome = join();
    if (!outcome) return ok();
    // An encoder error returns here, before the commit, so nothing appears at the path.
    platform::StagedFile file = TRY(std::move(*outcome));
    TRY_CTX("finalising APNG", file.commit());
    return ok();
}

Result<platform::StagedFile> VideoRecorder::finish_staged() {
    std::optional<Result<platform::StagedFile>> outcome = join();
    if (!outcome) return Error("video already finished");
    return std::move(*outcome);
}

void VideoRecorder::abandon() {
    // The flag must be set before join() closes the channel, or the encoder could start padding up
    // to the full count. A file completed in the meantime is still dropped uncommitted.
    if (worker_ && worker_->abandoned) worker_->abandoned->store(true);
    (void)join();
}

void VideoRecorder::encoder_thread_main(VideoJob job, Outcome* outcome) noexcept {
    try {
        // An exception leaving a thread function would end the process, for example a failed
        // allocation for a large picture. It is caught here and reported by join() as an error.
        outcome->result = encode_apng(std::move(job));
    } catch (...) {
        outcome->panicked = true;
    }
}

}  // namespace korvale::capture
