/*
 * Runs decode_base64 over two tables: texts with the bytes they must give, and texts with the
 * exact error message they must give. The messages are compared word for word, so the symbol codes
 * and offsets in them are part of what is fixed here.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace korvale::base {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Base64, DecodesWholeAndPaddedGroups) {
    const struct {
        std::string_view text;
        Bytes bytes;
    } cases[] = {
        {"", {}},
        {"AA==", {0x00}},
        {"AAE=", {0x00, 0x01}},
        {"AAEC", {0x00, 0x01, 0x02}},
        {"AAECAw==", {0x00, 0x01, 0x02, 0x03}},
        {"+/8=", {0xFB, 0xFF}},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.bytes) << c.text;
    }
}

// The last two rows end in bits that belong to no byte. In "AAECAx==" the x stands for 49, binary
// 110001, and a group with two padding signs uses just its top two bits, so the low 0001 has to be
// zero. In "AAF=" the F is 5, binary 000101, and its low two bits are left over.
TEST(Base64, RefusesAnythingButCanonicalText) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"AAECAw", "Invalid padding"},
        {"AAECAw=", "Invalid padding"},
        {"AAECAw===", "Invalid symbol 61, offset 6."},
        {"AAEC====", "Invalid symbol 61, offset 4."},
        {"AAECAwQ==", "Invalid padding"},
        {"AAEC=A==", "Invalid symbol 61, offset 4."},
        {"AAE CAw==", "Invalid symbol 32, offset 3."},
        {"AAEC\nAw==", "Invalid symbol 10, offset 4."},
        {"AAEC-w==", "Invalid symbol 45, offset 4."},
        {"AAECA", "Invalid input length: 5"},
        {"A==", "Invalid input length: 1"},
        {"AAECAx==", "Invalid last symbol 120, offset 5, decoded value 49."},
        {"AAF=", "Invalid last symbol 70, offset 2, decoded value 5."},
    };
    for (const auto& c : cases) {
        auto r = decode_base64(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace korvale::base
