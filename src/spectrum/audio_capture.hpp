// Recording one sound source, or the mixed output, of a model into a 32-bit float WAV
// file for a bounded number of frames, with the status record that debuggers and
// scripts read. Every model owns one AudioCapture and feeds it at its frame end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "capture/wav.hpp"

namespace korvale::spectrum {

inline constexpr uint32_t kCaptureMaxFrames = 10'000;
inline constexpr uint32_t kCaptureMaxRate = 192'000;

// Sources by number: 0 "mixed", 1 "beeper", 2 "ay", 3 "dac".
std::string_view capture_source_name(uint8_t source);

struct CaptureSummary {
    std::string path;
    std::string machine;
    std::string source;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    std::string sample_format = "float32_le";
    std::string source_stage;  // "mixer_output" or "source_output"
    uint32_t start_frame = 0;
    uint32_t end_frame = 0;
    uint32_t requested_frames = 0;
    uint32_t executed_frames = 0;
    uint32_t sample_frames = 0;
    bool active = false;
    std::optional<std::string> reason;
    std::optional<std::string> error;

    template <class V>
    void visit(V& v) {
        v("path", path);
        v("machine", machine);
        v("source", source);
        v("sample_rate", sample_rate);
        v("channels", channels);
        v("sample_format", sample_format);
        v("source_stage", source_stage);
        v("start_frame", start_frame);
        v("end_frame", end_frame);
        v("requested_frames", requested_frames);
        v("executed_frames", executed_frames);
        v("sample_frames", sample_frames);
        v("active", active);
        v("reason", reason);
        v("error", error);
    }
};

struct RunningCapture {
    capture::WavWriter writer;
    CaptureSummary summary;
    uint8_t source = 0;
};

struct AudioCapture {
    std::optional<RunningCapture> running;
    std::optional<CaptureSummary> last;  // the last finished capture
    uint32_t output_rate = 0;            // the model's host rate, written by its audio set-up

    AudioCapture() = default;
    AudioCapture(AudioCapture&& other) noexcept;
    AudioCapture& operator=(AudioCapture&& other) noexcept;
    // Dropping the model finishes its capture and completes the file.
    ~AudioCapture();

    bool active() const { return running.has_value(); }
    // The running capture's summary, else the last finished one, else none.
    const CaptureSummary* status() const;
};

// Starts recording `source` (0-3) with `channels` channels at the capture's output rate
// into a new file at `path` (an existing file is never overwritten). Fails with "audio
// capture already active", "audio frame budget exceeds 10000", "audio capture sample rate
// must be 1..192000" or the file's error. A frame limit of 0 finishes at once
// ("frame_limit"). Returns the summary.
Result<CaptureSummary> capture_start(AudioCapture& capture, const std::filesystem::path& path, uint8_t source,
                                     uint16_t channels, std::string_view machine, uint32_t start_frame,
                                     uint32_t frame_limit);

// Appends the frame's samples of `source` when that is the source being recorded. A write
// error finishes the capture with "recording_error".
void capture_record_frame(AudioCapture& capture, uint8_t source, std::span<const float> samples);

// Counts one recorded frame ending at model frame `frame`; at the frame limit the capture
// finishes with "frame_limit". Called by the model once per frame end.
void capture_count_frame(AudioCapture& capture, uint32_t frame);

// Finishes the running capture, if any: patches and syncs the file and keeps the summary
// with `reason` as the last finished one (the reason becomes "recording_error" when that
// fails).
void capture_finish(AudioCapture& capture, std::string_view reason);

nlohmann::ordered_json capture_status_json(const CaptureSummary& summary);
// The status record of the running capture, else of the last finished one.
std::optional<nlohmann::ordered_json> capture_status_json(const AudioCapture& capture);

}  // namespace korvale::spectrum
