// Keys of the state folder: the installation key with the service's start arguments.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "platform/registry.h"
#include "project/main/service.h"

using platform::TRegistryKey;

namespace {

class InstallationKeyTest : public testing::Test {
protected:
    // Every registry key of a test lives under this test's own "state" folder; TearDown clears the
    // root so it does not outlive the folder.
    void SetUp() override { platform::SetRegistryRoot(folder_.File("state")); }
    void TearDown() override { platform::SetRegistryRoot(""); }

    TSqlTestFolder folder_;
};

} // namespace

TEST_F(InstallationKeyTest, StartArgumentsSurviveAsOneText)
{
    EXPECT_TRUE(LoadStartArguments().tokens.empty()) << "no key yet";
    // Any text, also with line ends, tabs and backslashes, comes back unchanged.
    const std::string text = "Rezezez --f /srv/a\\b\tc\nd -#2 ";
    // Split on spaces only, so the backslash, tab and line end stay inside the third token.
    StoreStartArguments(xtokens(text.c_str(), " "));
    const xtokens loaded = LoadStartArguments();
    EXPECT_EQ(text, loaded.text);
    // Four tokens: "Rezezez", "--f", the path with its tab and line end, and "-#2"; the trailing
    // space adds no empty token.
    EXPECT_EQ(4u, loaded.tokens.size());

    // The key lies under SOFTWARE/halvik/gwy/ and no temp file stays beside it.
    const std::string folder = folder_.File("state/SOFTWARE/halvik/gwy");
    size_t files = 0;
    // Each entry must end in ".key" and there must be exactly one, so a leftover temporary file
    // fails one of the two checks.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(".key", entry.path().extension()) << entry.path();
        ++files;
    }
    EXPECT_EQ(1u, files);

    // The folder itself stays but is emptied, and loading again yields no tokens.
    DeleteInstallationKey();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(LoadStartArguments().tokens.empty());
}

TEST_F(InstallationKeyTest, KeysAndSubkeys)
{
    TRegistryKey parent("SOFTWARE\\x");
    EXPECT_FALSE(parent.Open()) << "missing key";
    TRegistryKey child("SOFTWARE\\x\\child");
    // Creating the child is expected to work before its parent key exists.
    ASSERT_TRUE(child.Create());
    ASSERT_TRUE(child.SetValue("a", "1"));
    ASSERT_TRUE(parent.Create());
    ASSERT_TRUE(parent.SetValue("b", "2"));

    TRegistryKey reread("SOFTWARE\\x\\child");
    std::string value;
    ASSERT_TRUE(reread.Open());
    EXPECT_TRUE(reread.QueryValue("a", value));
    EXPECT_EQ("1", value);
    // Values belong to one key: the parent's "b" is not visible through the child.
    EXPECT_FALSE(reread.QueryValue("b", value));

    EXPECT_TRUE(parent.DeleteTree());
    EXPECT_FALSE(TRegistryKey("SOFTWARE\\x\\child").Open()) << "subkeys go with the key";
    EXPECT_FALSE(TRegistryKey("SOFTWARE\\x").Open());
}

TEST_F(InstallationKeyTest, PathsThatLeaveTheStateFolderNeverOpen)
{
    // Each path has "..", an empty segment, a forward slash, "." or is empty.
    for (const char* path : {"..\\outside", "SOFTWARE\\..\\..\\x", "a\\\\b", "", "a/b", "SOFTWARE\\."}) {
        TRegistryKey key(path);
        EXPECT_FALSE(key.Create()) << path;
        EXPECT_FALSE(key.SetValue("cmd", "x")) << path;
    }
    // Nothing was written beside the state folder either.
    EXPECT_FALSE(std::filesystem::exists(folder_.File("outside.key")));
}
