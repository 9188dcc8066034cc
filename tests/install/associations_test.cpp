// Associations: the player becomes the desktop's default for a type and the
// previous default comes back, exactly, when it lets go.
#include <gtest/gtest.h>

#include "common/require.h"
#include "install/associations.h"
#include "install/extensions.h"
#include "install/install_fixture.h"
#include "platform/shell.h"

namespace morvent::install {
namespace {

using registry::Root;
using test::RegString;

const ExtensionInfo& Ext(const char* name) {
    return *FindExtension(name);
}
std::string FileExts(const char* ext) {
    return std::string(kFileExtsKey) + "\\." + ext;
}

class Associations : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            MORVENT_REQUIRE(test::HaveTool("xdg-mime"), "xdg-mime (xdg-utils)");
        } else {
            // No xdg-mime: the list is written directly.
            std::filesystem::create_directories(desktop.path("nobin"));
            path.emplace("PATH", desktop.path("nobin").string());
        }
    }
    static void SetClass(const char* ext, const std::string& cls) {
        auto k = registry::CreateKey(Root::kClassesRoot, std::string(".") + ext);
        ASSERT_TRUE(k.ok());
        ASSERT_TRUE(registry::SetString(*k, "", cls).ok());
    }

    test::PrivateDesktop desktop;
    std::optional<test::ScopedEnv> path;
};

TEST_P(Associations, ReleaseBringsBackWhatWasThere) {
    struct Case {
        const char* ext;
        const char* previousDefault;  // in mimeapps.list, "" for none
        const char* previousClass;    // of HKCR\.EXT, "" for none
    } cases[] = {
        {"AVI", "", ""},
        {"WMV", "other.desktop;", "WMVFile"},
        {"MKV", "vlc.desktop;mpv.desktop;", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const ExtensionInfo& ext = Ext(c.ext);
        if (*c.previousDefault) {
            ASSERT_TRUE(shell::WriteUserMimeDefault(ext.mime, c.previousDefault));
        }
        if (*c.previousClass) {
            SetClass(c.ext, c.previousClass);
        }
        EXPECT_FALSE(IsAssociated(ext));

        ASSERT_TRUE(Associate(ext).ok());
        ASSERT_TRUE(Associate(ext).ok());  // twice: the backups stay the first ones
        EXPECT_TRUE(IsAssociated(ext));
        EXPECT_TRUE(NamesPlayerValue(shell::UserMimeDefault(ext.mime)));
        EXPECT_EQ(RegString(Root::kClassesRoot, std::string(".") + c.ext, ""),
                  std::string(kClassPrefix) + c.ext);

        ASSERT_TRUE(Release(ext).ok());
        EXPECT_FALSE(IsAssociated(ext));
        EXPECT_EQ(shell::UserMimeDefault(ext.mime), c.previousDefault);
        // No backup leaves an empty class name rather than none.
        EXPECT_EQ(RegString(Root::kClassesRoot, std::string(".") + c.ext, ""), c.previousClass);
        EXPECT_FALSE(RegString(Root::kClassesRoot, std::string(".") + c.ext, kClassBackup));
        EXPECT_FALSE(RegString(Root::kCurrentUser, FileExts(c.ext), kApplicationBackup));
    }
}

// AVI and DIVX share a type: it stays the player's until both are released,
// and the previous default comes back whichever goes last.
TEST_P(Associations, ExtensionsOfOneTypeShareItsBackup) {
    for (bool aviFirst : {true, false}) {
        SCOPED_TRACE(aviFirst);
        ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-msvideo", "other.desktop;"));
        ASSERT_TRUE(Associate(Ext("AVI")).ok());
        ASSERT_TRUE(Associate(Ext("DIVX")).ok());
        ASSERT_TRUE(Release(Ext(aviFirst ? "AVI" : "DIVX")).ok());
        EXPECT_TRUE(NamesPlayerValue(shell::UserMimeDefault("video/x-msvideo")));
        ASSERT_TRUE(Release(Ext(aviFirst ? "DIVX" : "AVI")).ok());
        EXPECT_EQ(shell::UserMimeDefault("video/x-msvideo"), "other.desktop;");
    }
}

// What another program or the user chose is theirs: releasing leaves it and
// only clears the player's stale backups.
TEST_P(Associations, ReleaseLeavesOtherProgramsChoices) {
    SetClass("VOB", "VLC.vob");
    auto cls = registry::CreateKey(Root::kClassesRoot, ".VOB");
    registry::SetString(*cls, kClassBackup, "stale");
    auto exp = registry::CreateKey(Root::kCurrentUser, FileExts("VOB"));
    registry::SetString(*exp, kApplicationValue, "vlc.desktop");
    registry::SetString(*exp, kApplicationBackup, "stale.desktop");
    ASSERT_TRUE(shell::WriteUserMimeDefault("video/mpeg", "vlc.desktop;"));
    ASSERT_TRUE(Release(Ext("VOB")).ok());
    EXPECT_EQ(RegString(Root::kClassesRoot, ".VOB", ""), "VLC.vob");
    EXPECT_EQ(RegString(Root::kCurrentUser, FileExts("VOB"), kApplicationValue), "vlc.desktop");
    EXPECT_FALSE(RegString(Root::kClassesRoot, ".VOB", kClassBackup));
    EXPECT_FALSE(RegString(Root::kCurrentUser, FileExts("VOB"), kApplicationBackup));
    EXPECT_EQ(shell::UserMimeDefault("video/mpeg"), "vlc.desktop;");

    // Associated, then the user picked another default: releasing keeps it.
    ASSERT_TRUE(Associate(Ext("OGM")).ok());
    ASSERT_TRUE(shell::WriteUserMimeDefault("video/x-ogm+ogg", "mine.desktop;"));
    ASSERT_TRUE(Release(Ext("OGM")).ok());
    EXPECT_EQ(shell::UserMimeDefault("video/x-ogm+ogg"), "mine.desktop;");
}

INSTANTIATE_TEST_SUITE_P(Desktop, Associations, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "XdgMime" : "OwnList"; });

}  // namespace
}  // namespace morvent::install
