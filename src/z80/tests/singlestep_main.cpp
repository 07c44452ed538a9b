// Runs the public single-step JSON suite: every case on a flat 64 KiB bus with the ports
// of the case, comparing registers, memory, T-states and the order, values and T-state
// of every memory and port access, and the address bus in each T-state of every cycle.
// Usage: z80_singlestep [dir-or-file ...] [--quiet]
#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "z80/core.hpp"
#include "z80/recording_bus.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace korvale::z80;

namespace {

// One access the case expects. The kind is 'r' or 'w' for memory and 'i' or 'o' for ports, the
// same letters that the recorded access kinds convert to, and the comparison in run_case relies on
// that.
struct Expected {
    char kind;
    uint16_t address;
    uint8_t value;
    uint32_t at;  // T-state index of the entry that asserts the access
};

// Turns the per-T-state pin trace into the list of accesses. The data of a read shows
// on the entry after the one that asserts it.
std::vector<Expected> accesses_from_cycles(const json& cycles) {
    std::vector<Expected> out;
    for (size_t i = 0; i < cycles.size(); ++i) {
        const json& e = cycles[i];
        const std::string pins = e.at(2).get<std::string>();
        // The four positions tested below are read, write, memory request and I/O request, so a
        // shorter string cannot name an access.
        if (pins.size() < 4) continue;
        const bool rd = pins[0] == 'r', wr = pins[1] == 'w', mreq = pins[2] == 'm',
                   iorq = pins[3] == 'i';
        if (!rd && !wr) continue;
        Expected x{};
        x.address = e.at(0).get<uint16_t>();
        x.at = uint32_t(i);
        if (rd) {
            x.kind = mreq ? 'r' : 'i';
            // A read asserted at entry 5 takes its value from entry 6. If the trace ends there or
            // the entry is null, the value is 0. A write has its data in its own entry.
            const json* d = i + 1 < cycles.size() ? &cycles[i + 1].at(1) : nullptr;
            x.value = d && !d->is_null() ? d->get<uint8_t>() : 0;
        } else {
            x.kind = mreq ? 'w' : 'o';
            x.value = e.at(1).is_null() ? 0 : e.at(1).get<uint8_t>();
        }
        // A read or write without either request line is no access. Without this test it would be
        // listed as a port access, since the kind above looks at the memory line alone.
        if (!mreq && !iorq) continue;
        out.push_back(x);
    }
    return out;
}

// Where the access pins appear inside a cycle of each kind.
uint32_t assert_offset(char kind) { return kind == 'i' || kind == 'o' ? 2 : 1; }

// Joins two byte fields into a register pair: 0x12 and 0xD7 give 0x12D7. A missing key throws,
// which main reports as a malformed case.
uint16_t pair(const json& j, const char* h, const char* l) {
    return uint16_t(j.at(h).get<unsigned>() << 8 | j.at(l).get<unsigned>());
}

// Failures go through differ, which clears ok and adds the text together, so a failed outcome has
// at least one line to print.
struct Outcome {
    bool ok = true;
    std::vector<std::string> diffs;
    template <class... A> void differ(fmt::format_string<A...> f, A&&... a) {
        ok = false;
        diffs.push_back(fmt::format(f, std::forward<A>(a)...));
    }
};

// Loads the initial state, runs exactly one step, then compares in order: registers, memory,
// T-states, address bus, accesses. Each case gets a fresh bus, whose clock therefore counts from
// the start of the case and can index the case's trace directly.
Outcome run_case(const json& c) {
    const json& in = c.at("initial");
    const json& fin = c.at("final");
    RecordingBus bus;
    for (const json& m : in.at("ram")) bus.memory[m.at(0).get<uint16_t>()] = m.at(1).get<uint8_t>();
    // Only port reads are queued, in the order the case lists them. Port writes are checked later,
    // through the access list.
    if (c.contains("ports"))
        for (const json& p : c.at("ports"))
            if (p.at(2).get<std::string>() == "r") bus.port_input.push_back(p.at(1).get<uint8_t>());

    Z80Exec x;
    x.pc = in.at("pc");
    x.sp = in.at("sp");
    x.af = pair(in, "a", "f");
    x.bc = pair(in, "b", "c");
    x.de = pair(in, "d", "e");
    x.hl = pair(in, "h", "l");
    // The alternate pairs come as whole words, unlike the main ones, which come as single bytes.
    x.af_alt = in.at("af_");
    x.bc_alt = in.at("bc_");
    x.de_alt = in.at("de_");
    x.hl_alt = in.at("hl_");
    x.ix = in.at("ix");
    x.iy = in.at("iy");
    x.wz = in.at("wz");
    x.i = in.at("i");
    x.r = in.at("r");
    x.im = in.at("im");
    x.iff1 = in.at("iff1").get<int>() != 0;
    x.iff2 = in.at("iff2").get<int>() != 0;
    // q and ei may be absent and then count as 0. Both carry over from the preceding instruction:
    // q feeds the undocumented flags of SCF and CCF, and ei says that an EI has just run.
    x.q = in.value("q", 0);
    if (in.value("ei", 0)) x.state |= exec_state::ei_shadow;

    Z80Core<RecordingBus> core(bus, x);
    const uint32_t t = core.step();
    // The cycle log is compared below, so the step's last cycle is closed first.
    core.close_cycle();
    const Z80Exec& s = core.s;

    Outcome o;
    // A name absent from the final state is skipped, so a case is held only to what it lists. The
    // width is the number of hex digits in the message.
    auto cmp = [&](const char* name, unsigned got, const json& want, int width) {
        if (!fin.contains(name)) return;
        const unsigned w = want.at(name).get<unsigned>();
        if (got != w) o.differ("{}: got {:0{}X}, want {:0{}X}", name, got, width, w, width);
    };
    cmp("pc", s.pc, fin, 4);
    cmp("sp", s.sp, fin, 4);
    cmp("a", s.af >> 8, fin, 2);
    cmp("f", s.af & 0xFF, fin, 2);
    cmp("b", s.bc >> 8, fin, 2);
    cmp("c", s.bc & 0xFF, fin, 2);
    cmp("d", s.de >> 8, fin, 2);
    cmp("e", s.de & 0xFF, fin, 2);
    cmp("h", s.hl >> 8, fin, 2);
    cmp("l", s.hl & 0xFF, fin, 2);
    cmp("i", s.i, fin, 2);
    cmp("r", s.r, fin, 2);
    cmp("wz", s.wz, fin, 4);
    cmp("ix", s.ix, fin, 4);
    cmp("iy", s.iy, fin, 4);
    cmp("af_", s.af_alt, fin, 4);
    cmp("bc_", s.bc_alt, fin, 4);
    cmp("de_", s.de_alt, fin, 4);
    cmp("hl_", s.hl_alt, fin, 4);
    cmp("im", s.im, fin, 1);
    cmp("iff1", s.iff1, fin, 1);
    cmp("iff2", s.iff2, fin, 1);
    // The shadow is one bit of the state word, so it is reduced to 0 or 1 to match the case's
    // form.
    cmp("ei", (s.state & exec_state::ei_shadow) ? 1 : 0, fin, 1);
    cmp("q", s.q, fin, 2);

    // Serves twice: for the bytes memory must hold at the end, and as the set of addresses the
    // step may write. If an address is listed twice, the last value counts.
    std::map<uint16_t, uint8_t> want_ram;
    for (const json& m : fin.at("ram")) want_ram[m.at(0).get<uint16_t>()] = m.at(1).get<uint8_t>();
    for (const auto& [a, v] : want_ram)
        if (bus.memory[a] != v) o.differ("ram[{:04X}]: got {:02X}, want {:02X}", a, bus.memory[a], v);
    // Bytes written where the case expects nothing.
    for (const RecordedAccess& w : bus.accesses)
        if (w.kind == RecordedAccess::Write && !want_ram.count(w.address))
            o.differ("unexpected write to {:04X}", w.address);

    const json& cycles = c.at("cycles");
    // The trace has one entry per T-state, so its size is the expected length. A difference does
    // not end the comparison, which is why the loops below guard their indexes.
    if (t != cycles.size()) o.differ("T-states: got {}, want {}", t, cycles.size());

    // The address bus in every T-state of every cycle (an opcode fetch: its first two,
    // before the refresh address), internal ones included.
    for (const RecordedCycle& rc : bus.cycles) {
        // A fetch starting at T0 is checked at T0 and T1. A memory read of 3 T-states starting at
        // T4 is checked at T4, T5 and T6.
        const uint32_t n = rc.kind == CycleKind::OpcodeFetch ? 2 : rc.base;
        bool bad = false;
        for (uint32_t i = 0; i < n && rc.start + i < cycles.size(); ++i) {
            const uint16_t want_address = cycles[rc.start + i].at(0).get<uint16_t>();
            if (want_address != rc.address) {
                o.differ("address bus at T{}: got {:04X} ({}), want {:04X}", rc.start + i, rc.address,
                         enum_name(rc.kind), want_address);
                // Only the first mismatch is reported, because one misplaced cycle would usually
                // make the later ones differ as well.
                bad = true;
                break;
            }
        }
        if (bad) break;
    }

    const std::vector<Expected> want = accesses_from_cycles(cycles);
    // The longer list sets the count, so a missing access and a surplus one both show up, with
    // "nothing" on the other side.
    const size_t n = std::max(want.size(), bus.accesses.size());
    for (size_t i = 0; i < n; ++i) {
        auto show_got = [&]() -> std::string {
            if (i >= bus.accesses.size()) return "nothing";
            const RecordedAccess& a = bus.accesses[i];
            return fmt::format("{} {:04X}={:02X} at T{}", char(a.kind), a.address, a.value,
                               a.cycle_start + assert_offset(char(a.kind)));
        };
        auto show_want = [&]() -> std::string {
            if (i >= want.size()) return "nothing";
            return fmt::format("{} {:04X}={:02X} at T{}", want[i].kind, want[i].address,
                               want[i].value, want[i].at);
        };
        // Both entries must exist before either is read.
        bool same = i < want.size() && i < bus.accesses.size();
        if (same) {
            const RecordedAccess& a = bus.accesses[i];
            // The recorder notes where a cycle starts, the trace where the pins go active. A
            // memory read starting at T10 must match an entry at T11, a port read starting there
            // one at T12.
            same = char(a.kind) == want[i].kind && a.address == want[i].address &&
                   a.value == want[i].value &&
                   a.cycle_start + assert_offset(char(a.kind)) == want[i].at;
        }
        if (!same) {
            o.differ("access {}: got {}, want {}", i, show_got(), show_want());
            // After a missing or extra access the rest would be paired wrongly, so the first
            // difference ends the list.
            break;
        }
    }
    return o;
}

}  // namespace

// Exit status is 0 when nothing failed, 1 when a case or file failed, and 2 for bad arguments or
// no input files.
int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quiet") quiet = true;
        else inputs.emplace_back(a);
    }
    if (inputs.empty()) {
        fmt::print(stderr, "usage: z80_singlestep <directory or file>... [--quiet]\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (const fs::path& p : inputs) {
        // With an error code, a path that cannot be examined counts as neither directory nor file
        // and gets the message below instead of an exception.
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            // A directory gives only its own .json entries, without descending further. A file
            // named directly is taken whatever its extension.
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.path().extension() == ".json") files.push_back(e.path());
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            fmt::print(stderr, "{}: not a file or directory\n", p.string());
            return 2;
        }
    }
    // Directory order is unspecified, so sorting keeps the output the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fmt::print(stderr, "no .json files found\n");
        return 2;
    }

    size_t passed = 0, failed = 0, shown = 0;
    // Caps the printed failures only. Every case still runs and counts.
    constexpr size_t kShowLimit = 500;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        // With exceptions off, bad JSON comes back as a discarded value, and so does a file that
        // could not be opened.
        json doc = json::parse(in, nullptr, false);
        if (doc.is_discarded() || !doc.is_array()) {
            fmt::print("{}: not a JSON array of cases\n", f.filename().string());
            // An unusable file counts as one failure, so the run cannot pass by skipping it.
            ++failed;
            continue;
        }
        for (const json& c : doc) {
            Outcome o;
            try {
                o = run_case(c);
            } catch (const json::exception& e) {
                // When run_case throws, the assignment never happens, so the outcome is still
                // fresh and holds just this message. The remaining cases go on.
                o.differ("malformed case: {}", e.what());
            }
            if (o.ok) {
                ++passed;
                continue;
            }
            ++failed;
            if (!quiet && shown < kShowLimit) {
                ++shown;
                fmt::print("FAIL {} [{}]\n", f.filename().string(), c.value("name", "?"));
                for (const std::string& d : o.diffs) fmt::print("    {}\n", d);
            }
        }
    }
    if (failed > shown && !quiet) fmt::print("({} more failing cases not shown)\n", failed - shown);
    fmt::print("{} passed, {} failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
