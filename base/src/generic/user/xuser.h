#pragma once
// Login accounts and the checks of a user name and password against them.
//
// The accounts are installation data: CreateUserList reads them from the file "accounts.txt"
// in the data folder; without that file the list starts empty. Format, one entry a line
// (fields separated by ";", blank lines and lines starting with "#" ignored):
//   name;hash;label;role mask[;kind]
//     name       lower-cased when read
//     hash       MD5 hex of the lower-case name followed by the upper-case SHA-1 hex of the
//                password (32 hexadecimal digits)
//     role mask  decimal or 0x-hexadecimal; kind defaults to 2
//   daycode;factor;modulus
//     enables the day account "gwy" (placed at this line) with a two-digit factor and a
//     seven-digit modulus for the day code
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "generic/string/xstring.h"

// Role masks the front ends ask for.
constexpr int32_t USER_ROLE_CONSOLE_INSTANCE = 2; // console session with an instance
constexpr int32_t USER_ROLE_CONSOLE = 4;          // console session without an instance
constexpr int32_t USER_ROLE_WEB = 16;             // web interface
constexpr int32_t USER_ROLE_ALL = 0xFFFF;

constexpr int32_t USER_KIND_DEFAULT = 2;

#define USER_ACCOUNTS_FILE "accounts.txt"
#define USER_DAY_ACCOUNT "gwy"

struct TUserAccount {
    xstring userName;
    xstring passwordHash; // 32 upper-case hexadecimal digits; empty for the day account
    xstring label;
    int32_t roleMask = 0;
    int32_t kind = USER_KIND_DEFAULT;
};

struct TUserList {
    std::vector<std::unique_ptr<TUserAccount>> accounts;
    // Day-code constants; 0 when the accounts file sets none.
    uint32_t dayFactor = 0;
    uint32_t dayModulus = 0;
};

// Builds the list from the accounts file in folder (the program folder when empty).
void CreateUserList(std::unique_ptr<TUserList>& list, const xstring& folder = xstring());
void FreeUserList(std::unique_ptr<TUserList>& list);

// Lower-cases user; hashes password with SHA-1 first when hashFirst, else upper-cases it.
bool CheckUser(const TUserList* list, xstring& user, xstring& password, int roleMask, bool hashFirst);
// The password must be the SHA-1 hex of today's day code and the account the day account.
bool CheckDayUser(const TUserList* list, xstring& user, xstring& password, int roleMask);
// The account of the lower-cased name; with a password (SHA-1 hex) only when its hash matches.
const TUserAccount* FindUser(const TUserList* list, xstring& user, xstring& password);
bool UserExists(const TUserList* list, const xstring& user);
// Adds an account under the lower-cased name; false when that name exists.
bool AddUser(TUserList* list, const xstring& user, const xstring& passwordHash, int roleMask);
void RemoveUser(TUserList* list, const xstring& user);
std::vector<xstring> GetUserNames(const TUserList* list);
// The user that runs the program; "" when unknown.
xstring GetLogonUserName();

// The stored hash of an account: MD5 hex of name + SHA-1 hex.
xstring UserPasswordHash(const xstring& lowerName, const xstring& sha1Hex);
// The day code of a local date; "" when the list has no day-code constants.
xstring GetDayCode(const TUserList& list, const std::tm& date);
