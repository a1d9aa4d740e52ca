/*
 * Loads login accounts from a text file into a TUserList and checks names and passwords against
 * it. ReadAccountsFile splits each line on ";" and passes the fields to ReadDayCode or
 * ReadAccount. These validate the fields and append accounts, and a line that fails is reported on
 * stderr and skipped. Names are compared lower-cased and passwords as MD5 of the lower-case name
 * plus a SHA-1 hex, so each check first rewrites its in/out arguments into that form. The day
 * account has an empty hash and passes only CheckDayUser, which uses a code derived from the local
 * date.
 */
#include "generic/user/xuser.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>

#include "generic/crypto/md5.h"
#include "generic/crypto/sha1.h"
#include "generic/filesystem/filesystem.h"

namespace {

void ToUpper(xstring& text)
{
    for (char& ch : text)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
}

xstring Lower(const xstring& text)
{
    xstring lower(text);
    lower.ToLower();
    return lower;
}

// Fields separated by ";", empty fields kept.
std::vector<xstring> SplitFields(const std::string& text)
{
    std::vector<xstring> fields;
    size_t start = 0;
    // Empty fields are kept: "a;;b" gives a, empty and b, and "a;" gives a and empty.
    for (size_t hit; (hit = text.find(';', start)) != std::string::npos; start = hit + 1)
        fields.emplace_back(text.substr(start, hit - start));
    fields.emplace_back(text.substr(start));
    return fields;
}

bool ParseNumber(const xstring& text, uint32_t& value)
{
    if (text.empty())
        return false;
    try {
        size_t used = 0;
        // Base 0 accepts decimal, 0x hex and octal with a leading 0, so "010" reads as 8. The used
        // check rejects trailing text such as "12ab".
        const unsigned long number = std::stoul(text, &used, 0);
        if (used != text.size() || number > UINT32_MAX)
            return false;
        value = static_cast<uint32_t>(number);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool IsHash(const xstring& text)
{
    // Exactly 32 hex digits in either case; ReadAccount upper-cases them afterwards.
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char ch) {
               return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
           });
}

bool ReadDayCode(const std::vector<xstring>& fields, TUserList& list)
{
    uint32_t factor = 0, modulus = 0;
    if (fields.size() != 3 || !ParseNumber(fields[1], factor) || !ParseNumber(fields[2], modulus))
        return false;
    // The factor must be 10 to 99 and the modulus 1,000,000 to 9,999,999. A value out of range
    // rejects the line and keeps any earlier constants.
    if (factor < 10 || factor > 99 || modulus < 1000000 || modulus > 9999999)
        return false;
    list.dayFactor = factor;
    list.dayModulus = modulus;
    // A repeated daycode line updates the constants but adds no second day account.
    if (UserExists(&list, USER_DAY_ACCOUNT))
        return true;
    auto account = std::make_unique<TUserAccount>();
    account->userName = USER_DAY_ACCOUNT;
    account->label = "Day account";
    // The day account gets every role bit and an empty hash, which CheckUser never matches.
    account->roleMask = USER_ROLE_ALL;
    list.accounts.push_back(std::move(account));
    return true;
}

bool ReadAccount(const std::vector<xstring>& fields, TUserList& list)
{
    uint32_t roleMask = 0, kind = USER_KIND_DEFAULT;
    // A line needs four or five fields and a non-empty name. Duplicate names are not checked, so
    // both accounts are kept.
    if (fields.size() < 4 || fields.size() > 5 || fields[0].empty() || !IsHash(fields[1]) ||
        !ParseNumber(fields[3], roleMask) || (fields.size() == 5 && !ParseNumber(fields[4], kind)))
        return false;
    auto account = std::make_unique<TUserAccount>();
    account->userName = Lower(fields[0]);
    account->passwordHash = fields[1];
    ToUpper(account->passwordHash);
    account->label = fields[2];
    account->roleMask = static_cast<int32_t>(roleMask);
    account->kind = static_cast<int32_t>(kind);
    list.accounts.push_back(std::move(account));
    return true;
}

void ReadAccountsFile(const std::string& path, TUserList& list)
{
    std::ifstream file(path);
    std::string line;
    // number counts every line, including blank and comment lines, so the reported number matches
    // the file. A missing file yields no lines and leaves the list empty.
    for (int number = 1; std::getline(file, line); ++number) {
        xstring text(line);
        text.Trim('\r');
        text.Trim(' ');
        // Text that is not empty always yields a first field, so fields[0] below exists.
        if (text.empty() || text[0] == '#')
            continue;
        const std::vector<xstring> fields = SplitFields(text);
        const bool read = fields[0] == "daycode" ? ReadDayCode(fields, list) : ReadAccount(fields, list);
        if (!read)
            std::cerr << "user accounts: line " << number << " of " << path << " ignored\n";
    }
}

// Any shared bit is enough: an account mask of 6 passes a request for 4 but not one for 16.
bool HasRole(const TUserAccount& account, int roleMask) { return (account.roleMask & roleMask) != 0; }

} // namespace

xstring UserPasswordHash(const xstring& lowerName, const xstring& sha1Hex)
{
    return MD5(lowerName + sha1Hex).HexDigest();
}

void CreateUserList(std::unique_ptr<TUserList>& list, const xstring& folder)
{
    // Any list already held is freed and replaced before the file is read.
    list = std::make_unique<TUserList>();
    xstring path = folder.empty() ? XFileSystem().GetApplicationDirectory() : folder;
    XFileSystem().NormalizePath(path);
    // The file name is appended directly to the normalized folder path.
    ReadAccountsFile(path + USER_ACCOUNTS_FILE, *list);
}

void FreeUserList(std::unique_ptr<TUserList>& list) { list.reset(); }

bool CheckUser(const TUserList* list, xstring& user, xstring& password, int roleMask, bool hashFirst)
{
    user.ToLower();
    // user and password are rewritten in place even when list is null, which leaves password in
    // stored-hash form.
    if (hashFirst)
        password = SHA1().HashHex(password);
    else
        ToUpper(password);
    password = UserPasswordHash(user, password);
    if (!list)
        return false;
    return std::any_of(list->accounts.begin(), list->accounts.end(), [&](const auto& account) {
        return account->userName == user && HasRole(*account, roleMask) && !account->passwordHash.empty() &&
               account->passwordHash == password;
    });
}

xstring GetDayCode(const TUserList& list, const std::tm& date)
{
    if (list.dayFactor == 0 || list.dayModulus == 0)
        return xstring();
    // Day, month and four-digit year as one eight-digit number, day first.
    const uint64_t number = static_cast<uint64_t>(date.tm_mday) * 1000000 +
                            static_cast<uint64_t>(date.tm_mon + 1) * 10000 +
                            static_cast<uint64_t>(date.tm_year + 1900);
    // The code is the remainder, written without leading zeros, so it can have fewer than seven
    // digits.
    return xstring(std::to_string(number * list.dayFactor % list.dayModulus));
}

bool CheckDayUser(const TUserList* list, xstring& user, xstring& password, int roleMask)
{
    user.ToLower();
    ToUpper(password);
    if (!list)
        return false;
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    // Uses local time, so the code changes at local midnight.
    localtime_r(&now, &today);
    const xstring code = GetDayCode(*list, today);
    if (code.empty() || password != SHA1().HashHex(code))
        return false;
    return std::any_of(list->accounts.begin(), list->accounts.end(), [&](const auto& account) {
        // Only accounts with an empty hash pass here.
        return account->userName == user && HasRole(*account, roleMask) && account->passwordHash.empty();
    });
}

const TUserAccount* FindUser(const TUserList* list, xstring& user, xstring& password)
{
    user.ToLower();
    // With no password only the name is matched, and the first account of that name is returned.
    if (!password.empty()) {
        ToUpper(password);
        password = UserPasswordHash(user, password);
    }
    if (!list)
        return nullptr;
    for (const auto& account : list->accounts) {
        if (account->userName == user && (password.empty() || account->passwordHash == password))
            return account.get();
    }
    return nullptr;
}

bool UserExists(const TUserList* list, const xstring& user)
{
    if (!list)
        return false;
    const xstring lower = Lower(user);
    return std::any_of(list->accounts.begin(), list->accounts.end(),
                       [&](const auto& account) { return account->userName == lower; });
}

bool AddUser(TUserList* list, const xstring& user, const xstring& passwordHash, int roleMask)
{
    if (!list || UserExists(list, user))
        return false;
    auto account = std::make_unique<TUserAccount>();
    // Stored lower-cased: the checks compare with the lower-cased name.
    account->userName = Lower(user);
    account->passwordHash = passwordHash;
    account->roleMask = roleMask;
    list->accounts.push_back(std::move(account));
    return true;
}

void RemoveUser(TUserList* list, const xstring& user)
{
    if (!list)
        return;
    const xstring lower = Lower(user);
    // Removes every account with that name, duplicates included.
    std::erase_if(list->accounts, [&](const auto& account) { return account->userName == lower; });
}

std::vector<xstring> GetUserNames(const TUserList* list)
{
    std::vector<xstring> names;
    if (!list)
        return names;
    for (const auto& account : list->accounts) {
        // Keeps the first occurrence of each name, in list order.
        if (std::find(names.begin(), names.end(), account->userName) == names.end())
            names.push_back(account->userName);
    }
    return names;
}

xstring GetLogonUserName()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Looks up the effective user id. A failed lookup or a missing entry gives an empty name.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return xstring();
    return xstring(found->pw_name);
}
