// The host audio output: the machine's SampleRing played on the default output device,
// its channels spread over the device's, an underrun filled with silence, and what is
// played appended to the --wav dump. The output never paces the emulation; once it has
// settled it plays the ring at the pace the machine fills it, so that neither a frame
// of sound a little shorter than the paced period nor a device clock a little off
// empties or overfills the ring.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "capture/wav.hpp"
#include "spectrum/sample_ring.hpp"

namespace korvale::frontend {

// Counts the callback keeps for anyone measuring how the two clocks drift apart.
struct AudioCounters {
    std::atomic<uint64_t> samples_taken{0};     // samples that came out of the ring
    std::atomic<uint64_t> silence_inserted{0};  // samples played as silence for want of sound in the ring
    std::atomic<uint64_t> frames_played{0};     // device frames filled, sound or silence
};

// How the callback keeps pace with the machine. For its first half second an output
// plays the ring sample for sample, as it comes. From then on it reads the ring through
// a resampler whose step follows the ring's fill towards the middle of what it can hold,
// learning the two clocks' difference as it goes; after the ring has run dry it plays
// silence until the fill is back there, so that an underrun is one gap, not a crackle.
struct PlaybackPace {
    uint64_t settling = 22050;  // device frames still to play as they come: half a second at the rate
    bool primed = false;    // the resampler holds its taps and plays
    bool ran_dry = false;   // it ran out since it settled: it primes again only at the mark
    double position = 0.0;  // where the next device frame lies between taps 1 and 2, 0 to 1
    std::array<std::array<float, 2>, 4> taps{};  // four source frames around it, oldest first
    double drift = 0.0;     // the learnt step beyond 1: how much faster the machine fills than the device plays
};

// Owned by the stream and used only on the library's render thread.
struct AudioCallbackState {
    std::optional<capture::WavWriter> wav_dump;
    spectrum::SampleConsumer consumer;
    size_t channels = 1;         // device channels per frame, at least 1
    size_t source_channels = 1;  // 1 for the classic models, 2 (left, right) for the Next
    AudioCounters counters;
    PlaybackPace pace;
};

// Fills one buffer of interleaved device frames from the ring and appends it to the
// dump. Allocates nothing and takes no lock; a failed append is ignored.
void audio_output_callback(AudioCallbackState& state, std::span<float> buffer);

// What the library reports as a stream error: logged, nothing more.
void audio_stream_error(std::string_view message);

// The device's own configuration: "F32", 48000, 2.
struct AudioDeviceConfig {
    std::string sample_format;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
};

// A playing stream. Destroying it stops the device, waits for a callback under way and
// then releases the callback state (which finishes the dump).
class AudioStream {
public:
    virtual ~AudioStream() = default;
};

// The audio output library as the output uses it; SDL's in the program, a fake in tests.
class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The default output device's display name; an error when there is none.
    virtual Result<std::string> default_output_device() = 0;
    virtual Result<AudioDeviceConfig> default_output_config() = 0;
    // Builds and starts a 32-bit float stream at the rate with state.channels channels,
    // the device's default buffer size, calling audio_output_callback with the state.
    // On failure the state is released before the error returns.
    virtual Result<std::unique_ptr<AudioStream>> open_stream(uint32_t rate,
                                                             std::unique_ptr<AudioCallbackState> state) = 0;
};

// SDL's audio, started with SDL_INIT_AUDIO only (SDL_AUDIODRIVER chooses the driver).
AudioHost& sdl_audio_host();

// The open host output of one machine. Dropping it ends playing and the dump.
class AudioOutput {
public:
    AudioOutput(std::unique_ptr<AudioStream> stream, const AudioCallbackState& state)
        : stream_(std::move(stream)), state_(&state) {}
    // Out of line: inlined into every holder of an optional output, g++ 12 warns that
    // the stream pointer may be read unset.
    ~AudioOutput();
    AudioOutput(AudioOutput&&) noexcept;
    AudioOutput& operator=(AudioOutput&&) noexcept;

    struct Figures {
        uint64_t samples_taken = 0;     // out of the ring
        uint64_t silence_inserted = 0;  // in place of samples the ring did not have
        uint64_t samples_lost = 0;      // the machine's samples that found the ring full
        uint64_t frames_played = 0;     // device frames, sound or silence
    };
    // Read while the stream plays; safe from the thread that holds the output.
    Figures figures() const;

private:
    std::unique_ptr<AudioStream> stream_;
    const AudioCallbackState* state_;  // owned by the stream
};

// The rate a machine is set up for: 44,100 Hz unless the default output device tells
// its own. Asks nothing when sound is not wanted.
inline constexpr uint32_t DEFAULT_SAMPLE_RATE = 44100;
uint32_t host_sample_rate(AudioHost& host);

// Opens the default output device for the ring. Never fails otherwise than by giving
// none: every failure is logged as "audio unavailable: …". A dump at `wav` is started
// afresh and covers this output's life. A machine switch drops the old output before it
// opens the new machine's, so the dump has one writer at a time.
std::optional<AudioOutput> open_audio_output(spectrum::SampleConsumer consumer, uint32_t rate,
                                             uint16_t source_channels,
                                             const std::optional<std::filesystem::path>& wav,
                                             AudioHost& host = sdl_audio_host());

}  // namespace korvale::frontend
