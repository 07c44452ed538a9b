// Records a run of the emulated machine as an animated PNG. The producer
// pushes finished frame pictures; a "video-encoder" thread compresses and
// writes them, so the producer waits only when eight frames are queued.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/channel.hpp"
#include "platform/staged_file.hpp"

namespace korvale::capture {

using FrameBuffer = std::vector<uint8_t>;

// What the encoder thread owns for the length of a recording.
struct VideoJob {
    base::Receiver<FrameBuffer> frames;
    std::filesystem::path path;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t row_repeat = 1;  // each row is written this many times, one below the other
    uint32_t frame_count = 0;
    uint16_t fps = 50;
    // Set when the recording is thrown away: the encoder stops at the next frame
    // rather than padding out a long run for a file nobody keeps.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// Writes the frames that arrive on the job's channel as an animation of
// exactly frame_count frames (padded at the end when fewer arrive), into a file
// staged beside the path: it appears there only once the caller commits it.
Result<platform::StagedFile> encode_apng(VideoJob job);

class VideoRecorder {
public:
    static constexpr size_t kQueuedFrames = 8;

    // Starts the encoder thread; the file is created by that thread, so an
    // error in creating it is reported by finish().
    static Result<VideoRecorder> start(const std::filesystem::path& path, uint32_t width,
                                       uint32_t height, uint32_t row_repeat, uint32_t frame_count,
                                       uint16_t fps);

    VideoRecorder(VideoRecorder&&) noexcept;
    VideoRecorder& operator=(VideoRecorder&&) noexcept;
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;
    // Finishes like finish() and drops its result.
    ~VideoRecorder();

    // Copies the first width × height × 3 bytes and queues them. A shorter
    // picture is ignored; after the encoder has stopped, frames are dropped.
    void push_frame(std::span<const uint8_t> picture);

    // Closes the channel, waits for the encoder and returns its result; the file
    // appears at the path when it succeeds. A second call succeeds at once.
    Status finish();
    // As finish(), but hands over the complete file still staged, for a caller that
    // shows it only once its other outputs are ready too. After a second call, or
    // after finish(), the error "video already finished".
    Result<platform::StagedFile> finish_staged();
    // Waits for the encoder and throws its file away: a run that failed leaves no
    // video under the user's name. Nothing to do once finished.
    void abandon();

private:
    struct Outcome {
        std::optional<Result<platform::StagedFile>> result;
        bool panicked = false;
    };
    struct Worker {
        std::thread thread;
        std::unique_ptr<Outcome> outcome;
        std::shared_ptr<std::atomic<bool>> abandoned;
    };

    VideoRecorder(base::Sender<FrameBuffer> frames, Worker worker, size_t frame_len);
    // Closes the channel and joins the encoder; none when already finished.
    std::optional<Result<platform::StagedFile>> join();
    // Runs encode_apng on the encoder thread; an exception becomes a panic.
    static void encoder_thread_main(VideoJob job, Outcome* outcome) noexcept;

    std::optional<base::Sender<FrameBuffer>> frames_;
    std::optional<Worker> worker_;
    size_t frame_len_ = 0;
};

}  // namespace korvale::capture
