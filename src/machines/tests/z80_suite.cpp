#include "machines/tests/z80_suite.hpp"

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"

namespace korvale::machines::testing {
namespace {

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int follow_z80_suite(Machine& m, const std::function<std::span<const uint8_t>()>& screen,
                     std::span<const uint8_t> font, long frame_limit, bool require_verdict) {
    // A test line is final once its status is printed; the screen is read every few
    // frames, well within the time one test takes.
    std::vector<std::string> results;
    std::set<std::string> seen;
    std::string summary;
    long frame = 0;
    for (; frame < frame_limit && summary.empty(); frame += 4) {
        for (int i = 0; i < 4; ++i) m.run_frame_hooked();
        const std::vector<std::string> rows = test_support::screen_text(screen(), font);
        // The ROM's printer stops at every full screen and asks; any key but N, SPACE
        // and BREAK goes on.
        if (!rows.empty() && rows.back() == "scroll?") type_chords(m, {{kEnter}}, 2, 2);
        for (const std::string& row : rows) {
            if (row.starts_with("Result:")) summary = row;
            // "Skipped" marks the tests for other makers' Z80s, which the suite leaves out
            // once it has found which one it runs on.
            const bool done =
                ends_with(row, "OK") || ends_with(row, "Skipped") || row.find("FAILED") != std::string::npos;
            // A test line starts with its three-digit number; a row read while the ROM
            // scrolls can hold cells that match no glyph.
            const bool numbered = row.size() > 4 && std::isdigit(uint8_t(row[0])) && std::isdigit(uint8_t(row[1])) &&
                                  std::isdigit(uint8_t(row[2])) && row[3] == ' ';
            if (done && numbered && row.find('?') == std::string::npos && seen.insert(row.substr(0, 3)).second)
                results.push_back(row);
        }
    }
    size_t failed = 0, skipped = 0;
    for (const std::string& r : results) {
        if (ends_with(r, "Skipped")) {
            ++skipped;
        } else if (!ends_with(r, "OK")) {
            std::printf("not OK: %s\n", r.c_str());
            ++failed;
        }
    }
    std::printf("%zu test lines, %zu OK, %zu not OK, %zu skipped, after %ld frames\n", results.size(),
                results.size() - failed - skipped, failed, skipped, frame);
    if (summary.empty()) {
        std::printf("the suite did not finish within %ld frames; the screen:\n%s\n", frame_limit,
                    test_support::screen_text_joined(screen(), font).c_str());
        return 1;
    }
    std::printf("%s\n", summary.c_str());
    // The suite's own verdict must agree: a line missed between two reads would show here.
    const bool suite_passed = !require_verdict || summary.find("all tests passed") != std::string::npos;
    return failed == 0 && !results.empty() && suite_passed ? 0 : 1;
}

}  // namespace korvale::machines::testing
