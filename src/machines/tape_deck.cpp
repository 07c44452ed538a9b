/*
 * Holds the tape in two forms at once: a queue of blocks for the ROM trap and a player that
 * renders the same tape into timed edges. A TAP starts stopped in trap mode with both forms, a TZX
 * starts playing with edges alone. While edges run, the tape's position is counted from origin, so
 * each start or jump sets origin back from the present by the time already played. running_ keeps
 * the last answer of edges_running() and is renewed whenever the mode or the transport changes. At
 * the start of a frame the due edges go to the beeper; at its end the loader's polling decides
 * whether the tape plays by itself, and the queue is brought level with the position.
 */
#include "machines/tape_deck.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "spectrum/tzx.hpp"

namespace korvale::machines {

namespace {

constexpr std::string_view kTarget = "machines::tape";

// A name that is not valid UTF-8 gives none, and player_progress then reports no progress for that
// tape.
std::optional<std::string> utf8_file_name(const std::filesystem::path& file) {
    std::string n = file.filename().string();
    if (!text::is_valid_utf8(n)) return std::nullopt;
    return n;
}

}  // namespace

std::string file_extension_lower(const std::filesystem::path& path) {
    const std::string file = path.filename().string();
    if (file == "..") return {};
    const size_t dot = file.rfind('.');
    // A leading dot marks a hidden file and not an extension: ".tap" gives nothing, "GAME.TAP"
    // gives "tap".
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = file.substr(dot + 1);
    if (!text::is_valid_utf8(extension)) return {};
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension;
}

bool rom_loader_running(const Machine& m) {
    const uint16_t pc = m.pc();
    // The cheap test of the program counter comes first. The bytes are compared as well because
    // other memory may be paged in at these addresses.
    if (pc < kLdBytesAddress || pc >= kRomLoaderEnd) return false;
    const std::vector<uint8_t> head = m.read_memory(kLdBytesAddress, uint16_t(kLdBytesSignature.size()));
    return std::equal(head.begin(), head.end(), kLdBytesSignature.begin(), kLdBytesSignature.end());
}

Status TapeDeck::insert(const std::filesystem::path& file, uint64_t clock, bool is_48k, uint64_t now) {
    const std::string extension = file_extension_lower(file);
    const std::vector<uint8_t> bytes = TRY(platform::read_bounded(file, platform::kMaxTapeFileBytes));
    name = utf8_file_name(file);
    path = file;
    if (extension == "tap") {
        std::vector<spectrum::TapBlock> tap = TRY(spectrum::parse_tap(bytes));
        spectrum::TapePlayer fresh;
        TRY(spectrum::load_tape_blocks(fresh, tap, clock));
        player = std::move(fresh);
        // The blocks are moved out only now, after the rendering has read them.
        blocks.assign(std::make_move_iterator(tap.begin()), std::make_move_iterator(tap.end()));
        mode = TapeMode::Trap;
        playing = false;
        auto_playing = false;
        origin = now;
        running_ = false;
        // Stands for no block, so that block 0 is still logged when it plays.
        logged_block_ = UINT64_MAX;
        return ok();
    }
    if (extension == "tzx") {
        const std::vector<spectrum::TzxBlock> tzx = TRY(spectrum::parse_tzx(bytes));
        // Rendered aside so that a tape that fails to render leaves the old one whole.
        spectrum::TapePlayer fresh;
        TRY(spectrum::render_edges(fresh, tzx, clock, is_48k));
        player = std::move(fresh);
        blocks.clear();
        mode = TapeMode::Edge;
        playing = true;
        auto_playing = false;
        origin = now;
        running_ = true;
        logged_block_ = UINT64_MAX;
        return ok();
    }
    return Error(fmt::format("unsupported tape format: .{}", extension));
}

Status append_tap(std::deque<spectrum::TapBlock>& blocks, const std::filesystem::path& file) {
    auto bytes = platform::read_bounded(file, platform::kMaxTapeFileBytes);
    if (!bytes) return std::move(bytes).error().context(fmt::format("failed to read TAP: {}", file.string()));
    // The whole file is parsed before the queue is touched, so a malformed one adds nothing.
    std::vector<spectrum::TapBlock> tap = TRY(spectrum::parse_tap(*bytes));
    for (spectrum::TapBlock& b : tap) blocks.push_back(std::move(b));
    return ok();
}

Status TapeDeck::rewind(uint64_t clock, bool is_48k, uint64_t now) {
    if (!path) return ok();
    // A copy, because insert assigns to path and a reference into it would alias the value being
    // replaced.
    const std::filesystem::path file = *path;
    TRY(insert(file, clock, is_48k, now));
    // Inserting a TZX starts it, so the stop has to come after the insertion.
    playing = false;
    running_ = edges_running();
    return ok();
}

void TapeDeck::eject() {
    blocks.clear();
    player = spectrum::TapePlayer{};
    name.reset();
    path.reset();
    mode = TapeMode::Trap;
    playing = false;
    auto_playing = false;
    running_ = false;
}

void TapeDeck::set_playing(bool on, uint64_t now) {
    const bool was = edges_running();
    playing = on;
    // Only a change from stopped to running moves the origin. With now at 1,000,000 and 300,000
    // already played it becomes 700,000; the minimum keeps the unsigned difference from wrapping
    // when the tape is further on than the machine's clock.
    if (!was && edges_running()) origin = now - std::min(now, player.tape_time);
    running_ = edges_running();
}

void TapeDeck::set_mode(TapeMode m, uint64_t now) {
    const bool was = edges_running();
    mode = m;
    if (!was && edges_running()) origin = now - std::min(now, player.tape_time);
    running_ = edges_running();
}

std::optional<TapeProgress> player_progress(const spectrum::TapePlayer& player, const std::optional<std::string>& name) {
    if (!name || player.edge_count == 0) return std::nullopt;
    TapeProgress p;
    p.name = *name;
    const uint64_t rendered = player.cursor.rendered, waiting = player.edges.size();
    // With 60,000 edges rendered, 10,000 waiting and 100,000 on the whole tape, 50,000 are played
    // and the fraction is 0.5.
    const uint64_t played = rendered > waiting ? rendered - waiting : 0;
    p.fraction_played = float(played) / float(player.edge_count);
    if (player.clock != 0 && player.end_time != 0) {
        const uint64_t reached = std::max(player.last_edge_time, player.tape_time);
        const uint64_t remaining = player.end_time > reached ? player.end_time - reached : 0;
        p.seconds_left = float(remaining) / float(player.clock);
    }
    return p;
}

std::optional<TapeProgress> TapeDeck::progress() const {
    std::optional<TapeProgress> p = player_progress(player, name);
    // A tape played to its end has stopped, whatever the transport says.
    if (p) p->playing = edges_running() && player.has_signal_ahead();
    return p;
}

std::optional<spectrum::TapeBlockSpan> TapeDeck::next_standard_block(uint64_t now) {
    const uint64_t at = position(now);
    // The spans reach as far as the rendering; a block past them is rendered first.
    for (int tries = 0; tries < 2; ++tries) {
        for (const spectrum::TapeBlockSpan& s : player.spans) {
            if (s.data < at) continue;
            // The search ends at the first block ahead, even if it is not a standard one: taking a
            // later block would skip part of the tape. Two bytes are the least, for the flag and
            // the checksum.
            const auto* b = std::get_if<spectrum::tzx::StandardData>(&player.source[s.source]);
            if (!b || b->data.size() < 2) return std::nullopt;
            return s;
        }
        if (player.cursor.done) return std::nullopt;
        player.render_ahead(player.spans.empty() ? at : player.spans.back().end);
    }
    return std::nullopt;
}

void TapeDeck::move_past(const spectrum::TapeBlockSpan& span, uint64_t now, size_t bytes) {
    // The maximum keeps the tape from going backwards when it is already past the span.
    player.advance(std::max(player.tape_time, span.end));
    // The tape has jumped with no machine time passing, so the origin must follow or the position
    // would fall back.
    if (running_) origin = now - std::min(now, player.tape_time);
    logging::info(kTarget, "tape: block {} ({} bytes) loaded through the ROM trap", span.source + 1, bytes);
    logged_block_ = span.source;
    sync_queue(now);
}

void TapeDeck::sync_queue(uint64_t now) {
    if (player.source.empty()) return;
    // As the trap sees the tape: a block whose pilot has passed can no longer be read.
    const uint64_t at = position(now);
    // Past every rendered block's pilot: nothing is left unless more is still to render.
    size_t left = player.cursor.done ? 0 : blocks.size();
    for (const spectrum::TapeBlockSpan& s : player.spans)
        if (s.data >= at) {
            // The queue is matched to the tape from its end: with 5 source blocks and number 2 the
            // next one readable, 3 may stay and the front ones go.
            left = player.source.size() - size_t(s.source);
            break;
        }
    while (blocks.size() > left) blocks.pop_front();
}

void TapeDeck::end_frame(uint64_t now, uint32_t ear_reads, bool interrupts_on) {
    const bool loader = ear_reads >= kLoaderReadsPerFrame && !interrupts_on;
    loader_polling_ = loader;
    if (mode == TapeMode::Trap) {
        // A tape the user has started is left alone, and one with no signal ahead is not started.
        if (loader && !auto_playing && !playing && player.has_signal_ahead()) {
            auto_playing = true;
            origin = now - std::min(now, player.tape_time);
            running_ = true;
            logging::info(kTarget, "tape: a loader the ROM trap cannot serve polls the tape; playing it at full speed");
        } else if (auto_playing && !(loader && player.has_signal_ahead())) {
            auto_playing = false;
            running_ = edges_running();
            logging::info(kTarget, "tape: the loader stopped polling; the tape stops and the machine runs at its chosen speed");
        }
    } else {
        auto_playing = false;
    }
    sync_queue(now);
    if (!running_ || player.spans.empty()) return;
    const spectrum::TapeBlockSpan& s = player.spans.front();
    // A block is announced once, and not before the tape has reached its start.
    if (s.source == logged_block_ || tape_time_at(now) < s.start) return;
    logged_block_ = s.source;
    logging::info(kTarget, "tape: block {} plays {}", s.source + 1,
                  accelerated() ? "as edges at full speed (accelerated)" : "as edges in real time");
}

void TapeDeck::begin_frame(spectrum::Beeper* beeper, uint32_t frame_t_states) {
    running_ = edges_running();
    if (!running_ || !beeper) return;
    const uint64_t now = tape_time_at(elapsed_t_states);
    // Must come before the loop, which sees only edges already rendered.
    player.render_ahead(now + frame_t_states);
    for (const spectrum::TapeEdge& e : player.edges) {
        // Stopping here relies on the queue being in time order. Edges before the frame are
        // skipped below, since their unsigned offset would wrap; one at now + 500 is set at
        // T-state 500.
        if (e.time >= now + frame_t_states) break;
        if (e.time < now) continue;
        beeper->set_tape_in(uint32_t(e.time - now), e.level);
    }
}

}  // namespace korvale::machines
