// Pictures through the gate, read back from the PNG header: the 48K's frame, the Next's
// page shown as the screen and its sprite sheet, the page bound, and write failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::debug_service::hdp {
namespace {

using machines::MachineKind;
using testing::HdpRig;
using test_support::TempFolder;

// Width and height from the IHDR chunk, which follows the 8-byte signature.
std::pair<uint32_t, uint32_t> png_size(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 24 || d[1] != 'P' || d[12] != 'I' || d[15] != 'R') return {0, 0};
    const auto be32 = [&](size_t at) { return uint32_t(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]; };
    return {be32(16), be32(20)};
}

TEST(HdpPictures, A48kScreenshotIsItsWholeFrame) {
    REQUIRE_REAL_48K(rig);
    TempFolder dir;
    const std::string a = (dir.path() / "a.png").string();
    EXPECT_EQ(rig.line("shot " + a), HdpReply::ok("saved screenshot (352x296) to " + a));
    EXPECT_EQ(png_size(a), std::pair(352u, 296u));
    // A layer list means nothing to a classic model; a quoted path may hold spaces.
    const std::filesystem::path spaced = dir.path() / "my shot.png";
    EXPECT_EQ(rig.line("screenshot \"" + spaced.string() + "\" ula,,sprites").text,
              "saved screenshot (352x296) to " + spaced.string());
    EXPECT_EQ(png_size(spaced), std::pair(352u, 296u));
    EXPECT_EQ(rig.line("bankshot 10 " + a).text, "saved bank 10 as screen (352x296) to " + a);
    EXPECT_EQ(rig.line("sprram " + a), HdpReply::unsupported("error: sprite SRAM only on the Next"));
}

TEST(HdpPictures, NextPagePicturesAndTheSpriteSheet) {
    HdpRig rig;
    rig.machine.model = MachineKind::SpectrumNext;
    rig.machine.access.physical.assign(1024 * 1024, 0);  // 128 pages
    TempFolder dir;
    const std::string b = (dir.path() / "b.png").string();
    EXPECT_EQ(rig.line("bankshot 10 " + b), HdpReply::ok("saved bank 10 as screen (640x256) to " + b));
    EXPECT_EQ(png_size(b), std::pair(640u, 256u));
    EXPECT_EQ(rig.line("bankshot $A " + b).text, "saved bank 10 as screen (640x256) to " + b);
    EXPECT_EQ(rig.machine.next_views.shown_page, 10);
    EXPECT_EQ(rig.line("sprram " + b), HdpReply::ok("saved sprite SRAM (272x272) to " + b));
    EXPECT_EQ(png_size(b), std::pair(272u, 272u));

    // A page past the RAM never reaches the renderer.
    rig.machine.next_views.shown_page.reset();
    EXPECT_EQ(rig.line("bankshot 128 " + b),
              HdpReply::failed("error: page 128 is past the end of this machine's RAM (128 pages)"));
    EXPECT_EQ(rig.line("bankshot 4294967295 " + b).outcome, HdpOutcome::Failed);
    EXPECT_FALSE(rig.machine.next_views.shown_page);
    EXPECT_EQ(rig.line("bankshot 127 " + b).outcome, HdpOutcome::Ok);

    for (const char* line : {"bankshot 10", "bankshot x b.png", "bankshot"})
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: bankshot <page> <path.png>")) << line;
    EXPECT_EQ(rig.line("sprram"), HdpReply::usage("usage: sprram <path.png>"));
    EXPECT_EQ(rig.line("shot"), HdpReply::usage("usage: screenshot <path.png> [ula,sprites,…]"));
}

TEST(HdpPictures, AFailedWriteNamesThePath) {
    HdpRig rig;
    rig.machine.model = MachineKind::SpectrumNext;
    TempFolder dir;
    const std::string bad = (dir.path() / "no-such-folder" / "s.png").string();
    EXPECT_EQ(rig.line("sprram " + bad), HdpReply::failed("error: creating screenshot file " + bad));
    EXPECT_EQ(rig.line("bankshot 5 " + bad), HdpReply::failed("error: creating screenshot file " + bad));
}

}  // namespace
}  // namespace korvale::debug_service::hdp
