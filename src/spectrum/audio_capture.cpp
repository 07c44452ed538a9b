/*
 * Records a model's sound into a WAV file, with `running` holding the open writer and the live
 * summary, and `last` the summary of a finished recording. For each frame the samples must be
 * appended before the frame is counted, since counting the last one ends the recording and later
 * samples are ignored. The frame limit, a write error and dropping the object all end in
 * capture_finish, which completes the file and moves the summary from `running` to `last`.
 */
#include "spectrum/audio_capture.hpp"

#include <fmt/format.h>

namespace korvale::spectrum {

std::string_view capture_source_name(uint8_t source) {
    switch (source) {
        case 0: return "mixed";
        case 1: return "beeper";
        case 2: return "ay";
        case 3: return "dac";
        default: return "";
    }
}

AudioCapture::AudioCapture(AudioCapture&& o) noexcept
    : running(std::move(o.running)), last(std::move(o.last)), output_rate(o.output_rate) {
    // A moved-from optional still holds a value, so without the reset the old object's destructor
    // would finish a recording it no longer owns.
    o.running.reset();
}

AudioCapture& AudioCapture::operator=(AudioCapture&& o) noexcept {
    if (this != &o) {
        capture_finish(*this, "dropped");
        running = std::move(o.running);
        last = std::move(o.last);
        output_rate = o.output_rate;
        o.running.reset();
    }
    return *this;
}

AudioCapture::~AudioCapture() { capture_finish(*this, "dropped"); }

// The pointer leads into this object, so it must not be kept across a start, finish or move.
const CaptureSummary* AudioCapture::status() const {
    if (running) return &running->summary;
    if (last) return &*last;
    return nullptr;
}

Result<CaptureSummary> capture_start(AudioCapture& capture, const std::filesystem::path& path, uint8_t source,
                                     uint16_t channels, std::string_view machine, uint32_t start_frame,
                                     uint32_t frame_limit) {
    // These checks come before the file is created, so a refused start leaves no file behind.
    if (capture.running) return Error("audio capture already active");
    if (frame_limit > kCaptureMaxFrames) return Error(fmt::format("audio frame budget exceeds {}", kCaptureMaxFrames));
    if (capture.output_rate < 1 || capture.output_rate > kCaptureMaxRate)
        return Error(fmt::format("audio capture sample rate must be 1..{}", kCaptureMaxRate));
    if (source > 3) return Error("audio source not supported by this machine");

    auto writer = TRY(capture::WavWriter::create(path, capture.output_rate, channels, capture::WavCreate::New));

    // Cleared only once the file exists: a failed start keeps the previous summary.
    capture.last.reset();
    CaptureSummary s;
    s.path = path.string();
    s.machine = std::string(machine);
    s.source = std::string(capture_source_name(source));
    s.sample_rate = capture.output_rate;
    s.channels = channels;
    s.source_stage = source == 0 ? "mixer_output" : "source_output";
    s.start_frame = s.end_frame = start_frame;
    s.requested_frames = frame_limit;
    s.active = true;
    capture.running.emplace(RunningCapture{std::move(writer), s, source});

    // Handled here because capture_count_frame compares only after adding a frame, so it would let
    // one through. The file is completed without samples.
    if (frame_limit == 0) {
        capture_finish(capture, "frame_limit");
        return *capture.last;
    }
    return capture.running->summary;
}

void capture_record_frame(AudioCapture& capture, uint8_t source, std::span<const float> samples) {
    if (!capture.running || capture.running->source != source) return;
    RunningCapture& r = *capture.running;
    Status st = r.writer.append(samples);
    if (!st) {
        // `r` refers into `running`, which capture_finish empties, so the error is stored first
        // and `r` is not used afterwards.
        r.summary.error = st.error().to_string();
        capture_finish(capture, "recording_error");
        return;
    }
    // `samples` holds the values of all channels: 1920 values in 2 channels are 960 sample frames.
    if (r.summary.channels) r.summary.sample_frames += uint32_t(samples.size() / r.summary.channels);
}

void capture_count_frame(AudioCapture& capture, uint32_t frame) {
    if (!capture.running) return;
    CaptureSummary& s = capture.running->summary;
    ++s.executed_frames;
    s.end_frame = frame;
    // With a limit of 2, the second call raises the count to 2 and finishes, so the last frame is
    // included. `s` is dangling after that.
    if (s.executed_frames >= s.requested_frames) capture_finish(capture, "frame_limit");
}

void capture_finish(AudioCapture& capture, std::string_view reason) {
    if (!capture.running) return;
    // Moving out leaves `running` engaged, hence the reset; from then on the capture counts as
    // ended, even if completing the file fails.
    RunningCapture r = std::move(*capture.running);
    capture.running.reset();
    r.summary.reason = std::string(reason);
    r.summary.active = false;
    Status st = r.writer.finish();
    // Synced only when finish() succeeded, and a failure of either replaces the caller's reason.
    if (st) st = r.writer.sync();
    if (!st) {
        r.summary.reason = "recording_error";
        // An append error stored earlier is the first cause and is kept.
        if (!r.summary.error) r.summary.error = st.error().to_string();
    }
    capture.last = std::move(r.summary);
    // The writer closes its file here.
}

namespace {
// The optional overload is the more specialised one, so `reason` and `error` become null when
// empty and their keys are still present.
struct JsonVisitor {
    nlohmann::ordered_json& j;
    template <class T>
    void operator()(const char* name, const T& value) {
        j[name] = value;
    }
    template <class T>
    void operator()(const char* name, const std::optional<T>& value) {
        if (value) j[name] = *value;
        else j[name] = nullptr;
    }
};
}  // namespace

nlohmann::ordered_json capture_status_json(const CaptureSummary& summary) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    JsonVisitor v{j};
    // visit() is not const, so it needs a copy of the summary.
    CaptureSummary fields = summary;
    fields.visit(v);
    return j;
}

std::optional<nlohmann::ordered_json> capture_status_json(const AudioCapture& capture) {
    if (const CaptureSummary* s = capture.status()) return capture_status_json(*s);
    return std::nullopt;
}

}  // namespace korvale::spectrum
