/*
 * Follows sound samples from a ring through audio_output_callback into a device buffer, a WAV dump
 * and the counters, and checks how open_audio_output puts that path together. The callback tests
 * build their state with callback_state and run the callback on the test's own thread.
 * FakeAudioHost exposes the state it was handed, so tests that open an output on it can do the
 * same. run_paced sets the callback against a simulated machine in computed time, so a minute of
 * sound needs no waiting. The last test plays through SDL, where samples are taken in real time.
 */
#include "frontend/audio.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "frontend/build_machine.hpp"
#include "platform/file.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

// A device whose answers a test chooses; its stream keeps the state so the test can
// play the callback itself.
struct FakeAudioHost final : AudioHost {
    std::optional<std::string> device = "Fake Speakers";
    std::optional<AudioDeviceConfig> config = AudioDeviceConfig{"F32", 48000, 2};
    std::optional<std::string> open_error;
    // Not owned: the Stream holds the state, so this pointer is good only while that stream lives.
    AudioCallbackState* state = nullptr;  // of the stream last opened
    uint32_t opened_rate = 0;

    struct Stream final : AudioStream {
        std::unique_ptr<AudioCallbackState> state;
    };

    Result<std::string> default_output_device() override {
        if (!device) return Error("no audio output device found");
        return *device;
    }
    Result<AudioDeviceConfig> default_output_config() override {
        if (!config) return Error("not supported");
        return *config;
    }
    // A refused opening returns before opened_rate and state change, so they still tell of the
    // last stream that did open. The raw pointer is taken before the move, because s is null
    // afterwards.
    Result<std::unique_ptr<AudioStream>> open_stream(uint32_t rate, std::unique_ptr<AudioCallbackState> s) override {
        if (open_error) return Error(*open_error);
        opened_rate = rate;
        state = s.get();
        auto stream = std::make_unique<Stream>();
        stream->state = std::move(s);
        return std::unique_ptr<AudioStream>(std::move(stream));
    }
};

struct WavInfo {
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t data_bytes = 0;
    size_t file_size = 0;
};

// Reads fixed offsets, which fits the 56-byte header these dumps start with; the length of the
// sample data is the header's last four bytes, at 52. A file that is unreadable or shorter than
// the header yields an all-zero WavInfo, so the caller's checks fail on zeros and no read runs
// past the end.
WavInfo read_wav(const std::filesystem::path& path) {
    const Result<std::vector<uint8_t>> bytes = platform::read_file(path);
    EXPECT_TRUE(bytes) << path;
    if (!bytes || bytes->size() < 56) return {};
    const std::vector<uint8_t>& b = *bytes;
    return WavInfo{le16(b, 20), le16(b, 22), le32(b, 24), le32(b, 52), b.size()};
}

std::unique_ptr<AudioCallbackState> callback_state(size_t channels, size_t source_channels,
                                                   spectrum::SampleConsumer consumer) {
    auto s = std::make_unique<AudioCallbackState>();
    s->consumer = std::move(consumer);
    s->channels = channels;
    s->source_channels = source_channels;
    return s;
}

// Each row: device and source channels, what the ring holds, the buffer's size and
// what the callback must leave in it.
TEST(AudioOutputCallback, SpreadsTheSourceOverTheDeviceChannels) {
    // The callback works in whole frames of the device's channels. With 7 samples for 2 channels
    // that is 3 frames, so 3 of the 4 mono samples leave the ring and the seventh slot is zeroed.
    // A buffer of 4 for 6 channels holds no whole frame, so the ring keeps its sample.
    struct Case {
        const char* what;
        size_t channels, source_channels;
        std::vector<float> ring;
        size_t buffer;
        std::vector<float> want;
        size_t left_in_ring;
    };
    const Case cases[] = {
        {"mono on two channels", 2, 1, {0.1f, 0.2f, 0.3f}, 4, {0.1f, 0.1f, 0.2f, 0.2f}, 1},
        {"stereo on one channel: the mean", 1, 2, {0.2f, 0.4f, -1.0f, 0.0f}, 2, {0.3f, -0.5f}, 0},
        {"stereo on six channels", 6, 2, {0.5f, -0.5f}, 6, {0.5f, -0.5f, 0, 0, 0, 0}, 0},
        {"7 samples for 2 channels: the last is silence", 2, 1, {1, 2, 3, 4}, 7, {1, 1, 2, 2, 3, 3, 0}, 1},
        {"fewer samples than one frame", 6, 1, {1}, 4, {0, 0, 0, 0}, 1},
        {"an underrun is silence, the rest still plays", 2, 2, {0.5f, 0.25f, 0.125f}, 6,
         {0.5f, 0.25f, 0.125f, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        auto [producer, consumer] = spectrum::audio_ring_split(64);
        producer.push(c.ring);
        const auto owned = callback_state(c.channels, c.source_channels, std::move(consumer));
        AudioCallbackState& s = *owned;
        // Prefilled with 9, a value no row expects, so a slot the callback did not write shows up
        // in the comparison.
        std::vector<float> buffer(c.buffer, 9.0f);
        audio_output_callback(s, buffer);
        EXPECT_EQ(buffer, c.want) << c.what;
        EXPECT_EQ(s.consumer.available(), c.left_in_ring) << c.what;
    }
}

TEST(AudioOutputCallback, ABufferOf960TakesHalfOfThatFromAMonoRing) {
    auto [producer, consumer] = spectrum::audio_ring_split(4096);
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    producer.push(samples);
    const auto owned = callback_state(2, 1, std::move(consumer));
    AudioCallbackState& s = *owned;
    std::vector<float> buffer(960);
    audio_output_callback(s, buffer);
    // 960 samples over 2 channels are 480 frames, and a mono source gives one sample a frame: 1000
    // - 480 leaves 520. The last frame carries sample 479 on both channels.
    EXPECT_EQ(s.consumer.available(), 520u);
    EXPECT_EQ(buffer[958], 479.0f);
    EXPECT_EQ(buffer[959], 479.0f);
    EXPECT_EQ(s.counters.samples_taken.load(), 480u);
    EXPECT_EQ(s.counters.silence_inserted.load(), 0u);
}

// The dump keeps exactly what is played: silence too, and a buffer with a partial frame
// is refused without losing the writer.
TEST(AudioOutputCallback, TheDumpGrowsByEveryWholeBufferPlayed) {
    TempFolder tmp;
    auto [producer, consumer] = spectrum::audio_ring_split(64);
    const auto owned = callback_state(2, 1, std::move(consumer));
    AudioCallbackState& s = *owned;
    s.wav_dump.emplace(std::move(*capture::WavWriter::create(tmp / "o.wav", 44100, 2)));

    std::vector<float> buffer(8, 1.0f);
    audio_output_callback(s, buffer);
    EXPECT_EQ(buffer, std::vector<float>(8, 0.0f)) << "an empty ring plays silence";
    // Silence is counted in source samples: 8 buffer slots on 2 channels are 4 frames, each short
    // of one mono sample, so the figure is 4 and not 8.
    EXPECT_EQ(s.counters.silence_inserted.load(), 4u);
    EXPECT_EQ(s.wav_dump->frames_written(), 4u);

    // Seven samples do not divide into 2-channel frames, so the dump stays at 4 frames. The whole
    // buffer after it must still add 4, which shows the writer was kept.
    std::vector<float> partial(7);
    audio_output_callback(s, partial);
    EXPECT_EQ(s.wav_dump->frames_written(), 4u);
    audio_output_callback(s, buffer);
    EXPECT_EQ(s.wav_dump->frames_written(), 8u);

    ASSERT_TRUE(s.wav_dump->finish());
    const WavInfo wav = read_wav(tmp / "o.wav");
    EXPECT_EQ(wav.data_bytes, 8u * 2 * 4);
    EXPECT_EQ(wav.file_size, 56u + 64);
}

// A device that takes its buffers on its own clock against a machine that makes its
// sound on another, on a timeline of their own: once the output has settled it keeps
// pace, so a minute plays with no silence put in and nothing lost, and the sound comes
// out whole.
struct PacedRun {
    // Counts since the settle point; off_level is the number of output samples away from the 0.5
    // the machine plays. With one channel a frame is one sample.
    uint64_t silence = 0, lost = 0, off_level = 0, frames = 0;
};

// Steps whichever of two clocks is behind, the machine going first on a tie. device_fast shortens
// the buffer's period: 2048 samples at 44100 Hz last 46.44 ms, and with 0.01 about 45.98 ms. The
// pause bounds are machine times between which frames pass without sound; the defaults of -1 leave
// an empty interval, so nothing is paused.
PacedRun run_paced(double device_fast, double frame_seconds, double settle, double seconds, double pause_from = -1,
                   double pause_to = -1) {
    auto [producer, consumer] = spectrum::audio_ring_split(spectrum::classic_ring_capacity(44100));
    const auto owned = callback_state(1, 1, std::move(consumer));
    AudioCallbackState& s = *owned;
    std::vector<float> buffer(2048);
    const double buffer_period = 2048.0 / 44100.0 / (1.0 + device_fast);
    double device = 0, machine = 0, owed = 0;
    PacedRun r;
    uint64_t silence0 = 0, lost0 = 0;
    bool settled = false;
    while (device < settle + seconds) {
        if (machine <= device) {
            // Each frame is paced at 20 ms and makes frame_seconds of sound.
            if (machine < pause_from || machine >= pause_to) {
                // owed carries the fraction of a sample from frame to frame. A frame of 19.968 ms
                // is 880.5888 samples: the first pushes 880 and keeps 0.5888, the second has
                // 881.1776 and pushes 881. Cutting each frame off alone would make the machine
                // slower than the row says.
                owed += 44100.0 * frame_seconds;
                const size_t n = size_t(owed);
                owed -= double(n);
                producer.push(std::vector<float>(n, 0.5f));
            }
            // The clock moves on in a pause as well; if it stood still, the device would never get
            // its turn again.
            machine += 0.020;
            continue;
        }
        // The counters run from the start, so their values at the first callback past settle are
        // kept and subtracted at the end. What the start-up costs in silence or loss stays out of
        // the result.
        if (!settled && device >= settle) {
            settled = true;
            silence0 = s.counters.silence_inserted.load();
            lost0 = s.consumer.dropped();
        }
        audio_output_callback(s, buffer);
        if (settled) {
            r.frames += buffer.size();
            for (float v : buffer)
                if (std::abs(v - 0.5f) > 1e-5f) ++r.off_level;
        }
        device += buffer_period;
    }
    r.silence = s.counters.silence_inserted.load() - silence0;
    r.lost = s.consumer.dropped() - lost0;
    return r;
}

TEST(AudioOutputCallback, KeepsPaceWithAMachineWhoseClockDiffersFromTheDevices) {
    struct Case { const char* what; double device_fast; double frame_seconds; };
    // The first row's machine makes 44029.44 samples a second against the 44100 the device takes,
    // about 4,234 short over the minute; a device 1% fast wants 441 more a second, 26,460 in all.
    // The callback therefore has to follow the machine's pace and cannot take samples strictly one
    // for one.
    const Case cases[] = {
        {"a 48K frame is 19.968 ms of sound", 0.0, 69888.0 / 3'500'000.0},
        {"the device 1% fast", 0.01, 0.020},
        {"the device 1% slow", -0.01, 0.020},
    };
    for (const Case& c : cases) {
        const PacedRun r = run_paced(c.device_fast, c.frame_seconds, 10.0, 60.0);
        EXPECT_EQ(r.silence, 0u) << c.what;
        EXPECT_EQ(r.lost, 0u) << c.what;
        EXPECT_EQ(r.off_level, 0u) << c.what << ": every frame played is the machine's sound";
        EXPECT_GT(r.frames, 60u * 43000) << c.what;
    }
}

// The ring run dry by a pause is one gap: silence until the fill is back at its mark,
// not a crackle of scraps as each frame's sound comes in.
TEST(AudioOutputCallback, AfterRunningDryItWaitsForTheRingToFillAgain) {
    const PacedRun r = run_paced(0.0, 0.020, 10.0, 10.0, 12.0, 13.0);
    EXPECT_EQ(r.lost, 0u);
    // The pause of a second, and the fill's way back to the mark: at most a buffer more.
    EXPECT_GE(r.silence, 40000u);
    // The second itself is 44100 samples, 2048 is one buffer and 882 one 20 ms frame, giving a
    // ceiling of 52,133. The floor lies under a full second because what the ring still holds
    // plays on into the pause.
    EXPECT_LE(r.silence, 44100u + 5103u + 2048u + 882u);
    EXPECT_EQ(r.off_level, r.silence) << "silence, or the machine's sound; nothing in between";
}

TEST(AudioOutput, TheDeviceConfigurationGivesTheChannelsAndTheLogLine) {
    TempFolder tmp;
    // With a configuration the channel count comes from the device; without one it follows
    // source_channels, so the callback has nothing to spread or mix.
    struct Case {
        const char* what;
        std::optional<AudioDeviceConfig> config;
        uint16_t source_channels;
        bool wav;
        size_t channels;
        std::string line;
    };
    const Case cases[] = {
        {"a readable configuration", AudioDeviceConfig{"F32", 48000, 2}, 1, true, 2,
         "audio: output device \"Fake Speakers\" \u2014 building f32 @ 48000 Hz, 2ch [--wav dump active] | device "
         "native default: F32 48000 Hz 2ch"},
        {"none: a classic model plays one channel", std::nullopt, 1, false, 1,
         "audio: output device \"Fake Speakers\" \u2014 building f32 @ 48000 Hz, 1ch | device native default: unknown"},
        {"none: the Next plays two", std::nullopt, 2, false, 2,
         "audio: output device \"Fake Speakers\" \u2014 building f32 @ 48000 Hz, 2ch | device native default: unknown"},
    };
    for (const Case& c : cases) {
        FakeAudioHost host;
        host.config = c.config;
        logging::CaptureSink logs;
        auto [producer, consumer] = spectrum::audio_ring_split(64);
        const std::filesystem::path dump = tmp / "dump.wav";
        std::optional<AudioOutput> out =
            open_audio_output(std::move(consumer), 48000, c.source_channels,
                              c.wav ? std::optional(dump) : std::nullopt, host);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(host.opened_rate, 48000u) << c.what << ": the rate given, not the device's";
        EXPECT_EQ(host.state->channels, c.channels) << c.what;
        EXPECT_EQ(host.state->source_channels, c.source_channels) << c.what;
        EXPECT_EQ(logs.messages(logging::Level::Info), std::vector<std::string>{c.line}) << c.what;
        if (c.wav) {
            producer.push(std::vector<float>{0.5f, 0.25f});
            std::vector<float> buffer(4);
            audio_output_callback(*host.state, buffer);
            out.reset();  // dropping the output finishes the dump
            const WavInfo wav = read_wav(dump);
            EXPECT_EQ(wav.format, 3u);
            EXPECT_EQ(wav.channels, 2u);
            EXPECT_EQ(wav.rate, 48000u);
            EXPECT_EQ(wav.data_bytes, 16u);
        }
    }
}

// The first two blocks pin the order of opening: the device is looked up before the dump is made,
// and the dump is made before the stream opens. Hence a missing device leaves no file, while a
// refused stream leaves an empty one.
TEST(AudioOutput, FailuresGiveNoOutputAndSayWhy) {
    TempFolder tmp;
    {
        FakeAudioHost host;
        host.device.reset();
        logging::CaptureSink logs;
        EXPECT_FALSE(open_audio_output({}, 44100, 1, tmp / "none.wav", host));
        EXPECT_EQ(logs.messages(logging::Level::Warn),
                  std::vector<std::string>{"audio unavailable: no audio output device found"});
        EXPECT_FALSE(std::filesystem::exists(tmp / "none.wav")) << "no device, no dump";
        // The fake still offers 48000 here, so this shows that a missing device outweighs a
        // readable configuration.
        EXPECT_EQ(host_sample_rate(host), DEFAULT_SAMPLE_RATE);
    }
    {
        FakeAudioHost host;
        host.open_error = "channel count must be at least 1";
        logging::CaptureSink logs;
        EXPECT_FALSE(open_audio_output({}, 44100, 1, tmp / "empty.wav", host));
        EXPECT_EQ(logs.messages(logging::Level::Warn),
                  std::vector<std::string>{"audio unavailable: channel count must be at least 1"});
        const WavInfo wav = read_wav(tmp / "empty.wav");
        EXPECT_EQ(wav.file_size, 56u) << "a dump that was started is left finished and empty";
        EXPECT_EQ(wav.data_bytes, 0u);
    }
    {
        // A dump that cannot be made is said so; the sound plays on without it.
        FakeAudioHost host;
        logging::CaptureSink logs;
        const std::optional<AudioOutput> out = open_audio_output({}, 44100, 1, tmp / "no-such-folder" / "o.wav", host);
        EXPECT_TRUE(out);
        ASSERT_EQ(logs.messages(logging::Level::Warn).size(), 1u);
        EXPECT_TRUE(logs.messages(logging::Level::Warn)[0].starts_with(
            "--wav " + (tmp / "no-such-folder" / "o.wav").string() + " cannot be written"));
        EXPECT_FALSE(host.state->wav_dump);
    }
}

TEST(AudioOutput, TheMachineIsSetUpForTheDevicesRate) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder roms;
    std::filesystem::copy_file(rom.path, roms / "48.rom");
    FakeAudioHost host;
    MachineInputs in;
    in.kind = MachineKind::Spectrum48K;
    in.roms_dir = roms.path();
    in.audio = true;
    in.audio_host = &host;
    Result<BuiltMachine> built = build_machine(in);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(built->sample_rate, 48000u);
    ASSERT_TRUE(built->audio_output);
    EXPECT_EQ(host.state->channels, 2u);

    // A frame's sound reaches the callback; what the ring could not hold is counted.
    built->machine->run_frame_hooked();
    // 2000 slots on 2 channels are 1000 frames. The machine's frame makes 69888 / 3500000 * 48000
    // = 958.46 samples, of which 958 are whole, so the remaining 42 frames are silence.
    std::vector<float> buffer(2000);
    audio_output_callback(*host.state, buffer);
    const AudioOutput::Figures f = built->audio_output->figures();
    EXPECT_EQ(f.samples_taken, 958u) << "one 48K frame at 48,000 Hz: 69,888 T-states of 3.5 MHz";
    EXPECT_EQ(f.silence_inserted, 42u);
    EXPECT_EQ(f.samples_lost, 0u);

    in.audio = false;
    // Cleared so that a stream opened by the second build would show. The assignment below also
    // replaces the first machine and its output, so the old pointer must not be used after it.
    host.state = nullptr;
    built = build_machine(in);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->sample_rate, DEFAULT_SAMPLE_RATE);
    EXPECT_FALSE(built->audio_output);
    EXPECT_EQ(host.state, nullptr) << "sound off opens nothing";
}

// SDL's dummy driver cannot tell its default configuration: the stream plays at the
// fallback rate, one channel for a classic model, and the dump is a valid file once the
// output is dropped.
TEST(AudioOutput, PlaysThroughSdlsDummyDriver) {
    // Has to come before the first use of the SDL host, because SDL reads this variable when its
    // audio starts up.
    test_support::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    TempFolder tmp;
    auto [producer, consumer] = spectrum::audio_ring_split(8192);
    EXPECT_EQ(host_sample_rate(sdl_audio_host()), DEFAULT_SAMPLE_RATE);
    logging::CaptureSink logs;
    std::optional<AudioOutput> out =
        open_audio_output(std::move(consumer), DEFAULT_SAMPLE_RATE, 1, tmp / "o.wav", sdl_audio_host());
    ASSERT_TRUE(out) << fmt::format("{}", fmt::join(logs.messages(), "\n"));
    const std::vector<std::string> lines = logs.messages(logging::Level::Info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("audio: output device \"")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(
        "\" \u2014 building f32 @ 44100 Hz, 1ch [--wav dump active] | device native default: unknown"))
        << lines[0];
    producer.push(std::vector<float>(4410, 0.25f));
    // The device takes the samples in its own time: a tenth of a second of them, later on
    // a busy machine.
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         out->figures().samples_taken < 4410 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // The count stops at exactly 4410 because nothing more is pushed; silence played meanwhile
    // goes to another counter. The 30 s deadline keeps a stuck device from hanging the test.
    EXPECT_EQ(out->figures().samples_taken, 4410u);
    out.reset();
    const WavInfo wav = read_wav(tmp / "o.wav");
    EXPECT_EQ(wav.format, 3u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.rate, 44100u);
    // A lower bound, because silence played around the samples is dumped too and its length
    // depends on the device's timing. The 4410 mono samples alone are 17,640 bytes.
    EXPECT_GE(wav.data_bytes, 4410u * 4);
    EXPECT_EQ(wav.file_size, 56u + wav.data_bytes);
}

}  // namespace
}  // namespace korvale::frontend
