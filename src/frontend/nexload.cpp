#include "frontend/nexload.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "frontend/media.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "platform/bounded_read.hpp"
#include "sdcard/placement.hpp"
#include "spectrum/nex.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::nexload";

// A name the dot command's line would split or misread: `.nexload` takes the rest of
// its line as words, so a blank or a quote would hand it another file (and the card's
// .nexload goes back to the system without loading a name given in quotes).
bool splits_command_line(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == 0x7F) return true;
    return false;
}

// A file of format V1.3 or later, or one that announces the later screen kinds.
bool v13_or_later(const spectrum::NexHeader& header) {
    return spectrum::nex_version(header) >= 13 || (header.screen_flags & 0x40);
}

std::string card_name_of(std::string_view card_path) {
    const size_t slash = card_path.rfind('/');
    return std::string(slash == std::string_view::npos ? card_path : card_path.substr(slash + 1));
}

Status refuse_splitting_name(std::string_view name) {
    if (splits_command_line(name))
        return Error(fmt::format("the card name \"{}\" holds a blank, a quote or a control character, which would "
                                 "split the .nexload command: rename the file",
                                 name));
    return ok();
}

// The card in slot 0 of a Next, whose FAT names its files: none on another machine.
sdcard::SdCard* next_card(machines::Machine& machine) {
    auto* next = dynamic_cast<machines::spectrum_next::SpectrumNext*>(&machine);
    if (!next) return nullptr;
    std::optional<sdcard::SdCard>& card = next->spi.slot(0);
    return card ? &*card : nullptr;
}

Status load_through_card(machines::Machine& machine, const std::filesystem::path& load,
                         std::span<const std::filesystem::path> load_with,
                         std::span<const std::filesystem::path> load_rest, bool card_present) {
    if (!load_rest.empty())
        return Error(fmt::format("{} loads through .nexload, which has not loaded it when {} would go in: pass "
                                 "--nex-route inject to load it first",
                                 load.string(), load_rest.front().string()));
    if (!card_present) return Error("--nex-route nexload needs a card in SD slot 0");
    // A name with a blank goes to .nexload as the 8.3 name the card's FAT gives it, as
    // the card's own FAT is read; without that card it is refused before anything is
    // copied, so the card stays as it was.
    sdcard::SdCard* card = next_card(machine);
    if (!card) TRY(refuse_splitting_name(load.filename().string()));
    const std::string card_path = TRY(machine.place_on_sd(load, machines::SdPlaceOptions{}));
    for (const std::filesystem::path& extra : load_with) TRY(machine.place_on_sd(extra, machines::SdPlaceOptions{}));
    std::string name = card_name_of(card_path);
    if (splits_command_line(name) && card)
        if (Result<std::string> short_name = sdcard::short_name_on_card(*card, card_path)) name = *short_name;
    TRY(refuse_splitting_name(name));
    TRY(machine.run_dot_command(kNexLoadFolder, fmt::format("nexload {}", name)));
    if (name == card_name_of(card_path))
        logging::info(kTarget, "--load: {} loads through .nexload from {}", load.string(), card_path);
    else
        logging::info(kTarget, "--load: {} loads through .nexload from {} (as {})", load.string(), card_path, name);
    return ok();
}

}  // namespace

NexLoadOutcome nexload_probe(machines::Machine& machine) {
    const auto [kind, code] = machine.probe_nextreg_at_pc();
    return NexLoadOutcome{kind, code};
}

bool is_nex_file_name(const std::filesystem::path& path) { return lower_extension(path) == "nex"; }

Status run_nexload(machines::Machine& machine, const std::filesystem::path& load,
                   std::span<const std::filesystem::path> load_with, std::span<const std::filesystem::path> load_rest,
                   NexRoute route) {
    const bool nex = is_nex_file_name(load);
    if (nex) {
        Result<std::vector<uint8_t>> bytes = platform::read_bounded(load, platform::kMaxProgramFileBytes);
        if (!bytes) return Error(fmt::format("{}: {}", load.string(), bytes.error().root_cause().message()));
        const spectrum::NexHeader header = TRY(spectrum::parse_nex_header(*bytes));
        const bool card_present = machine.sd_card_info().first.has_value();
        const bool through_card =
            route == NexRoute::Nexload ||
            (route == NexRoute::Auto && card_present && (header.extra_files != 0 || header.file_handle_address != 0));
        // The .nexload of System/Next 1.4.1 (v16) says in its help that it loads format
        // V1.3, but the newest version it accepts is V1.2: a V1.3 file is refused with
        // "Update .nexload", which the machine shows only for a moment before the menu.
        if (through_card && route == NexRoute::Auto && v13_or_later(header))
            return Error(fmt::format("{}: the program needs the card (a file handle or extra files), but it is a "
                                     "V1.3 file, and the .nexload of System/Next 1.4.1 (v16) takes files up to V1.2 "
                                     "only (it stops with \"Update .nexload\"): pass --nex-route inject to load it "
                                     "into memory without its file, or --nex-route nexload if the card's .nexload "
                                     "is newer",
                                     load.string()));
        if (through_card && v13_or_later(header))
            logging::warn(kTarget, "--load: {} is a V1.3 file, which the .nexload of System/Next 1.4.1 (v16) "
                                   "refuses with \"Update .nexload\"",
                          load.string());
        if (through_card) return load_through_card(machine, load, load_with, load_rest, card_present);
    } else if (lower_extension(load) == "snx" && (!load_with.empty() || route == NexRoute::Nexload)) {
        // The system starts a .snx with its SPECTRUM command, in the folder of its files;
        // the card route runs dot commands only, so the files would be on a card no
        // program of this load opens.
        return Error(fmt::format("{}: a .snx opens its files from the folder NextZXOS starts it in, through its "
                                 "SPECTRUM command, which Korvale's card route cannot run: copy it and its files "
                                 "onto the card and start it from the Browser",
                                 load.string()));
    }
    if (!load_with.empty())
        logging::warn(kTarget, "--load-with ignored: {} is written into RAM, not loaded from the card",
                      load.string());
    TRY(machine.load_program_file(load));
    return load_then_files(machine, load_rest);
}

Status load_then_files(machines::Machine& machine, const ProgramLoad& load,
                       std::span<const std::filesystem::path> paths) {
    for (const std::filesystem::path& path : paths) {
        TRY_CTX(fmt::format("--load {}", path.string()), load(machine, path));
        logging::info(kTarget, "--load: then loaded {}", path.string());
    }
    return ok();
}

Status load_then_files(machines::Machine& machine, std::span<const std::filesystem::path> paths) {
    return load_then_files(
        machine, [](machines::Machine& m, const std::filesystem::path& p) { return m.load_program_file(p); }, paths);
}

void nexload_step(machines::Machine& machine, const NexLoadProbe& probe, NexLoadOutcome& last) {
    const NexLoadOutcome now = probe(machine);
    if (now.kind == 255) {
        last = now;
        return;
    }
    if (last.kind != 255 && last == now) return;
    switch (now.kind) {
        case 0:
            logging::error(kTarget, "--load: changing into {} returned esxDOS error {}", kNexLoadFolder, now.code);
            break;
        case 1:
            // No error: the program asked to go back to the system, or there was none to start.
            if (now.code == 0) logging::info(kTarget, "--load: nexload returned to NextZXOS without an error");
            else logging::error(kTarget, "--load: nexload returned esxDOS error {}", now.code);
            break;
        default: logging::error(kTarget, "--load: nexload stopped with ERR_NR {}", now.code); break;
    }
    last = now;
}

}  // namespace korvale::frontend
