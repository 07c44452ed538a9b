/*
 * Checks an sd line in full, then acts on the card slot and answers with the machine's media
 * status. parse_sd_args changes nothing and returns the text of the first rule broken;
 * hdp_sd_command turns that text into a reply or goes on to mount or eject. Because the check
 * comes first, the code after it indexes the mount words without counting them again.
 */
#include "debug_service/hdp/sd.hpp"

#include <fmt/format.h>

#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/states.hpp"
#include "sdcard/format.hpp"
#include "machines/capabilities.hpp"
#include "platform/file.hpp"

namespace korvale::debug_service::hdp {

std::optional<std::string> parse_sd_args(std::span<const std::string> words, const machines::Machine& machine,
                                         bool paused) {
    if (words.size() == 1) return std::nullopt;
    const std::string_view sub = words[1];
    if (sub == "status" && words.size() == 2) return std::nullopt;
    // The word counts are exact, so a mount path that arrives split in two makes six words and
    // gets the usage text.
    const bool unmount = sub == "unmount" && words.size() == 3;
    const bool mount = sub == "mount" && words.size() == 5 && (words[4] == "writable" || words[4] == "read_only_overlay");
    if (!unmount && !mount)
        return "usage: sd status | sd mount <0|1> <path> <read_only_overlay|writable> | sd unmount <0|1>";
    if (machine.kind() != machines::MachineKind::SpectrumNext) return "SD mounting not supported by this machine";
    if (words[2] != "0" && words[2] != "1") return "SD slot must be 0 or 1";
    if (!paused) return "pause execution before changing SD media";
    // A writable card lets guest code rewrite the file sector by sector: only a card
    // image may become one, never any other file a client names.
    if (mount && words[4] == "writable") {
        const std::filesystem::path path = words[3];
        if (!sdcard::is_sd_card_image(path) || platform::special_file_kind(path))
            return fmt::format("a writable SD mount takes only an SD card image (.img, .mmc), not {}", words[3]);
    }
    return std::nullopt;
}

HdpReply hdp_sd_command(CommandContext& ctx, std::span<const std::string> words) {
    if (auto error = parse_sd_args(words, ctx.machine, ctx.session.paused)) {
        std::string text = fmt::format("error: {}", *error);
        // The outcome is read off the start of the text, so rewording a message in parse_sd_args
        // can change it: "SD mounting not supported by this machine" gives unsupported, while "SD
        // slot must be 0 or 1" falls through to failed.
        if (error->starts_with("usage:")) return HdpReply::usage(std::move(text));
        if (error->starts_with("SD mounting")) return HdpReply::unsupported(std::move(text));
        return HdpReply::failed(std::move(text));
    }
    // Past the check, more than two words means mount or unmount, and a mount has all five.
    if (words.size() > 2) {
        const uint8_t slot = words[2] == "1" ? 1 : 0;
        if (words[1] == "mount") {
            if (const Status linked = check_client_path(words[3]); !linked)
                return HdpReply::failed(fmt::format("error: SD mount failed: {}", linked.error().message()));
            const Status mounted = ctx.target.mount_sd(slot, words[3], words[4] == "read_only_overlay");
            if (!mounted) return HdpReply::failed(fmt::format("error: SD mount failed: {}", mounted.error().message()));
        } else {
            ctx.target.eject_sd(slot);
        }
    }
    return HdpReply::ok(json_to_string(sorted_json(machines::media_status_json(ctx.machine))));
}

}  // namespace korvale::debug_service::hdp
