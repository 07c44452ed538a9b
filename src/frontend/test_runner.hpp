// The test runner: the machine-code tests of a test description file run against the
// image they were linked against, each on a freshly built Next, with one line per test
// and a summary on standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "frontend/args.hpp"
#include "frontend/script_host.hpp"
#include "frontend/test_file.hpp"

namespace korvale::machines::spectrum_next {
class SpectrumNext;
}

namespace korvale::frontend {

// What one test that could be run found.
struct TestReport {
    std::vector<std::string> failures;  // in the order found; empty when it passed
    uint64_t t_states = 0;              // counted, or the limit when it did not halt
};

// The card images a test machine gets: only those named on the command line.
struct SdCardSet {
    std::optional<std::filesystem::path> sd0;
    std::optional<std::filesystem::path> sd1;
    bool read_only = true;
};

// The cards of a test run. They are always opened through the copy-on-write overlay,
// --sd-ro or not: a test must not be able to change the user's card image.
SdCardSet test_cards(const Args& args);

// Slot 0, then slot 1; the first failure is "SD card {path}: …" and ends the attaching.
Status attach_sd_cards(machines::spectrum_next::SpectrumNext& machine, const SdCardSet& cards);

// Sets the eight 8 KiB slots (slot 0 first), both the NextREG copy and the mapping in use.
void set_mmu_slots(machines::spectrum_next::SpectrumNext& machine, std::span<const uint8_t> slots);

// Runs one test on a prepared machine: `keep_mapping` when it was restored from the
// ready state, and the script host only when a --script was loaded.
Result<TestReport> run_test(machines::spectrum_next::SpectrumNext& machine, const TestCase& test, bool keep_mapping,
                            ScriptHost* script);

// The whole run mode: the result lines go to `out`, log lines to the log; the cached
// ready states live beside the configuration file. The exit status: 0 when every test
// passed, 1 when one failed or the run could not be made.
int run_test_suite(const Args& args, const std::optional<std::filesystem::path>& config_path, std::ostream& out);
// The same on standard output.
int run_test_suite(const Args& args, const std::optional<std::filesystem::path>& config_path);

}  // namespace korvale::frontend
