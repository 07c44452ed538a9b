#include "frontend/machine_switch.hpp"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/annotations.hpp"
#include "frontend/build_machine.hpp"
#include "frontend/roms.hpp"
#include "frontend/run_options.hpp"
#include "machines/debug_target.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";

// A card the old machine holds open: its image is locked and its writes may still be
// on their way, so the new machine could not open it while the old one has it.
struct HeldCard {
    uint8_t slot = 0;
    std::filesystem::path path;
    bool read_only = false;
};

bool is_image_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Ejects the old machine's cards, which flushes their writes and frees their images.
std::vector<HeldCard> release_cards(machines::Machine& m) {
    std::vector<HeldCard> held;
    if (!m.sd_card_host()) return held;
    const auto [slot0, slot1] = m.sd_card_info();
    const std::optional<machines::SdCardInfo> cards[2] = {slot0, slot1};
    for (uint8_t slot = 0; slot < 2; ++slot) {
        if (!cards[slot] || !is_image_file(cards[slot]->path)) continue;
        held.push_back(HeldCard{slot, cards[slot]->path, cards[slot]->read_only});
        m.eject_sd(slot);
    }
    return held;
}

// Puts the cards back into the machine that runs on after a failed switch.
void reattach_cards(machines::Machine& m, const std::vector<HeldCard>& cards) {
    for (const HeldCard& card : cards)
        if (Status r = m.attach_sd(card.slot, card.path, card.read_only); !r)
            logging::error(kTarget, "cannot put SD card {} back into slot {}: {}", card.path.string(), card.slot,
                           r.error().to_string());
}

}  // namespace

Board board_from_code(uint8_t code) {
    switch (code) {
        case 0: return Board{Board::Model::Ks1, false};
        case 1: return Board{Board::Model::Ks1, true};
        case 2: return Board{Board::Model::Ks2, false};
        default: return Board{Board::Model::Ks3, false};
    }
}

Board current_board(const FrameLoop& loop) {
    const uint8_t reported = loop.machine->next_machine_type();
    return reported == 255 ? loop.args.board : board_from_code(reported);
}

void apply_machine_switch(FrameLoop& loop, MachineKind kind, Board board) {
    const std::string_view id = machines::machine_id(kind);
    const std::string_view variant = machine_variant_name(kind);
    debugger::MachineSwitch& record = loop.debug_session.machine_switch;
    if (Result<uint64_t> begun = record.begin(id); !begun) {
        logging::error(kTarget, "cannot switch to {}: {}", variant, begun.error().message());
        return;
    }

    // The host output opens once the new machine stands (see below).
    MachineInputs inputs = machine_inputs(loop.args, /*audio=*/false);
    inputs.kind = kind;
    inputs.board = board;
    const std::vector<HeldCard> cards = release_cards(*loop.machine);
    Result<BuiltMachine> built = build_machine(inputs);
    if (!built) {
        logging::error(kTarget, "cannot switch to {}: {}", variant, built.error().message());
        record.fail(built.error().to_string());
        reattach_cards(*loop.machine, cards);
        return;
    }

    // Only one output device may be open at a time (SDL refuses a second), so the old
    // machine's output stops, and its dump is finished and put in place, before the new
    // one opens; a failed build never gets here, so the recording then stays whole.
    loop.audio_output.reset();
    loop.machine.reset();  // its flash, cards and UART endpoint go with it
    loop.machine = std::move(built->machine);
    machines::Machine& m = *loop.machine;
    loop.args.machine = kind;
    loop.args.board = board;
    const Status options = apply_run_options(m, loop.args, built->sample_rate);
    if (!options) logging::error(kTarget, "{}", options.error().to_string());
    if (loop.script_host->loaded()) {
        m.set_history_enabled(true);
        loop.script_host->rearm_breakpoints();
    }
    MachineInputs heard = inputs;
    heard.audio = true;
    loop.audio_output = open_machine_audio(m, heard, host_sample_rate(sdl_audio_host()));

    std::optional<std::string> controller = std::move(loop.debug_session.control.owner);
    debugger::MachineSwitch kept = record;
    if (options) kept.complete();
    else kept.fail(options.error().to_string());
    loop.debug_session = debugger::DebugSession{};
    loop.debug_session.control.owner = std::move(controller);
    loop.debug_session.machine_switch = std::move(kept);
    {
        // The run options loaded the symbol files again; their annotations belong to
        // the new session.
        machines::MachineDebugTarget target(m);
        debugger::sld_arm_annotations(target, loop.debug_session);
    }
    loop.machine_kind = kind;
    loop.menu_idle = MenuIdleState{};

    UiLock l = loop.ui.lock();
    l->machine_kind = kind;
    l->rom_note = built->free_rom ? std::string(kFreeRomNote) : std::string();
    l->input_mode = kind == MachineKind::SpectrumNext ? CursorMode::NextNav : CursorMode::Sinclair;
    l->paused = false;
}

}  // namespace korvale::frontend
