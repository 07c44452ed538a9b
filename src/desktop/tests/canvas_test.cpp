// The canvas's reading of a one-line text file: the computer's product name, which the
// overlay is given.
#include <gtest/gtest.h>

#include "desktop/canvas.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

using Path = std::filesystem::path;

TEST(ReadTrimmed, CutsWhiteSpaceAndFailsQuietlyWithoutAFile) {
    test_support::TempFolder tmp;
    const Path name = tmp.file("product_name", "  Board X1\n");
    EXPECT_EQ(read_trimmed(name), "Board X1");
    EXPECT_EQ(read_trimmed(tmp / "missing"), std::nullopt);
}

}  // namespace
}  // namespace korvale::desktop
