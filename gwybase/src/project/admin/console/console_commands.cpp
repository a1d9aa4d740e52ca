// TConsole: the directory tree and the command table.
#include "project/admin/console/console.h"

namespace {

struct TCommandRow {
    const char* Name;
    const char* Path;
    int32_t Rights;
};

constexpr int32_t AnySession = TConsole::RightNoInstance | TConsole::RightInstance;
constexpr int32_t WithInstance = TConsole::RightInstance;

// In matching order: the first usable entry that takes a line wins.
constexpr TCommandRow CommandTable[] = {
    {"shutdown", "", AnySession},         {"shutdown *", "", AnySession},
    {"activate", "", WithInstance},       {"deactivate", "", WithInstance},
    {"restart dev *", "", WithInstance},  {"restart *", "", WithInstance},
    {"syncstatus", "", AnySession},       {"csa", "", WithInstance},
    {"backup", "", WithInstance},         {"backup *", "", WithInstance},
    {"restore *", "", WithInstance},      {"start *", "", WithInstance},
    {"stop *", "", WithInstance},         {"dir", "/", WithInstance},
    {"check", "", WithInstance},          {"dir", "/automate/", WithInstance},
    {"dir *", "/automate/", WithInstance}, {"dir", "/task/", AnySession},
    {"dir", "/dev/", WithInstance},       {"dir", "/rbox/", WithInstance},
    {"dir *", "/rbox/", WithInstance},    {"dir", "/sql/", WithInstance},
    {"dir *", "/sql/", WithInstance},     {"dir", "/proc/msg/", WithInstance},
    {"dir", "/proc/", AnySession},        {"dir *", "/proc/", AnySession},
    {"refresh", "/sql/", WithInstance},   {"import", "/sql/", WithInstance},
    {"refresh *", "", WithInstance},      {"kill *", "", AnySession},
    {"clear *", "", AnySession},          {"find *", "", WithInstance},
    {"ping *", "", AnySession},           {"ipconfig", "", AnySession},
    {"ipconfig*", "", AnySession},        {"getip*", "", AnySession},
    {"time", "", WithInstance},           {"time*", "", WithInstance},
    {"xxx", "", AnySession},              {"xxx*", "", AnySession},
    {"*", "/sql/", WithInstance},
};

} // namespace

void TConsole::InitCommands()
{
    AddDirectories("/user|/proc|/task");
    if (Instance)
        AddDirectories("/sql|/automate|/dev|/rbox|/proc/msg");
    // The handlers of the control, listing, SQL and network commands are not built yet: their
    // entries hold the table's order and answer that they are not available.
    for (const TCommandRow& row : CommandTable)
        AddCommand(row.Name, &TConsole::CommandNotAvailable, row.Path, row.Rights);
}

void TConsole::AddDirectories(const xstring& list)
{
    const std::vector<xstring> pieces = list.Split("|");
    std::lock_guard<std::mutex> lock(Lock);
    Directories.insert(Directories.end(), pieces.begin(), pieces.end());
}

bool TConsole::IsDirectory(const xstring& path) const
{
    std::lock_guard<std::mutex> lock(Lock);
    for (const xstring& directory : Directories)
        if (directory == path)
            return true;
    return false;
}

void TConsole::AddCommand(const xstring& name, THandler handler, const xstring& path, int32_t rights)
{
    Commands.push_back(TCommand{name, path, handler, rights});
}

void TConsole::CommandNotAvailable(const xstring& line)
{
    Output->Write("command not available: " + line + "\r\n", colour::Grey);
}

void TConsole::ListSessions(const xstring& line) { CommandNotAvailable(line); }
