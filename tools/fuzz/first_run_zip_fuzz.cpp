// Unpacking an archive held in memory, as the first-run download does: any bytes give
// files or an error, and only the required names ever appear, inside the folder.
// fuzz-deps: korvale::frontend
#include <cstdint>
#include <filesystem>
#include <span>

#include "frontend/onboarding.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvale::frontend;
    namespace fs = std::filesystem;
    korvale::fuzz::quiet_logging();
    const fs::path parent = korvale::fuzz::scratch_folder() / "first-run";
    const fs::path into = parent / "into";
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directories(into);
    // Small caps, so that a bomb costs the fuzzer nothing.
    const ExtractLimits limits{1u << 16, 1u << 18};
    (void)extract_required_from_memory(std::span(data, size), "ROM pack", into, kRomPackNames, limits, {});
    for (const auto& e : fs::directory_iterator(parent))
        korvale::fuzz::require(e.path() == into, "an entry landed outside the folder");
    for (const auto& e : fs::directory_iterator(into)) {
        const std::string name = e.path().filename().string();
        bool known = false;
        for (std::string_view n : kRomPackNames) known = known || name == n;
        korvale::fuzz::require(known, "an entry that is not a required name landed");
        korvale::fuzz::require(e.is_regular_file(), "something other than a file landed");
    }
    return 0;
}
