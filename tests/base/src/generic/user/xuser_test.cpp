/*
 * Checks the account list that CreateUserList reads from an accounts file in a temporary folder
 * made for each test. It covers which lines are kept in file order and which are dropped, and how
 * CheckUser, CheckDayUser and FindUser match names and passwords against role masks. It also
 * covers how AddUser and RemoveUser change the list. CheckUser lower-cases the name it is given in
 * place and replaces the password with a 32-character value. The day account's password is the
 * SHA-1 hex of GetDayCode for the local date, so its test computes that code on both sides of the
 * checks. A last test covers GetLogonUserName.
 */
#include "generic/user/xuser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "generic/crypto/sha1.h"

namespace {

// Hashes made independently: MD5 hex of the name + upper-case SHA-1 hex of the password.
constexpr const char* kSupportHash = "AF713D5E30B1608F92BD5CEDD9524652"; // support / secret
// Both rows share one name with different passwords: CheckUser accepts either, and FindUser tells
// them apart by the digest.
constexpr const char* kPartner1Hash = "C809BE2E6546804CFD28433F584BD492"; // halvik / pw1
constexpr const char* kPartner2Hash = "912ED7EB877941DB1FC62F83E34E5D2C"; // halvik / pw2
constexpr const char* kAdminHash = "CE4EB61C78202948648FDCFDCA3F99DD";    // admin / Adm1n

class TUserListTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so folder_ takes the created path; an ASSERT that
    // fails here ends the test before its body runs.
    void SetUp() override
    {
        char pattern[] = "/tmp/xuser_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    // Removes the folder together with the accounts file in it, so the next test starts with no
    // file.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void WriteAccounts(const std::string& text)
    {
        // USER_ACCOUNTS_FILE is joined to "/" as adjacent string literals. The temporary stream is
        // closed, and its text flushed, at the end of this statement, before Load reads the file.
        std::ofstream(folder_ + "/" USER_ACCOUNTS_FILE) << text;
    }

    std::unique_ptr<TUserList> Load()
    {
        // CreateUserList yields a list even when no file exists, as NoFileNoAccounts shows.
        std::unique_ptr<TUserList> list;
        CreateUserList(list, folder_);
        return list;
    }

    std::unique_ptr<TUserList> LoadStandard()
    {
        // The text holds a comment line, an empty line, a CRLF ending and two rows of one name. It
        // also holds a row without kind, the daycode line that becomes the fourth account, and an
        // upper-case name with an empty label; FileIsReadInOrder pins the result.
        WriteAccounts(std::string("# installation accounts\n") + "support;" + kSupportHash +
                      ";Support;0xFFFF;6\n"
                      "\n"
                      "halvik;" + kPartner1Hash + ";Partner One;16\r\n"
                      "halvik;" + kPartner2Hash + ";Partner Two;16\n"
                      "daycode;37;9999991\n"
                      "Admin;" + kAdminHash + ";;20\n");
        return Load();
    }

    static xstring DayPassword(const TUserList& list, int dayOffset)
    {
        // Each day of offset is 86400 seconds; localtime_r turns the moment into the local
        // calendar date that GetDayCode formats.
        std::time_t when = std::time(nullptr) + dayOffset * 86400;
        std::tm date{};
        localtime_r(&when, &date);
        return SHA1().HashHex(GetDayCode(list, date));
    }

    std::string folder_;
};

} // namespace

// Without a file the list is empty, so there is no day account and even an empty password fails.
TEST_F(TUserListTest, NoFileNoAccounts)
{
    auto list = Load();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->accounts.empty());
    xstring user = "gwy", password = "";
    EXPECT_FALSE(CheckDayUser(list.get(), user, password, USER_ROLE_ALL));
    EXPECT_TRUE(GetUserNames(list.get()).empty());
}

TEST_F(TUserListTest, FileIsReadInOrder)
{
    auto list = LoadStandard();
    // Five accounts come from six data lines: two rows share one name, and the daycode line adds
    // one account where it stands.
    ASSERT_EQ(list->accounts.size(), 5u);
    const auto& support = *list->accounts[0];
    EXPECT_EQ(support.userName, "support");
    EXPECT_EQ(support.passwordHash, kSupportHash);
    EXPECT_EQ(support.label, "Support");
    EXPECT_EQ(support.roleMask, 0xFFFF);
    EXPECT_EQ(support.kind, 6);
    EXPECT_EQ(list->accounts[1]->label, "Partner One");
    // The Partner One row names no kind, and it reads as 2.
    EXPECT_EQ(list->accounts[1]->kind, 2);
    const auto& day = *list->accounts[3];
    EXPECT_EQ(day.userName, "gwy");
    EXPECT_EQ(day.passwordHash, "");
    EXPECT_EQ(day.label, "Day account");
    EXPECT_EQ(day.roleMask, 0xFFFF);
    EXPECT_EQ(list->accounts[4]->userName, "admin"); // lower-cased when read
    EXPECT_EQ(list->accounts[4]->label, "");
    FreeUserList(list);
    EXPECT_FALSE(list);
}

// Each line but the last is dropped: an empty hash, too few fields, a mask that is not a number, a
// hash not of the stored form, and two daycode lines the reader refuses. Neither daycode line sets
// the constants, so dayFactor stays 0.
TEST_F(TUserListTest, MalformedLinesAreSkipped)
{
    WriteAccounts(std::string("nohash;;label;16\n") + "short;" + kSupportHash + "\n" +
                  "badmask;" + kSupportHash + ";l;sixteen\n" + "badhash;XYZ;l;16\n" +
                  "daycode;7;9999991\n" + "daycode;37\n" + "ok;" + kSupportHash + ";l;16\n");
    auto list = Load();
    ASSERT_EQ(list->accounts.size(), 1u);
    EXPECT_EQ(list->accounts[0]->userName, "ok");
    EXPECT_EQ(list->dayFactor, 0u);
}

TEST_F(TUserListTest, CheckUserCases)
{
    auto list = LoadStandard();
    // hashFirst true passes the plain password, which is hashed with SHA-1 before the check. false
    // passes a SHA-1 hex digest in either letter case, so a plain word is refused.
    struct Case {
        xstring user, password;
        int mask;
        bool hashFirst;
        bool accepted;
    };
    const Case cases[] = {
        {"support", "secret", USER_ROLE_CONSOLE, true, true},
        {"SuPPort", "secret", USER_ROLE_CONSOLE_INSTANCE, true, true}, // name lower-cased
        {"support", "Secret", USER_ROLE_CONSOLE, true, false},
        {"support", SHA1().HashHex("secret"), USER_ROLE_WEB, false, true},
        {"support", "e5e9fa1ba31ecd1ae84f75caaa474f3a663f05f4", USER_ROLE_WEB, false, true}, // lower-case hex
        {"support", "secret", USER_ROLE_WEB, false, false}, // not a digest
        {"halvik", "pw1", USER_ROLE_CONSOLE, true, false},  // role 16 only
        {"halvik", "pw1", USER_ROLE_WEB, true, true},
        {"halvik", "pw2", USER_ROLE_WEB, true, true},
        {"halvik", "pw3", USER_ROLE_WEB, true, false},
        {"gwy", "", USER_ROLE_ALL, true, false}, // the day account never passes CheckUser
        {"gwy", "", USER_ROLE_ALL, false, false},
        {"admin", "Adm1n", 4, true, true},
        {"nobody", "secret", USER_ROLE_ALL, true, false},
    };
    // After every call, accepted or not, the name has been lower-cased in place and the password
    // replaced by a 32-character value.
    for (const auto& c : cases) {
        xstring user = c.user, password = c.password;
        EXPECT_EQ(CheckUser(list.get(), user, password, c.mask, c.hashFirst), c.accepted)
            << c.user << "/" << c.password << " mask " << c.mask;
        xstring lower = c.user;
        lower.ToLower();
        EXPECT_EQ(user, lower);
        EXPECT_EQ(password.size(), 32u);
    }
}

TEST_F(TUserListTest, CheckDayUserOnlyWithTodaysCode)
{
    auto list = LoadStandard();
    // The date may change between computing the expected codes and running the checks. The results
    // are therefore judged only if today's code is still the same afterwards, and three attempts
    // cannot all straddle midnight.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const xstring today = DayPassword(*list, 0);
        const xstring yesterday = DayPassword(*list, -1);
        struct Case {
            xstring user, password;
            int mask;
            bool accepted;
        };
        xstring lowerToday = today;
        lowerToday.ToLower();
        const Case cases[] = {
            {"gwy", today, USER_ROLE_WEB, true},
            {"GWY", lowerToday, USER_ROLE_WEB, true},
            {"gwy", yesterday, USER_ROLE_WEB, false},
            {"support", today, USER_ROLE_WEB, false}, // has a stored hash
            {"nobody", today, USER_ROLE_WEB, false},
            {"gwy", "", USER_ROLE_WEB, false},
        };
        // Results are stored rather than asserted at once, so a run that crossed midnight can be
        // dropped without false failures.
        bool results[std::size(cases)];
        for (size_t i = 0; i < std::size(cases); ++i) {
            xstring user = cases[i].user, password = cases[i].password;
            results[i] = CheckDayUser(list.get(), user, password, cases[i].mask);
        }
        if (DayPassword(*list, 0) != today)
            continue; // midnight passed during the checks
        // If yesterday's code equalled today's, the rejected yesterday case would prove nothing.
        EXPECT_NE(today, yesterday);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(results[i], cases[i].accepted) << cases[i].user << "/" << cases[i].password;
        return;
    }
    FAIL() << "date kept changing";
}

// GetDayCode reads the date as the number DDMMYYYY, so day 5 loses its leading zero. It multiplies
// that number by dayFactor and takes the remainder by dayModulus; a default list has no constants
// and gives an empty code.
TEST_F(TUserListTest, DayCodeFormula)
{
    TUserList list;
    std::tm date{};
    date.tm_mday = 5;
    date.tm_mon = 2; // March
    date.tm_year = 2024 - 1900;
    EXPECT_EQ(GetDayCode(list, date), ""); // no constants
    list.dayFactor = 37;
    list.dayModulus = 9999991;
    // 05032024 * 37 = 186184888, modulo 9999991 = 6185050.
    EXPECT_EQ(GetDayCode(list, date), "6185050");
    date.tm_mday = 31;
    date.tm_mon = 11;
    date.tm_year = 1999 - 1900;
    // 31121999 * 37 = 1151513963, modulo 9999991 = 1514998.
    EXPECT_EQ(GetDayCode(list, date), "1514998");
}

TEST_F(TUserListTest, FindUserCases)
{
    auto list = LoadStandard();
    // FindUser ignores the case of the name; with an empty password it returns the first row of
    // that name.
    xstring user = "HALVIK", password;
    const TUserAccount* first = FindUser(list.get(), user, password);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label, "Partner One"); // first of the many rows, no password given

    user = "halvik";
    // A lower-case digest selects the row whose stored hash it matches.
    password = SHA1().HashHex("pw2");
    password.ToLower();
    const TUserAccount* second = FindUser(list.get(), user, password);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->label, "Partner Two");

    user = "halvik";
    password = SHA1().HashHex("wrong");
    EXPECT_EQ(FindUser(list.get(), user, password), nullptr);

    // The day account has an empty stored hash, so an empty password finds it.
    user = "gwy";
    password = "";
    ASSERT_NE(FindUser(list.get(), user, password), nullptr);
    user = "nobody";
    EXPECT_EQ(FindUser(list.get(), user, password), nullptr);
}

TEST_F(TUserListTest, AddUserStoresLowerCaseNameThatCanLogIn)
{
    auto list = LoadStandard();
    // UserPasswordHash turns the name and a SHA-1 hex digest into the stored form, and CheckUser
    // with hashFirst rebuilds that form from the plain password.
    const xstring hash = UserPasswordHash("webadmin", SHA1().HashHex("pass"));
    ASSERT_TRUE(AddUser(list.get(), "WebAdmin", hash, USER_ROLE_WEB));
    const TUserAccount& added = *list->accounts.back();
    EXPECT_EQ(added.userName, "webadmin");
    EXPECT_EQ(added.passwordHash, hash);
    EXPECT_EQ(added.label, "");
    EXPECT_EQ(added.kind, 2);
    EXPECT_EQ(added.roleMask, USER_ROLE_WEB);

    xstring user = "WebAdmin", password = "pass";
    EXPECT_TRUE(CheckUser(list.get(), user, password, USER_ROLE_WEB, true));
    user = "webadmin";
    password = "pass";
    EXPECT_FALSE(CheckUser(list.get(), user, password, USER_ROLE_CONSOLE, true));

    // Names are compared ignoring case, so adding the same name again fails, and so does adding a
    // name read from the file.
    EXPECT_TRUE(UserExists(list.get(), "WEBADMIN"));
    EXPECT_FALSE(AddUser(list.get(), "webADMIN", hash, USER_ROLE_WEB));
    EXPECT_FALSE(AddUser(list.get(), "Support", hash, USER_ROLE_WEB));
}

TEST_F(TUserListTest, RemoveUserAndNames)
{
    auto list = LoadStandard();
    // GetUserNames lists each name once, in file order, even though two rows share one name.
    EXPECT_EQ(GetUserNames(list.get()), (std::vector<xstring>{"support", "halvik", "gwy", "admin"}));

    ASSERT_TRUE(AddUser(list.get(), "Web", "00", USER_ROLE_WEB));
    // RemoveUser finds the lower-case stored name from the mixed-case one.
    RemoveUser(list.get(), "Web"); // the name as the caller added it
    EXPECT_FALSE(UserExists(list.get(), "web"));

    // Both rows of the name go, and five accounts minus two leave three.
    RemoveUser(list.get(), "halvik"); // every row of that name
    EXPECT_EQ(GetUserNames(list.get()), (std::vector<xstring>{"support", "gwy", "admin"}));
    EXPECT_EQ(list->accounts.size(), 3u);
    RemoveUser(list.get(), "nobody");
    EXPECT_EQ(list->accounts.size(), 3u);
}

TEST_F(TUserListTest, NullListIsRejected)
{
    // With a null list every call fails or returns empty.
    xstring user = "support", password = "secret";
    EXPECT_FALSE(CheckUser(nullptr, user, password, USER_ROLE_ALL, true));
    EXPECT_EQ(FindUser(nullptr, user, password), nullptr);
    EXPECT_FALSE(AddUser(nullptr, "a", "b", 1));
    EXPECT_TRUE(GetUserNames(nullptr).empty());
}

TEST(UserLogonTest, LogonUserNameIsTheEffectiveUser)
{
    // GetLogonUserName names the effective user, so under euid 0 it must be root.
    const xstring name = GetLogonUserName();
    EXPECT_FALSE(name.empty());
    if (geteuid() == 0) {
        EXPECT_EQ(name, "root");
    }
}
