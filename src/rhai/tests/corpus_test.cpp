/*
 * Runs each chapter's script from the corpus directory on a fresh engine and compares the printed
 * lines with the expected ones stored beside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rhai/engine.hpp"
#include "rhai/tests/script_rig.hpp"

namespace korvale::rhai {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line break at the end of the text adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Small scripts made of the Book's examples, one per chapter of the library, each
// with the lines it prints (corpus/<name>.rhai and corpus/<name>.out).
TEST(RhaiCorpus, BookExamplesPrintWhatTheBookSays) {
    const char* const chapters[] = {
        "strings", "numbers", "conversions", "bit_fields", "arrays", "object_maps", "ranges", "values_and_types", "modules",
    };
    const std::filesystem::path dir = std::filesystem::path(KORVALE_SOURCE_DIR) / "src/rhai/tests/corpus";
    for (const char* name : chapters) {
        SCOPED_TRACE(name);
        const auto script = dir / (std::string(name) + ".rhai");
        const std::string source = read_text(script);
        // Stops on a missing script, which would otherwise run as an empty one.
        ASSERT_FALSE(source.empty()) << script;
        // A new engine per chapter keeps settings and registrations from carrying over.
        Engine engine;
        const Outcome o = run_script(source, engine, script.string());
        EXPECT_FALSE(o.error) << o.error->to_string();
        EXPECT_EQ(o.printed, lines_of(read_text(dir / (std::string(name) + ".out"))));
    }
}

}  // namespace
}  // namespace korvale::rhai
