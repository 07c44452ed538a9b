#include "frontend/audio.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include "base/log.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::audio";

// One sample out of the ring, or silence when it has none at this moment. Each take
// frees its slot for the producer at once.
float take_sample(AudioCallbackState& state, uint64_t& taken, uint64_t& missing) {
    float sample = 0.0f;
    if (state.consumer.pop(std::span(&sample, 1)) == 1) {
        ++taken;
        return sample;
    }
    ++missing;
    return 0.0f;
}

// "F32", "I16", "U8": the kind of number and its width, as the log line names formats.
std::string sdl_format_name(SDL_AudioFormat format) {
    const char kind = SDL_AUDIO_ISFLOAT(format) ? 'F' : SDL_AUDIO_ISSIGNED(format) ? 'I' : 'U';
    return fmt::format("{}{}", kind, SDL_AUDIO_BITSIZE(format));
}

class SdlStream final : public AudioStream {
public:
    SdlStream(SDL_AudioDeviceID device, std::unique_ptr<AudioCallbackState> state)
        : device_(device), state_(std::move(state)) {}
    // SDL_CloseAudioDevice returns only once the render thread has left the callback and
    // ended, so the state is no longer in use when it goes.
    ~SdlStream() override { SDL_CloseAudioDevice(device_); }

private:
    SDL_AudioDeviceID device_;
    std::unique_ptr<AudioCallbackState> state_;
};

void SDLCALL sdl_fill(void* userdata, Uint8* stream, int len) {
    auto* state = static_cast<AudioCallbackState*>(userdata);
    audio_output_callback(*state, std::span(reinterpret_cast<float*>(stream), size_t(len) / sizeof(float)));
}

class SdlAudioHost final : public AudioHost {
public:
    Result<std::string> default_output_device() override {
        std::lock_guard lock(mutex_);
        TRY(start());
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
            std::string text = name ? name : "default";
            SDL_free(name);
            return text;
        }
        // Drivers that cannot tell the default device still open it; a list of one
        // names it, a longer one does not say which it is.
        const int count = SDL_GetNumAudioDevices(0);
        if (count <= 0) return Error("no audio output device found");
        const char* only = count == 1 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
        return std::string(only ? only : "default");
    }

    Result<AudioDeviceConfig> default_output_config() override {
        std::lock_guard lock(mutex_);
        TRY(start());
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) return Error(SDL_GetError());
        SDL_free(name);
        return AudioDeviceConfig{sdl_format_name(spec.format), uint32_t(std::max(spec.freq, 0)), uint16_t(spec.channels)};
    }

    Result<std::unique_ptr<AudioStream>> open_stream(uint32_t rate, std::unique_ptr<AudioCallbackState> state) override {
        std::lock_guard lock(mutex_);
        TRY(start());
        // SDL quietly puts its own defaults in place of zeros; a stream of no channels or
        // no rate is refused instead.
        if (state->channels == 0) return Error("channel count must be at least 1");
        if (rate == 0) return Error("sample rate must be at least 1 Hz");
        if (state->channels > 8) return Error(fmt::format("{} channels are more than the library plays", state->channels));
        if (rate > uint32_t(std::numeric_limits<int>::max())) return Error(fmt::format("sample rate {} Hz is out of range", rate));
        SDL_AudioSpec want{};
        want.freq = int(rate);
        want.format = AUDIO_F32SYS;
        want.channels = Uint8(state->channels);
        want.samples = 0;  // the library's own buffer size for the rate
        want.callback = &sdl_fill;
        want.userdata = state.get();
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device plays.
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) return Error(SDL_GetError());
        auto stream = std::make_unique<SdlStream>(device, std::move(state));
        SDL_PauseAudioDevice(device, 0);
        return std::unique_ptr<AudioStream>(std::move(stream));
    }

private:
    // The subsystem stays up once started: every output of the process plays through it.
    Status start() {
        if (started_) return ok();
        // The stop signals are the program's own: SDL must not turn them into its events.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Error(SDL_GetError());
        started_ = true;
        return ok();
    }

    std::mutex mutex_;
    bool started_ = false;
};


// The pace's gains, per callback: the step answers a fill off its mark by a share of
// the ring, and the learnt drift moves a tenth as fast. Bounded so that a ring that
// swings wildly (a machine paused, a debugger stepping) bends the pitch by at most 3%.
constexpr double kFollow = 0.02;
constexpr double kLearn = 0.002;
constexpr double kMaxDrift = 0.02;
constexpr double kMaxBend = 0.03;

// One source frame out of the ring into `frame`: false, taking nothing, when the ring
// does not hold a whole one.
bool take_frame(AudioCallbackState& state, std::array<float, 2>& frame, uint64_t& taken) {
    const size_t sc = state.source_channels == 1 ? 1 : 2;
    if (state.consumer.available() < sc) return false;
    const size_t got = state.consumer.pop(std::span(frame.data(), sc));
    taken += got;
    if (got < sc) frame[1] = 0.0f;
    if (sc == 1) frame[1] = frame[0];
    return got > 0;
}

// The device frame between taps 1 and 2 at the position: a four-point cubic, which keeps
// the treble that a straight line between two samples would dull as the position moves.
float interpolate(const PlaybackPace& p, size_t ch) {
    const float y0 = p.taps[0][ch], y1 = p.taps[1][ch], y2 = p.taps[2][ch], y3 = p.taps[3][ch];
    const float t = float(p.position);
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

// Writes one source frame (left, right; the same twice for a mono source) over the
// device's channels.
void spread(float* frame, size_t channels, size_t source_channels, float left, float right) {
    if (source_channels == 1) {
        std::fill_n(frame, channels, left);
    } else if (channels == 1) {
        frame[0] = (left + right) * 0.5f;
    } else {
        frame[0] = left;
        frame[1] = right;
        std::fill(frame + 2, frame + channels, 0.0f);
    }
}

// Plays frames through the resampler, its step set once for the buffer from the fill
// the callback found. Returns how many device frames it filled; fewer than asked when the
// ring ran dry, which unprimes it.
size_t play_paced(AudioCallbackState& state, float* out, size_t frames, size_t channels, uint64_t& taken) {
    PlaybackPace& p = state.pace;
    const size_t sc = state.source_channels == 1 ? 1 : 2;
    const double room = double(std::max<size_t>(state.consumer.capacity() / sc, 1));
    const double fill = double(state.consumer.available() / sc);
    // Halfway between one buffer's worth and a full ring: room to fall by a buffer, and to
    // rise by what the machine makes meanwhile.
    const double mark = std::min((double(frames) + room) / 2.0, room * 0.75);
    if (!p.primed) {
        // Coming from the settling plays whatever is there; after running dry it waits.
        if (fill < (p.ran_dry ? std::max(mark, 4.0) : 4.0)) return 0;
        for (auto& tap : p.taps) (void)take_frame(state, tap, taken);
        p.position = 0.0;
        p.primed = true;
    }
    const double off = (fill - mark) / room;
    p.drift = std::clamp(p.drift + kLearn * off, -kMaxDrift, kMaxDrift);
    const double step = std::clamp(1.0 + p.drift + kFollow * off, 1.0 - kMaxBend, 1.0 + kMaxBend);
    for (size_t f = 0; f < frames; ++f) {
        spread(out + f * channels, channels, sc, interpolate(p, 0), interpolate(p, 1));
        p.position += step;
        while (p.position >= 1.0) {
            p.taps[0] = p.taps[1], p.taps[1] = p.taps[2], p.taps[2] = p.taps[3];
            if (!take_frame(state, p.taps[3], taken)) {
                p.primed = false;
                p.ran_dry = true;
                return f + 1;
            }
            p.position -= 1.0;
        }
    }
    return frames;
}

}  // namespace

void audio_output_callback(AudioCallbackState& state, std::span<float> buffer) {
    const size_t n = buffer.size();
    const size_t channels = std::max<size_t>(state.channels, 1);
    const size_t frames = n / channels;
    uint64_t taken = 0;
    uint64_t missing = 0;
    state.counters.frames_played.fetch_add(frames, std::memory_order_relaxed);
    if (state.pace.settling < frames) {
        state.pace.settling = 0;
        const size_t played = play_paced(state, buffer.data(), frames, channels, taken);
        const size_t sc = state.source_channels == 1 ? 1 : 2;
        std::fill(buffer.begin() + ptrdiff_t(played * channels), buffer.end(), 0.0f);
        missing = (frames - played) * sc;
        if (state.wav_dump) (void)state.wav_dump->append(buffer);
        state.counters.samples_taken.fetch_add(taken, std::memory_order_relaxed);
        state.counters.silence_inserted.fetch_add(missing, std::memory_order_relaxed);
        return;
    }
    state.pace.settling -= frames;
    for (size_t f = 0; f < frames; ++f) {
        const float left = take_sample(state, taken, missing);
        // The second take is tried even when the first found the ring empty.
        const float right = state.source_channels == 1 ? left : take_sample(state, taken, missing);
        spread(buffer.data() + f * channels, channels, state.source_channels == 1 ? 1 : 2, left, right);
    }
    std::fill(buffer.begin() + ptrdiff_t(frames * channels), buffer.end(), 0.0f);
    // The dump keeps exactly what the device is given; a refused buffer is tried no
    // further, and the next one is appended as usual.
    if (state.wav_dump) (void)state.wav_dump->append(buffer);
    state.counters.samples_taken.fetch_add(taken, std::memory_order_relaxed);
    state.counters.silence_inserted.fetch_add(missing, std::memory_order_relaxed);
}

void audio_stream_error(std::string_view message) { logging::error(kTarget, "audio stream error: {}", message); }

AudioHost& sdl_audio_host() {
    static SdlAudioHost host;
    return host;
}

AudioOutput::~AudioOutput() = default;
AudioOutput::AudioOutput(AudioOutput&&) noexcept = default;
AudioOutput& AudioOutput::operator=(AudioOutput&&) noexcept = default;

AudioOutput::Figures AudioOutput::figures() const {
    return Figures{state_->counters.samples_taken.load(std::memory_order_relaxed),
                   state_->counters.silence_inserted.load(std::memory_order_relaxed), state_->consumer.dropped(),
                   state_->counters.frames_played.load(std::memory_order_relaxed)};
}

uint32_t host_sample_rate(AudioHost& host) {
    if (!host.default_output_device()) return DEFAULT_SAMPLE_RATE;
    const Result<AudioDeviceConfig> config = host.default_output_config();
    return config && config->sample_rate > 0 ? config->sample_rate : DEFAULT_SAMPLE_RATE;
}

std::optional<AudioOutput> open_audio_output(spectrum::SampleConsumer consumer, uint32_t rate,
                                             uint16_t source_channels,
                                             const std::optional<std::filesystem::path>& wav, AudioHost& host) {
    const Result<std::string> device = host.default_output_device();
    if (!device) {
        logging::warn(kTarget, "audio unavailable: {}", device.error().message());
        return std::nullopt;
    }
    uint16_t channels = source_channels;
    std::string native = "unknown";
    if (const Result<AudioDeviceConfig> config = host.default_output_config()) {
        channels = config->channels;
        native = fmt::format("{} {} Hz {}ch", config->sample_format, config->sample_rate, config->channels);
    }
    logging::info(kTarget, "audio: output device \"{}\" — building f32 @ {} Hz, {}ch{} | device native default: {}",
                  *device, rate, channels, wav ? " [--wav dump active]" : "", native);

    auto state = std::make_unique<AudioCallbackState>();
    if (wav) {
        Result<capture::WavWriter> dump = capture::WavWriter::create(*wav, rate, channels);
        // The user asked for the file: saying nothing would pass its absence for a recording.
        if (dump) state->wav_dump.emplace(std::move(*dump));
        else logging::warn(kTarget, "--wav {} cannot be written, sound plays without it: {}", wav->string(),
                           dump.error().to_string());
    }
    state->consumer = std::move(consumer);
    state->channels = channels;
    state->source_channels = source_channels;
    state->pace.settling = rate / 2;
    const AudioCallbackState& view = *state;

    Result<std::unique_ptr<AudioStream>> stream = host.open_stream(rate, std::move(state));
    if (!stream) {
        logging::warn(kTarget, "audio unavailable: {}", stream.error().message());
        return std::nullopt;
    }
    return AudioOutput(std::move(*stream), view);
}

}  // namespace korvale::frontend
