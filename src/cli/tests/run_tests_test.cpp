// `korvale --run-tests` as a user runs it: a flat image and a test file with the digest
// that b3sum gives, the result lines on standard output and the exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/tests/helpers.hpp"

namespace korvale::cli {
namespace {

using testing::RunResult;
using testing::TempFolder;

// b3sum's digest of the file, or empty when it cannot be run.
std::string b3sum(const std::filesystem::path& file) {
    // The single quotes keep a path with spaces as one shell word, and --no-names leaves the
    // digest as the only text to read.
    const std::string command = "b3sum --no-names '" + file.string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    char buf[128] = {};
    // One read is enough: the digest and its newline take 65 bytes, well under the 127 asked for.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    std::string digest(buf, n);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == ' ')) digest.pop_back();
    // popen succeeds even when b3sum is not installed, since it only has to start a shell; the
    // output is then empty, and this length check turns it into the empty result. A BLAKE3 digest
    // of 32 bytes is 64 hex digits.
    return digest.size() == 64 ? digest : std::string();
}

// A test at $8000 whose body is the image's own code (LD A,5; HALT), asserting A.
std::string test_file(const std::string& digest, int expect_a, std::string_view body = "PgV2") {
    // The image path is relative to the test file's folder: from T/t.json, ../img.bin is the
    // img.bin at the top of the temporary folder.
    return "{\"image\": {\"file\": \"../img.bin\", \"blake3\": \"" + digest +
           "\"}, \"tests\": [{\"name\": \"a_is_5\", \"file\": \"src/t.s\", \"line\": 4, \"address\": 32768, "
           "\"body\": \"" + std::string(body) +
           "\", \"state\": {\"sp\": 65280, \"slots\": [255, 255, 10, 11, 4, 5, 0, 1], \"interrupts\": false}, "
           "\"commands\": [{\"assert_reg\": {\"register\": \"a\", \"value\": " + std::to_string(expect_a) +
           "}}], \"cycle_limit\": 1000}]}";
}

RunResult run_tests(const TempFolder& tmp) {
    // The origin 32768 equals the "address" in test_file, so the test's address is the image's
    // first byte.
    return testing::run_program({"--config", (tmp / "config.json").string(), "--run-tests",
                                 (tmp / "T/t.json").string(), "--image-org", "32768"},
                                tmp, {"HOME=" + tmp.folder("home").string()});
}

TEST(TestRunnerProgram, RunsATestFileAndExitsWithItsResult) {
    TempFolder tmp("run-tests");
    const auto image = tmp.bytes("img.bin", {0x3E, 0x05, 0x76});
    const std::string digest = b3sum(image);
    if (digest.empty()) GTEST_SKIP() << "b3sum could not be run, and it is the reference for the image digest";

    tmp.file("T/t.json", test_file(digest, 5));
    RunResult r = run_tests(tmp);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "test a_is_5 ... ok\ntest result: 1 passed, 0 failed\n");

    // Only the expected value changes, so A still ends as 5 and the assertion fails. The
    // "src/t.s:4" in the output comes from the "file" and "line" fields.
    tmp.file("T/t.json", test_file(digest, 6));
    r = run_tests(tmp);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "test a_is_5 ... FAILED\nError [E1091]: assert_reg A: expected 6, got 5\nsrc/t.s:4\n"
              "test result: 0 passed, 1 failed\nError [E1138]: 1 test failed\n");

    // The jump to itself never reaches a HALT, so the run ends at the cycle_limit of 1000, and
    // that is reported instead of the assertion on A.
    tmp.file("T/t.json", test_file(digest, 5, "GP4="));  // JR $
    r = run_tests(tmp);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "test a_is_5 ... FAILED\nError [E1104]: test `a_is_5` did not halt within 1000 T-states\nsrc/t.s:4\n"
              "test result: 0 passed, 1 failed\nError [E1138]: 1 test failed\n");

    // 64 hex digits make a well-formed digest, so the run fails on the mismatch and not on the
    // digest's form.
    const std::string wrong(64, 'a');
    tmp.file("T/t.json", test_file(wrong, 5));
    r = run_tests(tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The message keeps the joined path as it is, with "T/.." unresolved, so the expected text is
    // built the same way.
    EXPECT_NE(r.err.find((tmp / "T/../img.bin").string() +
                         " is not the image these tests were linked against: blake3 " + digest + ", expected " + wrong),
              std::string::npos)
        << r.err;
}

// The test runner is chosen before the capture: --screenshot is not looked at.
TEST(TestRunnerProgram, ComesBeforeTheCaptureAndFailsOnAnUnreadableFile) {
    TempFolder tmp("run-tests");
    // The temporary folder itself is given as the test file, which exists but cannot be read as
    // one.
    const RunResult r = testing::run_program({"--config", (tmp / "config.json").string(), "--run-tests",
                                              tmp.path().string(), "--screenshot", (tmp / "a.png").string()},
                                             tmp, {"HOME=" + tmp.folder("home").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("reading " + tmp.path().string() + ": Is a directory"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "a.png"));
}

}  // namespace
}  // namespace korvale::cli
