/*
 * Serves the HDP audio command: reports capture status, starts a capture of a given number of
 * frames, or finishes one. The words are checked first by parse_audio_args, which changes nothing;
 * hdp_audio_command then relies on them being valid and acts through the debug target. A
 * successful command ends with the status as JSON, read after the change.
 */
#include "debug_service/hdp/audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/states.hpp"
#include "debug_service/hdp/words.hpp"
#include "spectrum/audio_capture.hpp"

namespace korvale::debug_service::hdp {

namespace {

// In the order of the source numbers the machine takes.
constexpr std::array<std::string_view, 4> kSources = {"mixed", "beeper", "ay", "dac"};

// The position in the table is the machine's source number, so "ay" gives 2; an unknown word gives
// none.
std::optional<uint8_t> source_number(std::string_view word) {
    const auto it = std::find(kSources.begin(), kSources.end(), word);
    if (it == kSources.end()) return std::nullopt;
    return uint8_t(it - kSources.begin());
}

// With no capture to report, the capture field is null and not left out. Supported is false
// exactly when the machine lists no sources.
std::string status_text(const machines::Machine& machine) {
    json status = json::object();
    const std::optional<spectrum::CaptureSummary> capture = machine.audio_capture_status();
    status["capture"] = capture ? sorted_json(spectrum::capture_status_json(*capture)) : json(nullptr);
    const std::vector<std::string> sources = machine.audio_sources();
    status["sources"] = sources;
    status["supported"] = !sources.empty();
    return json_to_string(status);
}

}  // namespace

// Returns the error text, or nothing when the command may go ahead.
std::optional<std::string> parse_audio_args(std::span<const std::string> words, const machines::Machine& machine,
                                            bool paused) {
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    // Status leaves before the pause check below, so it also works while the machine runs.
    if (words.size() == 1 || (sub == "status" && words.size() == 2)) return std::nullopt;
    if (sub == "capture" && words.size() == 5) {
        // A word that is no source at all and a source this machine lacks get different texts,
        // because the caller turns them into different kinds of reply.
        if (!source_number(words[2])) return "unknown audio source";
        const std::vector<std::string> offered = machine.audio_sources();
        if (std::find(offered.begin(), offered.end(), words[2]) == offered.end())
            return "audio source not supported by this machine";
        const std::optional<uint64_t> frames = parse_decimal_size(words[3]);
        if (!frames || *frames > kAudioCaptureMaxFrames)
            return fmt::format("audio frames must be 0..{} in decimal", kAudioCaptureMaxFrames);
        if (machine.audio_capture_running()) return "audio capture already active";
    } else if (!(sub == "finish" && words.size() == 2)) {
        // Word counts must match exactly, so "audio finish now" ends up here.
        return "usage: audio status | audio capture <mixed|beeper|ay|dac> <frames> <path> | audio finish";
    }
    if (!paused) return "pause execution before changing audio capture";
    return std::nullopt;
}

HdpReply hdp_audio_command(CommandContext& ctx, std::span<const std::string> words) {
    if (auto error = parse_audio_args(words, ctx.machine, ctx.session.paused)) {
        std::string text = fmt::format("error: {}", *error);
        // The kind of reply is chosen by how the message begins, so rewording one in
        // parse_audio_args can change it. "pause execution" and "audio capture already active"
        // match no prefix and become plain failures.
        if (error->starts_with("usage:") || error->starts_with("unknown ") || error->starts_with("audio frames"))
            return HdpReply::usage(std::move(text));
        if (error->starts_with("audio source not")) return HdpReply::unsupported(std::move(text));
        return HdpReply::failed(std::move(text));
    }
    const std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
    if (sub == "finish") ctx.target.stop_audio_capture("stop");
    if (sub == "capture") {
        // Dereferenced without a check because parse_audio_args has already accepted this word.
        const uint32_t frames = uint32_t(*parse_decimal_size(words[3]));
        // The path is checked before the capture starts, so a refused one leaves nothing to undo.
        if (const Status linked = check_client_path(words[4]); !linked)
            return HdpReply::failed(fmt::format("error: audio capture failed: {}", linked.error().message()));
        const auto started = ctx.target.start_audio_capture(words[4], *source_number(words[2]), frames);
        // The whole chain: the outermost message names only the file, the reason is its cause.
        if (!started)
            return HdpReply::failed(fmt::format("error: audio capture failed: {}", started.error().to_string()));
        // The capture is started before the run is requested, so that it is open when the first of
        // the frames runs.
        if (const Status run = ctx.session.run_frames(frames, ctx.machine.frame_count()); !run) {
            // A capture whose frames will never run must not stay open.
            ctx.target.stop_audio_capture("start_failed");
            return HdpReply::failed(fmt::format("error: {}", run.error().message()));
        }
    }
    return HdpReply::ok(status_text(ctx.machine));
}

}  // namespace korvale::debug_service::hdp
