/*
 * Checks how symbol files are told apart by their content, and in which order they reach the two
 * loaders. The loaders here are lambdas that write each call into a shared list, so a case can
 * compare both the returned outcome and the exact sequence of calls.
 */
#include "debugger/symbol_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_folder.hpp"

namespace korvale::debugger {
namespace {

namespace fs = std::filesystem;

TEST(SymbolFiles, ToldApartByTheFirstLine) {
    EXPECT_TRUE(is_sld_text("|SLD.data.version|1\n"));
    EXPECT_TRUE(is_sld_text("|SLD.data.version|\r\nx"));
    // The first line is one character short of the marker, and the full marker on the second line
    // does not count.
    EXPECT_FALSE(is_sld_text("|SLD.data.versio\n|SLD.data.version|"));
    EXPECT_FALSE(is_sld_text("\xEF\xBB\xBF|SLD.data.version|1\n"));  // a byte-order mark makes it an export
    EXPECT_FALSE(is_sld_text("main\t8000\n"));
}

TEST(SymbolFiles, LoadsSldFilesTogetherThenEachExport) {
    const korvale::test_support::TempFolder scratch("symfiles");
    const fs::path& dir = scratch.path();
    std::ofstream(dir / "a.sld") << "|SLD.data.version|1\n";
    std::ofstream(dir / "b.sld") << "|SLD.data.version|1\n";
    std::ofstream(dir / "c.sym") << "x\t1\n";
    std::ofstream(dir / "d.sym") << "y\t2\n";
    std::vector<std::string> calls;
    // All the SLD files arrive in one call, so they make a single entry: "sld b.sld a.sld" also
    // shows that the given order is kept.
    auto slds = [&](const std::vector<fs::path>& ps) {
        std::string c = "sld";
        for (const auto& p : ps) c += " " + p.filename().string();
        calls.push_back(c);
        return ok();
    };
    // Failing on d.sym alone shows where loading stops: with d.sym before c.sym, no call for c.sym
    // is logged.
    auto exports = [&](const fs::path& p) {
        calls.push_back("export " + p.filename().string());
        return p.filename() == "d.sym" ? Status(Error("bad")) : ok();
    };
    struct Case { std::vector<const char*> files; const char* outcome; std::vector<std::string> calls; };
    // In the last case a.sld comes first and is readable, yet no loader is called, because the
    // missing file is found before loading begins.
    const Case cases[] = {
        {{"a.sld"}, "sld", {"sld a.sld"}},
        {{"b.sld", "a.sld"}, "2 slds", {"sld b.sld a.sld"}},
        {{"c.sym", "a.sld", "b.sld"}, "2 sld, 1 symbols", {"sld a.sld b.sld", "export c.sym"}},
        {{"c.sym"}, "symbols", {"export c.sym"}},
        {{"a.sld", "d.sym", "c.sym"}, "error: bad", {"sld a.sld", "export d.sym"}},
        {{"a.sld", "missing.sym"}, "error: failed to read ", {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        std::vector<fs::path> paths;
        for (const char* f : c.files) paths.push_back(dir / f);
        auto r = load_symbol_paths(paths, slds, exports);
        const std::string got = r ? *r : "error: " + r.error().to_string();
        // Only the start is compared, since the text after "failed to read " varies with the
        // folder.
        EXPECT_TRUE(got.starts_with(c.outcome)) << got;
        EXPECT_EQ(calls, c.calls) << c.outcome;
    }
}

}  // namespace
}  // namespace korvale::debugger
