// Names of an installation from the command line.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "generic/crypto/murmurhash3.h"
#include "platform/service_host.h"
#include "project/main/install.h"

TEST(InstallNameTest, NumberOrProgramPathMakeTheNames)
{
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
    // Expects the number to be this MurmurHash3 of the program's own resolved path (seed 0) when
    // "-m" is given without "-#".
    const std::string hash =
        std::to_string(XHash().MurmurHash3(path.data(), static_cast<int32_t>(path.size()), 0));
    // With "-m" and no number, the display name is expected to carry the name of the folder
    // holding the program.
    const std::string folder = std::filesystem::path(path).parent_path().filename().string();
    struct Case {
        std::string commandLine;
        std::string serviceName;
        std::string displayName;
    };
    // The cases expect a "-#" number to win over "-m", and a bare "-i" to leave both names as they
    // were.
    for (const Case& c : {Case{"-i -#2", "Rezezez 2", "halvik Rezezez - 2"},
                          // The number as a token of its own is not read: empty number.
                          Case{"-i -# 2", "Rezezez ", "halvik Rezezez - "},
                          Case{"-m -#3 -i", "Rezezez 3", "halvik Rezezez - 3"},
                          Case{"-i -m", "Rezezez " + hash, "halvik Rezezez (" + folder + ")"},
                          Case{"-i", "Rezezez", "halvik Rezezez"}}) {
        // Each case starts from the same base names, so one case's result never feeds the next.
        platform::TServiceConfig config;
        config.ServiceName = "Rezezez";
        config.DisplayName = "halvik Rezezez";
        NameInstallation(xtokens(c.commandLine.c_str(), " "), config);
        EXPECT_EQ(c.serviceName, config.ServiceName) << c.commandLine;
        EXPECT_EQ(c.displayName, config.DisplayName) << c.commandLine;
    }
}
