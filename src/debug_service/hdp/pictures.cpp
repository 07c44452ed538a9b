/*
 * Each command obtains a frame image from the machine, passes it to one shared PNG writer and
 * reports the size and path. Argument and capability checks come before the writer, so a refused
 * request creates no file. The writer returns a reply only when it fails, which the command passes
 * straight back.
 */
#include "debug_service/hdp/pictures.hpp"

#include <fmt/format.h>

#include "capture/png.hpp"
#include "debugger/debug_access.hpp"
#include "debug_service/hdp/helpers.hpp"
#include "debug_service/hdp/states.hpp"
#include "debug_service/hdp/words.hpp"
#include "machines/capabilities.hpp"

namespace korvale::debug_service::hdp {

namespace {

// Divides the RAM size into the page numbers bankshot accepts: 2 MiB makes 256 pages, 0 to 255.
constexpr uint32_t kPageBytes = 8192;

// Empty on success, else the reply: the writer's outermost message names the path.
std::optional<HdpReply> write_png(const std::string& path, const machines::FrameImage& image) {
    // The path is checked before the save is tried, so a path that is turned down never reaches
    // the PNG writer.
    if (const Status linked = check_client_path(path); !linked)
        return HdpReply::failed(fmt::format("error: {}", linked.error().message()));
    const Status saved = capture::save_png_screenshot(path, image.width, image.height, image.rgb);
    if (!saved) return HdpReply::failed(fmt::format("error: {}", saved.error().message()));
    return std::nullopt;
}

machines::LayerToggles only_layers(std::string_view list) {
    // Every layer starts off and each name in the list turns one on: "ula,sprites" leaves lores,
    // tilemap and layer2 off. Names match exactly, and an unknown one is ignored, so a list with
    // no known name yields a picture request with all layers off.
    machines::LayerToggles t{false, false, false, false, false};
    for (const std::string_view name : split_commas(list)) {
        if (name == "ula") t.ula = true;
        if (name == "lores") t.lores = true;
        if (name == "tilemap") t.tilemap = true;
        if (name == "layer2") t.layer2 = true;
        if (name == "sprites") t.sprites = true;
    }
    return t;
}

}  // namespace

HdpReply hdp_screenshot_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: screenshot <path.png> [ula,sprites,…]");
    // The image is taken once and used for both the file and the reply, so the size reported is
    // that of the picture saved.
    const machines::FrameImage image =
        words.size() > 2 ? ctx.machine.frame_image_with_layers(only_layers(words[2])) : ctx.machine.frame_image();
    if (auto failed = write_png(words[1], image)) return std::move(*failed);
    return HdpReply::ok(fmt::format("saved screenshot ({}x{}) to {}", image.width, image.height, words[1]));
}

HdpReply hdp_bankshot_command(CommandContext& ctx, std::span<const std::string> words) {
    const std::optional<uint32_t> page = words.size() > 1 ? parse_hdp_count(words[1]) : std::nullopt;
    if (!page || words.size() < 3) return HdpReply::usage("usage: bankshot <page> <path.png>");
    // The renderer indexes physical RAM by the page: one past the RAM must never reach it.
    const debugger::DebugAccess* access = ctx.machine.as_debug_access();
    // Zero stands for a machine with no debug access or no physical RAM to index; the range check
    // is then skipped and page 0 is passed on.
    const uint32_t ram = access ? access->phys_size() : 0;
    // The limit of FF is separate from the RAM size because the page is cast to 8 bits below,
    // where 256 would turn into page 0.
    if (ram != 0 && (*page >= ram / kPageBytes || *page > 0xFF))
        return HdpReply::failed(fmt::format("error: page {} is past the end of this machine's RAM ({} pages)", *page,
                                            ram / kPageBytes));
    // A classic model shows its frame whatever the page.
    const machines::FrameImage image = machines::bank_frame_image(ctx.machine, uint8_t(ram != 0 ? *page : 0));
    if (auto failed = write_png(words[2], image)) return std::move(*failed);
    return HdpReply::ok(
        fmt::format("saved bank {} as screen ({}x{}) to {}", *page, image.width, image.height, words[2]));
}

HdpReply hdp_sprram_command(CommandContext& ctx, std::span<const std::string> words) {
    if (words.size() < 2) return HdpReply::usage("usage: sprram <path.png>");
    const std::optional<machines::FrameImage> sheet = ctx.machine.sprite_sheet_image();
    // A missing sheet is answered before the path is used.
    if (!sheet) return HdpReply::unsupported("error: sprite SRAM only on the Next");
    if (auto failed = write_png(words[1], *sheet)) return std::move(*failed);
    return HdpReply::ok(fmt::format("saved sprite SRAM ({}x{}) to {}", sheet->width, sheet->height, words[1]));
}

}  // namespace korvale::debug_service::hdp
