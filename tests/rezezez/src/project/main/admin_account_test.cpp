// The administrator account that ./run.sh creates on a data folder without accounts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "generic/user/xuser.h"
#include "platform/command.h"

namespace {

// Runs the account script on an empty test folder and reads back the password it prints. That
// password must log in as the console administrator and a wrong one must not. The account file
// must not hold the password as text and must be readable only by its owner, and a second run must
// print nothing and change nothing.
const std::string kScript = std::string(GWY_SOURCE_DIR) + "/tools/create-admin-account.sh";

} // namespace

TEST(AdminAccountTest, PrintedPasswordLogsInAndIsNotStored)
{
    TSqlTestFolder folder;
    std::string output;
    ASSERT_EQ(0, platform::RunCommand({kScript, folder.Path()}, &output));
    const std::string marker = "password ";
    const size_t at = output.find(marker);
    ASSERT_NE(std::string::npos, at) << output;
    // Takes exactly 20 characters after the first "password " in the output, so the printed
    // password must be 20 characters long and follow that word.
    xstring password = output.substr(at + marker.size(), 20);

    std::unique_ptr<TUserList> users;
    CreateUserList(users, folder.Path());
    xstring user = "Admin";
    xstring typed = password;
    EXPECT_TRUE(CheckUser(users.get(), user, typed, USER_ROLE_CONSOLE, true));
    user = "admin";
    typed = "wrong";
    EXPECT_FALSE(CheckUser(users.get(), user, typed, USER_ROLE_CONSOLE, true));

    std::ifstream in(folder.File("accounts.txt"));
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string::npos, file.find(password)) << "the password itself is not stored";
    struct stat status {};
    ASSERT_EQ(0, stat(folder.File("accounts.txt").c_str(), &status));
    // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(0600u, status.st_mode & 0777u);

    // A second run keeps the file and prints nothing.
    output.clear();
    ASSERT_EQ(0, platform::RunCommand({kScript, folder.Path()}, &output));
    EXPECT_EQ("", output);
    std::ifstream again(folder.File("accounts.txt"));
    EXPECT_EQ(file, std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
}
