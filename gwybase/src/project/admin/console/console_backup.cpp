// TConsole: the online backup and restore of the interface database ("backup sql",
// "restore sql").
#include "generic/filesystem/filesystem.h"
#include "generic/sqlite/base_connection.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_words.h"
#include "project/sqlite/sql/sql_base.h"

using namespace console_words;

namespace {

// True when the line names "sql" and the session has an instance; a line without "sql" gets
// the parameter message with the text after the verb.
bool AsksForSql(TConsole& console, const xstring& line, const char* verb)
{
    if (line.empty())
        return false;
    xstring lower = line;
    lower.ToLower();
    if (!HasWord(LowerWords(lower), "sql")) {
        console.UnknownParameter(After(lower, verb));
        return false;
    }
    return console.GetInstance() != nullptr;
}

} // namespace

void TConsole::BackupDatabase(const xstring& line)
{
    if (!AsksForSql(*this, line, "backup"))
        return;
    TSQLBase* const database = Instance->GetDatabase();
    SQLite::TSQLBaseConnection* const connection = database ? database->GetConnection() : nullptr;
    const bool done =
        connection && connection->IsOpen() && connection->BackupTo(database->GetDatabaseName() + ".backup") == 0;
    Output->Write(done ? "backup successful\r\n" : "backup failed\r\n", done ? colour::White : colour::Red);
}

// Copying a file over the open database while orders run would pull their rows away under
// them: the restore runs only on a deactivated interface with an idle queue.
void TConsole::RestoreDatabase(const xstring& line)
{
    if (!AsksForSql(*this, line, "restore"))
        return;
    if (IsInterfaceActive() || !Instance->IsQueueIdle()) {
        Output->Write("restore refused: deactivate the interface and wait until no order runs\r\n", colour::Red);
        return;
    }
    TSQLBase* const database = Instance->GetDatabase();
    SQLite::TSQLBaseConnection* const connection = database ? database->GetConnection() : nullptr;
    const std::string file = database ? database->GetDatabaseName() + ".backup" : std::string();
    if (!database || !XFileSystem().FileExists(file)) {
        Output->Write("no backup file found\r\n", colour::Amber);
        return;
    }
    const bool done = connection && connection->IsOpen() && connection->RestoreFrom(file) == 0;
    Output->Write(done ? "restore successful\r\n" : "restore failed\r\n", done ? colour::White : colour::Red);
}
