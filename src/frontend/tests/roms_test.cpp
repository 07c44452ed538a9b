#include "frontend/roms.hpp"

#include <gtest/gtest.h>

#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::ScopedEnv;
using test_support::TempFolder;
using Names = std::vector<std::string>;

TEST(RomSets, MissingRomsInTableOrder) {
    const ScopedEnv no_system("KORVALE_SYSTEM_ROMS", "");
    TempFolder roms;
    roms.file("48.rom", "x");
    roms.file("plus3-0.rom", "x");
    roms.file("plus3-1.rom", "x");
    roms.file("plus3-3.rom", "x");
    roms.file("sd.img", "x");
    struct Case { MachineKind kind; std::filesystem::path dir; Names missing; };
    const Case cases[] = {
        {MachineKind::Spectrum16K, roms.path(), {}},
        {MachineKind::Spectrum48K, roms.path(), {}},
        {MachineKind::Spectrum128K, roms.path(), {"128-0.rom", "128-1.rom"}},
        {MachineKind::SpectrumPlus2A, roms.path(), {"plus3-2.rom"}},
        {MachineKind::SpectrumPlus3, roms.path(), {"plus3-2.rom"}},
        {MachineKind::SpectrumNext, roms.path(), {"tbblue_loader.rom"}},  // the SD image is no ROM
        {MachineKind::SpectrumPlus3, roms / "absent", {"plus3-0.rom", "plus3-1.rom", "plus3-2.rom", "plus3-3.rom"}},
        {MachineKind::Spectrum48K, roms / "absent", {"48.rom"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(missing_roms(c.kind, c.dir), c.missing) << static_cast<int>(c.kind) << " in " << c.dir;
}

TEST(RomSets, ExistenceFollowsLinksAndAcceptsFolders) {
    const ScopedEnv no_system("KORVALE_SYSTEM_ROMS", "");
    TempFolder roms;
    roms.folder("48.rom");
    roms.file("real-128-0", "x");
    std::filesystem::create_symlink(roms / "real-128-0", roms / "128-0.rom");
    std::filesystem::create_symlink(roms / "nowhere", roms / "128-1.rom");  // dangling: missing
    EXPECT_EQ(missing_roms(MachineKind::Spectrum48K, roms.path()), Names{});
    EXPECT_EQ(missing_roms(MachineKind::Spectrum128K, roms.path()), Names{"128-1.rom"});
}

// After the user's folder the system's is searched, file by file; a 48K with no 48.rom
// anywhere runs the free ROM, which stands in for no other ROM.
TEST(RomSets, TheSystemFolderFollowsTheUsersAndTheFreeRomStandsInForThe48k) {
    TempFolder tmp;
    const auto user = tmp.folder("user"), system = tmp.folder("system");
    const ScopedEnv env("KORVALE_SYSTEM_ROMS", system.c_str());
    tmp.file("user/128-0.rom", "x");
    tmp.file("system/128-0.rom", "x");
    tmp.file("system/128-1.rom", "x");
    EXPECT_EQ(missing_roms(MachineKind::Spectrum128K, user), Names{});
    EXPECT_EQ(rom_path(user, "128-0.rom"), user / "128-0.rom") << "the user's own comes first";
    EXPECT_EQ(rom_path(user, "128-1.rom"), system / "128-1.rom");
    EXPECT_EQ(rom_path(user, "plus3-0.rom"), user / "plus3-0.rom") << "in neither: named in the user's folder";

    EXPECT_EQ(missing_roms(MachineKind::Spectrum48K, user), Names{"48.rom"});
    EXPECT_FALSE(choose_rom_48(user));
    tmp.file("system/opense.rom", "x");
    EXPECT_EQ(missing_roms(MachineKind::Spectrum16K, user), Names{});
    const std::optional<Rom48Choice> free = choose_rom_48(user);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->path, system / "opense.rom");
    EXPECT_TRUE(free->free);
    EXPECT_EQ(missing_roms(MachineKind::SpectrumPlus3, user).size(), 4u);
    tmp.file("system/48.rom", "x");
    EXPECT_EQ(choose_rom_48(user)->path, system / "48.rom");
    EXPECT_FALSE(choose_rom_48(user)->free) << "the real ROM wins over the free one";
    {
        const ScopedEnv unset("KORVALE_SYSTEM_ROMS", nullptr);
        EXPECT_EQ(system_rom_dir(), std::filesystem::path("/usr/share/spectrum-roms"));
    }
}

TEST(DefaultFolders, RomFolderFollowsTheDocumentsFolder) {
    TempFolder home;
    ScopedEnv no_profile("USERPROFILE", nullptr);
    ScopedEnv set_home("HOME", home.path().c_str());
    EXPECT_EQ(default_roms_dir(), home / "Korvale");  // no Documents
    home.file("Documents", "not a folder");
    EXPECT_EQ(default_roms_dir(), home / "Korvale");
    std::filesystem::remove(home / "Documents");
    home.folder("Documents");
    EXPECT_EQ(default_roms_dir(), home / "Documents" / "Korvale");

    ScopedEnv profile("USERPROFILE", (home / "Documents").c_str());  // takes precedence over HOME
    EXPECT_EQ(default_roms_dir(), home / "Documents" / "Korvale");
}

TEST(DefaultFolders, FileBrowserStartsInTheConfiguredFolderElseHome) {
    TempFolder home;
    ScopedEnv no_profile("USERPROFILE", nullptr);
    ScopedEnv set_home("HOME", home.path().c_str());
    EXPECT_EQ(dialog_start_dir_for(std::filesystem::path("/roms/here")), "/roms/here");
    EXPECT_EQ(dialog_start_dir_for(std::nullopt), home.path());
}

}  // namespace
}  // namespace korvale::frontend
