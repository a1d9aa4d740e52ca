// The systemd form of the service manager on a temp unit folder, with a stand-in for
// systemctl that always succeeds ("true") or always fails ("false").
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "platform/registry.h"
#include "platform/systemd_service_manager.h"

using namespace platform;

namespace {

TServiceUnit Unit(const std::string& name, const std::string& path = "/opt/gwy/Rezezez")
{
    TServiceUnit unit;
    unit.ServiceName = name;
    unit.DisplayName = "halvik " + name;
    unit.Description = "halvik interface";
    unit.ProgramPath = path;
    return unit;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SystemdUnitTest, UnitNamesAndText)
{
    EXPECT_EQ("Rezezez.service", TSystemdServiceManager::UnitName("Rezezez"));
    EXPECT_EQ("Rezezez-2.service", TSystemdServiceManager::UnitName("Rezezez 2"));
    EXPECT_EQ("a--b-.service", TSystemdServiceManager::UnitName("a/\nb;"));

    const std::string text = TSystemdServiceManager::UnitText(Unit("Rezezez", "/opt/my gwy/100%/Rezezez"));
    EXPECT_NE(std::string::npos, text.find("ExecStart=\"/opt/my gwy/100%%/Rezezez\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("RestartSec=15\n"));
    EXPECT_NE(std::string::npos, text.find("Type=notify\n"));
    // A path that would change the unit's meaning is refused.
    for (const char* path : {"relative/Rezezez", "/opt/a\"b", "/opt/a\nExecStartPre=/bin/x", ""})
        EXPECT_EQ("", TSystemdServiceManager::UnitText(Unit("Rezezez", path))) << path;
}

TEST(SystemdUnitTest, InstallAndRemoveWriteTheUnitFile)
{
    TSqlTestFolder folder;
    SetRegistryRoot(folder.File("state"));
    TSystemdServiceManager manager(folder.Path(), "true");
    const std::string file = folder.File("Rezezez-2.service");

    EXPECT_EQ(SERVICE_ERROR_DOES_NOT_EXIST, manager.Start("Rezezez 2", ""));
    EXPECT_EQ(0u, manager.Create(Unit("Rezezez 2")));
    EXPECT_TRUE(manager.Exists("Rezezez 2"));
    EXPECT_EQ(TSystemdServiceManager::UnitText(Unit("Rezezez 2")), ReadText(file));
    EXPECT_EQ(SERVICE_ERROR_EXISTS, manager.Create(Unit("Rezezez 2")));
    // "systemctl is-active" answers yes: the service counts as running.
    EXPECT_EQ(SERVICE_ERROR_ALREADY_RUNNING, manager.Start("Rezezez 2", "-i"));
    EXPECT_EQ(0u, manager.Remove("Rezezez 2"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(SERVICE_ERROR_DOES_NOT_EXIST, manager.Remove("Rezezez 2"));
    SetRegistryRoot("");
}

TEST(SystemdUnitTest, StartArgumentsReachOnlyTheNextStart)
{
    TSqlTestFolder folder;
    SetRegistryRoot(folder.File("state"));
    // "false": not active, so the start goes ahead but systemctl fails it.
    TSystemdServiceManager failing(folder.Path(), "false");
    ASSERT_EQ(0u, failing.Create(Unit("Rezezez")));
    EXPECT_EQ(SERVICE_ERROR_ACCESS_DENIED, failing.Start("Rezezez", "-i --f /srv"));
    EXPECT_EQ(std::vector<std::string>{"Rezezez"}, failing.TakeStartArguments("Rezezez")) << "failed start keeps none";

    // A systemctl that starts and reports the unit as not active.
    const std::string script = folder.File("systemctl");
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n[ \"$1\" = start ] && exit 0\nexit 3\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TSystemdServiceManager manager(folder.Path(), script);
    EXPECT_EQ(0u, manager.Start("Rezezez", "-i --f /srv"));
    EXPECT_EQ((std::vector<std::string>{"Rezezez", "-i --f /srv"}), manager.TakeStartArguments("Rezezez"));
    EXPECT_EQ(std::vector<std::string>{"Rezezez"}, manager.TakeStartArguments("Rezezez"));
    SetRegistryRoot("");
}
