// The Next's sound stage (see audio.hpp). A step's time advance only counts its
// T-states (audio_after_step); the AY chips and the beeper are rendered by
// audio_catch_up before anything that changes or reads them (their ports and registers,
// NextREG 0x06, resets, rate and clock changes, saves and loads) and at the frame end,
// where audio_frame_end mixes the sources into stereo for the sample ring, the capture
// and the per-source WAV files.
#include "machines/spectrum_next/audio.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "spectrum/ay.hpp"
#include "spectrum/dac.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kAudio = "machines::spectrum_next::audio";
constexpr std::array<const char*, 3> kWavNames = {"beeper.wav", "ay.wav", "dac.wav"};
// The rate a machine without an audio output makes its sound at, so that a capture or
// the per-source files get samples at all.
constexpr uint32_t kDefaultRate = 44'100;

// The gains of the mix before the user's levels.
constexpr float kBeeperGain = 0.18f;
constexpr float kAyGain = 2.0f / 15.0f;
constexpr float kDacGain = 1.6f;
constexpr float kMasterGain = 0.7f;

uint32_t buffer_room(uint32_t rate) { return rate / 5 + 18; }

// Sample i of every list added up over `n` samples; a shorter list adds nothing past its end.
void sum_lists(std::span<const std::vector<float>* const> lists, size_t n, std::vector<float>& out) {
    out.assign(n, 0.0f);
    for (const std::vector<float>* l : lists) {
        const size_t m = std::min(n, l->size());
        for (size_t i = 0; i < m; ++i) out[i] += (*l)[i];
    }
}

// The interleaved sides get `n` samples scaled by the two gains. The output is never one
// of the inputs: said so, the loop vectorises.
void add_scaled(float* __restrict out, const float* __restrict samples, size_t n, float left, float right) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] += samples[i] * left;
        out[2 * i + 1] += samples[i] * right;
    }
}

}  // namespace

void rescale_tape_clock(spectrum::TapePlayer& tape, uint32_t clock) {
    if (clock == 0 || tape.clock == 0 || tape.clock == clock) return;
    const uint64_t from = tape.clock;
    // T × clock overflows 64 bits for a long tape at these clocks.
    auto scale = [&](uint64_t t) { return uint64_t((unsigned __int128)t * clock / from); };
    for (spectrum::TapeEdge& e : tape.edges) e.time = scale(e.time);
    tape.end_time = scale(tape.end_time);
    tape.last_edge_time = scale(tape.last_edge_time);
    tape.tape_time = scale(tape.tape_time);
    tape.cursor.t = scale(tape.cursor.t);
    tape.clock = clock;
}

// ---- the per-source files

// A moved-from optional still holds its (emptied) writer: the files are taken, not copied.
WavSources::WavSources(WavSources&& other) noexcept : folder(std::move(other.folder)) {
    for (size_t i = 0; i < files.size(); ++i) files[i] = std::exchange(other.files[i], std::nullopt);
}

WavSources& WavSources::operator=(WavSources&& other) noexcept {
    if (this != &other) {
        close();
        folder = std::move(other.folder);
        for (size_t i = 0; i < files.size(); ++i) files[i] = std::exchange(other.files[i], std::nullopt);
    }
    return *this;
}

void WavSources::close() {
    for (std::optional<capture::WavWriter>& f : files) {
        if (!f) continue;
        if (Status st = f->finish(); !st) logging::warn(kAudio, "--wav-sources: {}", st.error().to_string());
        f.reset();
    }
}

Result<WavSources> open_wav_sources(const std::filesystem::path& folder, uint32_t rate) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error(fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
    WavSources w;
    w.folder = folder;
    for (size_t i = 0; i < kWavNames.size(); ++i) {
        Result<capture::WavWriter> writer =
            capture::WavWriter::create(folder / kWavNames[i], rate, 1, capture::WavCreate::Replace);
        if (!writer) {
            // Nothing of a failed start is left behind: the files already made go too.
            for (std::optional<capture::WavWriter>& f : w.files)
                if (f) f->discard(), f.reset();
            return std::move(writer).error();
        }
        w.files[i].emplace(std::move(*writer));
    }
    return w;
}

// ---- the mix

void mix_stereo(std::span<const MixInput> inputs, float gain, std::vector<float>& out) {
    size_t m = 0;
    for (const MixInput& in : inputs) m = std::max(m, in.samples.size());
    out.assign(2 * m, 0.0f);
    for (const MixInput& in : inputs) {
        const size_t n = in.samples.size();
        if (n == 0 || (in.left == 0 && in.right == 0)) continue;
        add_scaled(out.data(), in.samples.data(), n, in.left, in.right);
        const float last = in.samples[n - 1];
        for (size_t i = n; i < m; ++i) {
            out[2 * i] += last * in.left;
            out[2 * i + 1] += last * in.right;
        }
    }
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f) * gain;
}

// ---- the machine's side

void SpectrumNext::audio_catch_up() {
    if (ay_pending != 0)
        for (spectrum::AyChip& c : ay.chip) spectrum::ay_render_steps(c, ay_pending);
    ay_pending = 0;
    ay_retime();
}

void SpectrumNext::ay_retime() {
    uint32_t limit = UINT32_MAX;
    for (const spectrum::AyChip& c : ay.chip) limit = std::min(limit, spectrum::ay_exact_step_limit(c));
    ay_step_limit = limit;
}

void SpectrumNext::ay_long_step(uint32_t b) {
    audio_catch_up();
    for (spectrum::AyChip& c : ay.chip) spectrum::ay_render(c, b);
    ay_retime();
}

void SpectrumNext::beeper_follow() {
    beeper_stale = false;
    if (!mixer.beeper) return;
    spectrum::Beeper& bp = *mixer.beeper;
    bp.ear = ula_port.ear_out;
    bp.mic = ula_port.mic;
    bp.tape_in = ula_port.ear_in;
    bp.update(frame_ts);
}

void SpectrumNext::audio_clock_rederive() {
    audio_catch_up();
    const uint32_t c = audio_clock_hz(map.nextreg.regs[0x11]);
    for (spectrum::AyChip& chip : ay.chip) {
        if (chip.clock) chip.threshold = chip.threshold * double(c) / double(chip.clock);
        chip.clock = c;
    }
    // The levels are taken again from the channel bytes, so the new buffers start at the
    // level the old ones had reached and no step is heard.
    spectrum::dac_set_rates(dac, c, mixer.output_rate);
    mouse.clock_hz = c;
    if (mixer.beeper) mixer.beeper->buffer.set_rates(c, mixer.output_rate);
    rescale_tape_clock(tape, c);
    ay_retime();
}

spectrum::SampleConsumer SpectrumNext::set_audio_rate(uint32_t rate) {
    spectrum::SampleConsumer reader = open_audio(rate, next_ring_capacity(rate));
    // The steps so far make their samples at the rate they ran at.
    audio_catch_up();
    mixer.output_rate = rate;
    const uint8_t* r = map.nextreg.regs.data();
    for (spectrum::AyChip& c : ay.chip) {
        c.set_output_rate(rate);
        c.aymode_ay = r[0x06] & 1;
    }
    const uint32_t clock = audio_clock_hz(r[0x11]);
    if (!mixer.beeper || mixer.beeper->buffer.capacity() < buffer_room(rate)) {
        // A buffer sized for a lower rate would cut every frame short; a new one starts at
        // the level the speaker bits give.
        spectrum::Beeper fresh;
        if (mixer.beeper) fresh.ear = mixer.beeper->ear, fresh.mic = mixer.beeper->mic, fresh.tape_in = mixer.beeper->tape_in;
        fresh.buffer = spectrum::BlipBuffer(buffer_room(rate));
        fresh.buffer.set_rates(clock, rate);
        fresh.update(0);
        mixer.beeper = std::move(fresh);
        // A new beeper has not seen the speaker bits of the steps before it.
        beeper_stale = true;
    }
    audio_clock_rederive();
    return reader;
}

Result<spectrum::CaptureSummary> SpectrumNext::start_audio_capture(const std::filesystem::path& path,
                                                                   uint8_t source, uint32_t frame_limit) {
    if (!mixer.beeper) (void)set_audio_rate(kDefaultRate);
    Result<spectrum::CaptureSummary> started = spectrum::capture_start(
        capture, path, source, source == 0 ? 2 : 1, std::string(machine_id(kind())), ula.frame, frame_limit);
    if (!started)
        logging::warn(kAudio, "audio capture to {} not started: {}", path.string(), started.error().to_string());
    return started;
}

Status SpectrumNext::start_wav_sources(const std::optional<std::filesystem::path>& folder, uint32_t rate) {
    close_wav_sources();
    if (!folder) return ok();
    // Until a host rate is set no frame makes sound and the files would stay empty.
    if (!mixer.beeper) (void)set_audio_rate(rate ? rate : kDefaultRate);
    // The files take the rate the sound is made at, which their headers then state.
    Result<WavSources> opened = open_wav_sources(*folder, mixer.output_rate);
    if (!opened) {
        Error e(fmt::format("--wav-sources: {}", opened.error().to_string()));
        logging::warn(kAudio, "{}", e.to_string());
        return e;
    }
    mixer.wav = std::move(*opened);
    logging::info(kAudio, "--wav-sources: capturing beeper/ay/dac (unity mono, 32-bit float WAVE @ {} Hz) to {}",
                  mixer.output_rate, folder->string());
    return ok();
}

void SpectrumNext::audio_frame_end(uint32_t frame_t) {
    audio_catch_up();
    AudioMixer& a = mixer;
    if (!a.beeper || !producer) {
        // Nobody takes the sound: the AY's samples would only pile up.
        for (spectrum::AyChip& c : ay.chip) c.chan_a.clear(), c.chan_b.clear(), c.chan_c.clear();
        return;
    }
    const std::span<const float> beeper = spectrum::beeper_end_frame(*a.beeper, frame_t);
    const size_t n = beeper.size();
    spectrum::dac_end_frame(dac.left, dac.scratch, dac.left_samples, frame_t);
    spectrum::dac_end_frame(dac.right, dac.scratch, dac.right_samples, frame_t);

    const bool was_capturing = capture.active();
    const uint8_t captured = was_capturing ? capture.running->source : 0xFF;
    auto to_file = [&](size_t i, std::span<const float> samples) {
        if (!a.wav) return;
        if (Status st = a.wav->files[i]->append(samples); !st) {
            logging::warn(kAudio, "--wav-sources: {}; the per-source capture stops", st.error().to_string());
            a.wav.reset();
        }
    };
    spectrum::capture_record_frame(capture, 1, beeper);
    to_file(0, beeper);
    if (a.wav || captured == 2) {
        std::array<const std::vector<float>*, 9> lists{};
        for (size_t c = 0; c < 3; ++c) {
            lists[3 * c] = &ay.chip[c].chan_a;
            lists[3 * c + 1] = &ay.chip[c].chan_b;
            lists[3 * c + 2] = &ay.chip[c].chan_c;
        }
        sum_lists(lists, n, a.ay_sum);
        spectrum::capture_record_frame(capture, 2, a.ay_sum);
        to_file(1, a.ay_sum);
    }
    if (a.wav || captured == 3) {
        const std::array<const std::vector<float>*, 2> lists{&dac.left_samples, &dac.right_samples};
        sum_lists(lists, n, a.dac_sum);
        spectrum::capture_record_frame(capture, 3, a.dac_sum);
        to_file(2, a.dac_sum);
    }

    const uint8_t* r = map.nextreg.regs.data();
    a.inputs.clear();
    a.inputs.push_back({beeper, a.beeper_level * kBeeperGain, a.beeper_level * kBeeperGain});
    if (!(r[0x06] & 0x02)) {
        const float g = a.ay * kAyGain;
        for (size_t c = 0; c < 3; ++c) {
            const spectrum::AyChip& chip = ay.chip[c];
            const float gl = ay.ay_pan[c][0] ? g : 0.0f, gr = ay.ay_pan[c][1] ? g : 0.0f;
            if (r[0x09] & (0x20 << c)) {
                for (const std::vector<float>* ch : {&chip.chan_a, &chip.chan_b, &chip.chan_c})
                    a.inputs.push_back({*ch, gl, gr});
            } else {
                const bool acb = r[0x08] & 0x20;
                a.inputs.push_back({chip.chan_a, gl, 0.0f});
                a.inputs.push_back({acb ? chip.chan_c : chip.chan_b, gl, gr});
                a.inputs.push_back({acb ? chip.chan_b : chip.chan_c, 0.0f, gr});
            }
        }
    }
    a.inputs.push_back({dac.left_samples, a.dac * kDacGain, 0.0f});
    a.inputs.push_back({dac.right_samples, 0.0f, a.dac * kDacGain});
    // HDMI carries the sound unless the machine mutes it there.
    const bool muted = video_output() == VideoOutput::Hdmi && (r[0x09] & 0x04);
    mix_stereo(a.inputs, muted ? 0.0f : a.master * kMasterGain, a.mixed);
    producer.push_frames(a.mixed, 2);
    spectrum::capture_record_frame(capture, 0, a.mixed);
    spectrum::capture_count_frame(capture, ula.frame);
    if (was_capturing && !capture.active() && capture.last && capture.last->reason == "recording_error")
        logging::warn(kAudio, "audio capture to {} stopped: {}", capture.last->path, capture.last->error.value_or(""));

    for (spectrum::AyChip& c : ay.chip) c.chan_a.clear(), c.chan_b.clear(), c.chan_c.clear();
}

}  // namespace korvale::machines::spectrum_next
