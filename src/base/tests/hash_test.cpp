/*
 * Compares BLAKE3 and CRC-32C results with fixed expected values. The BLAKE3 test builds a
 * repeatable byte pattern for each size, hashes it and checks the hex digest, then asks the b3sum
 * tool for a second opinion where it is installed.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvale::base {
namespace {

// The period of 251 does not divide 1024, so neighbouring chunks differ: byte 1024 is 1024 % 251 =
// 20, not 0. A hash that mixed up the order of chunks would therefore show.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
    return v;
}

// b3sum's digest of the bytes, or empty when b3sum is not installed.
std::string b3sum(const std::vector<uint8_t>& bytes) {
    if (std::system("command -v b3sum >/dev/null 2>&1") != 0) return {};
    const auto path = std::filesystem::temp_directory_path() / ("korvale_b3_" + std::to_string(::getpid()));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // b3sum opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    std::string out;
    if (FILE* p = ::popen(("b3sum --no-names " + path.string()).c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    std::filesystem::remove(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Sizes around the chunk (1024 bytes) and tree boundaries; bytes are i mod 251.
TEST(Blake3, MatchesReferenceDigestsAcrossChunkBoundaries) {
    const struct {
        size_t size;
        std::string_view digest;
    } cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {65536, "68d647e619a930e7b1082f74f334b0c65a315725569bdc123f0ee11881717bfe"},
        {1u << 20, "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343"},
    };
    for (const auto& c : cases) {
        const auto bytes = pattern(c.size);
        const std::string got = blake3_hex(bytes);
        EXPECT_EQ(got, c.digest) << c.size << " bytes";
        // An empty answer skips only this second comparison; the fixed digest above has been
        // checked by then.
        if (const std::string tool = b3sum(bytes); !tool.empty()) {
            EXPECT_EQ(got, tool) << c.size << " bytes";
        }
    }
}

TEST(Crc32c, MatchesTheCastagnoliCheckValue) {
    const std::string_view check = "123456789";
    EXPECT_EQ(crc32c({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xE3069283u);
    // Empty input is valid and gives zero.
    EXPECT_EQ(crc32c({}), 0u);
    const std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);  // the iSCSI document's 32 zero bytes
}

}  // namespace
}  // namespace korvale::base
