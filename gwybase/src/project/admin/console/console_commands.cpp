// TConsole: the directory tree and the command table.
#include "project/admin/console/console.h"

// The static form of a command. InitCommands copies each row into the session's own Commands.
struct TConsole::TCommandRow {
    const char* Name;
    const char* Path;
    int32_t Rights;
    THandler Handler;
};

namespace {

// Both rights bits are set, so the row fits sessions with and without an instance; WithInstance
// carries only the instance bit.
constexpr int32_t AnySession = TConsole::RightNoInstance | TConsole::RightInstance;
constexpr int32_t WithInstance = TConsole::RightInstance;

} // namespace

// In matching order: the first usable entry that takes a line wins.
const TConsole::TCommandRow TConsole::CommandTable[] = {
    {"shutdown", "", AnySession, &TConsole::ShutdownCommand},
    {"shutdown *", "", AnySession, &TConsole::ShutdownCommand},
    {"activate", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"deactivate", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"restart dev *", "", WithInstance, &TConsole::RestartDevice},
    {"restart *", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"syncstatus", "", AnySession, &TConsole::ForwardInstanceCommand},
    {"csa", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"backup", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"backup *", "", WithInstance, &TConsole::BackupDatabase},
    {"restore *", "", WithInstance, &TConsole::RestoreDatabase},
    {"start *", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"stop *", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"dir", "/", WithInstance, &TConsole::ListStatus},
    {"check", "", WithInstance, &TConsole::CheckStatus},
    {"dir", "/automate/", WithInstance, &TConsole::ListAutomates},
    {"dir *", "/automate/", WithInstance, &TConsole::ListAutomates},
    {"dir", "/task/", AnySession, &TConsole::ListTasks},
    {"dir", "/dev/", WithInstance, &TConsole::ListDevices},
    {"dir", "/rbox/", WithInstance, &TConsole::ListRemoteDevices},
    {"dir *", "/rbox/", WithInstance, &TConsole::ListRemoteDevices},
    {"dir", "/sql/", WithInstance, &TConsole::ListTables},
    {"dir *", "/sql/", WithInstance, &TConsole::ListTables},
    {"dir", "/proc/msg/", WithInstance, &TConsole::ListMessageStatistics},
    {"dir", "/proc/", AnySession, &TConsole::ListProcess},
    {"dir *", "/proc/", AnySession, &TConsole::ListProcess},
    {"refresh", "/sql/", WithInstance, &TConsole::ForwardInstanceCommand},
    {"import", "/sql/", WithInstance, &TConsole::ForwardInstanceCommand},
    {"refresh *", "", WithInstance, &TConsole::ForwardInstanceCommand},
    {"kill *", "", AnySession, &TConsole::KillCommand},
    {"clear *", "", AnySession, &TConsole::ClearCommand},
    {"find *", "", WithInstance, &TConsole::FindText},
    {"ping *", "", AnySession, &TConsole::PingHost},
    {"ipconfig", "", AnySession, &TConsole::ShowNetworkConfig},
    {"ipconfig*", "", AnySession, &TConsole::ShowNetworkConfig},
    {"getip*", "", AnySession, &TConsole::GetIp},
    {"time", "", WithInstance, &TConsole::ShowTime},
    {"time*", "", WithInstance, &TConsole::ShowTime},
    {"xxx", "", AnySession, &TConsole::PassToDispatcher},
    {"xxx*", "", AnySession, &TConsole::PassToDispatcher},
    {"*", "/sql/", WithInstance, &TConsole::ExecuteSql},
};


// Every session gets /user, /proc and /task; only sessions with an instance get the others. Every
// row of the table is added whatever its rights, so rights must be checked when a command is
// matched.
void TConsole::InitCommands()
{
    AddDirectories("/user|/proc|/task");
    if (Instance)
        AddDirectories("/sql|/automate|/dev|/rbox|/proc/msg");
    // Rows are added in table order, which keeps the matching order the table relies on.
    for (const TCommandRow& row : CommandTable)
        AddCommand(row.Name, row.Handler, row.Path, row.Rights);
}

void TConsole::AddDirectories(const xstring& list)
{
    // Example: "/user|/proc|/task" gives three entries. Nothing checks for duplicates, so a
    // repeated call adds them again.
    const std::vector<xstring> pieces = list.Split("|");
    // The lock covers only the insert, not the split.
    std::lock_guard<std::mutex> lock(Lock);
    Directories.insert(Directories.end(), pieces.begin(), pieces.end());
}

bool TConsole::IsDirectory(const xstring& path) const
{
    // Exact comparison: "/proc/" with a trailing slash does not match the stored "/proc".
    std::lock_guard<std::mutex> lock(Lock);
    for (const xstring& directory : Directories)
        if (directory == path)
            return true;
    return false;
}

void TConsole::AddCommand(const xstring& name, THandler handler, const xstring& path, int32_t rights)
{
    // The name and path are copied, so the rows keep no pointers into CommandTable.
    Commands.push_back(TCommand{name, path, handler, rights});
}
