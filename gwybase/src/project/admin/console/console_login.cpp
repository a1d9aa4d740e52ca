// TConsole: the login dialogue.
#include <algorithm>

#include "generic/user/xuser.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_handler.h"
#include "project/admin/console/login_throttle.h"
#include "project/admin/console/telnet.h"

namespace {

// Overwrites a secret before its memory goes back.
void Wipe(xstring& secret)
{
    // Zeroes every byte before clearing, so the secret's text does not stay in the buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

void TConsole::RestartLogin()
{
    // Clears the screen, flushes without a prompt, then runs the dialogue once with an empty line.
    // From AskUser this asks for the user name.
    Output->Control(console_code::ClearScreen);
    WritePrompt(false);
    ProcessLogin(xstring());
}

bool TConsole::KnownUser() const
{
    // Loads the account list from the accounts folder on each call and frees it before returning.
    std::unique_ptr<TUserList> accounts;
    CreateUserList(accounts, Owner->GetAccountsFolder());
    const bool known = UserExists(accounts.get(), User);
    FreeUserList(accounts);
    return known;
}

xstring TConsole::ShownUser() const
{
    if (User.empty())
        return "'default'";
    // A name that is no account may be a password typed at the wrong prompt: never logged.
    if (!KnownUser())
        return "(unknown user)";
    return "'" + User + "'";
}

bool TConsole::CheckAccount()
{
    std::unique_ptr<TUserList> accounts;
    CreateUserList(accounts, Owner->GetAccountsFolder());
    // Works on copies because CheckUser rewrites both. The required role depends on whether the
    // console has an instance.
    xstring user = User;
    xstring hash = Password;
    const int32_t role = Instance ? USER_ROLE_CONSOLE_INSTANCE : USER_ROLE_CONSOLE;
    const bool accepted = CheckUser(accounts.get(), user, hash, role, true);
    // CheckUser leaves the lower-cased name and the stored form of the password.
    AllRoles = accepted && std::any_of(accounts->accounts.begin(), accounts->accounts.end(), [&](const auto& account) {
                   return account->userName == user && account->passwordHash == hash &&
                          (account->roleMask & USER_ROLE_ALL) == USER_ROLE_ALL;
               });
    Wipe(hash);
    FreeUserList(accounts);
    return accepted;
}

void TConsole::ProcessLogin(const xstring& line)
{
    // Login dialogue: AskUser goes to UserAsked, then PasswordAsked, then LoggedIn on success or
    // back to AskUser on failure.
    switch (LoginState) {
    case console_login::AskUser:
        // Each new dialogue drops the previous user and password and resets the SQL write and
        // all-roles flags.
        User.clear();
        Wipe(Password);
        SqlWrite = false;
        AllRoles = false;
        Output->Write("user: ", colour::Login);
        LoginState = console_login::UserAsked;
        break;
    case console_login::UserAsked:
        User = line;
        Output->Write("password: ", colour::Login);
        // Echo is switched off while the password is typed, and switched back on once it has
        // arrived.
        Protocol->SetOption(telnet::OPT_ECHO, false);
        LoginState = console_login::PasswordAsked;
        break;
    case console_login::PasswordAsked: {
        Password = line;
        Protocol->SetOption(telnet::OPT_ECHO, true);
        Output->Write("\r\n", colour::None);
        const xstring client = PeerAddress();
        const xstring shown = ShownUser();
        TLoginThrottle& throttle = Owner->GetLoginThrottle();
        // The address's remaining wait in ms. The log rounds it up to seconds, so 1500 ms reads "2
        // s".
        const uint32_t wait = throttle.Remaining(client);
        bool accepted = false;
        // A burst per address and account name.
        const xstring attempt = client + " " + shown;
        if (wait > 0) {
            // Not checked at all while the address waits.
            Owner->WriteBurstLog("login delayed", attempt,
                                 "login " + shown + " delayed, " + std::to_string((wait + 999) / 1000) +
                                     " s to wait (client: " + client + ")",
                                 4);
        } else {
            // The password is checked only when the address has no wait left.
            accepted = CheckAccount();
            if (accepted) {
                WriteLog("login " + shown + " accepted (client: " + client + ")", 7);
                throttle.Succeeded(client);
            } else {
                Owner->WriteBurstLog("login rejected", attempt,
                                     "login " + shown + " rejected (client: " + client + ")", 7);
                // Failed returns the new delay for the address. Zero means the failure causes no
                // delay and is not logged as throttled.
                if (const uint32_t delay = throttle.Failed(client))
                    Owner->WriteBurstLog("login throttled", client,
                                         "login from " + client + " delayed " + std::to_string(delay) + " ms after " +
                                             std::to_string(throttle.Failures(client)) + " failures",
                                         4);
            }
        }
        // The typed password is wiped on every outcome: accepted, rejected or delayed.
        Wipe(Password);
        // After a rejection nothing is asked at once. The next line that arrives is dropped by the
        // AskUser case, which only prints "user: ".
        LoginState = accepted ? console_login::LoggedIn : console_login::AskUser;
        if (accepted) {
            Output->Control(console_code::ClearScreen);
            if (!IsWebSession())
                Owner->SetPhase(GetTelnetConnection(), TConnectionPhase::Upgraded);
        }
        break;
    }
    default: break;
    }
    // The prompt is written only once logged in. Before that, only the output is flushed.
    WritePrompt(LoginState >= console_login::LoggedIn);
}
