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

}  // namespace

void audio_output_callback(AudioCallbackState& state, std::span<float> buffer) {
    const size_t n = buffer.size();
    const size_t channels = std::max<size_t>(state.channels, 1);
    const size_t frames = n / channels;
    uint64_t taken = 0;
    uint64_t missing = 0;
    for (size_t f = 0; f < frames; ++f) {
        float* frame = buffer.data() + f * channels;
        if (state.source_channels == 1) {
            std::fill_n(frame, channels, take_sample(state, taken, missing));
            continue;
        }
        const float left = take_sample(state, taken, missing);
        const float right = take_sample(state, taken, missing);
        if (channels == 1) {
            frame[0] = (left + right) * 0.5f;
            continue;
        }
        frame[0] = left;
        frame[1] = right;
        std::fill(frame + 2, frame + channels, 0.0f);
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
                   state_->counters.silence_inserted.load(std::memory_order_relaxed), state_->consumer.dropped()};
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
    const AudioCallbackState& view = *state;

    Result<std::unique_ptr<AudioStream>> stream = host.open_stream(rate, std::move(state));
    if (!stream) {
        logging::warn(kTarget, "audio unavailable: {}", stream.error().message());
        return std::nullopt;
    }
    return AudioOutput(std::move(*stream), view);
}

}  // namespace korvale::frontend
