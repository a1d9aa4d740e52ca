/*
 * Sets up the interface's configuration store on a live connection. It creates the configuration
 * table filled with default settings, then the error table, then a history table whose trigger
 * copies each error row into it before that row is deleted.
 */
#include "project/sqlite/sql/sql_interface_config.h"

#include <string>
#include <vector>

#include "generic/date/xtime.h"
#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

namespace {

std::vector<std::string> DefaultConfigRows()
{
    // Today's local date as eight digits, year then month then day, seeds the HalvikDate setting.
    const std::string today = xtime(true).Format("%Y%m%d");
    return {
        "'System','Version','" + std::to_string(TSQLInterfaceConfig::ProgramVersion) + "'",
        "'System','StationIP',''",
        "'System','Active','0'",
        "'System','HalvikDate','" + today + "'",
        "'System','StationNumber','0'",
        "'ComServer','IP','127.0.0.1'",
        "'ComServer','Port','90'",
        "'WebAccess','Port','7755'",
        "'Config','CID','1'",
        "'PosPosting','CashRegistersFromOutlets','1'",
        "'PosPosting','GratuitiesAsTAAAlsoInPPL3','2'",
        "'PosPosting','ExpensesAsTAAAlsoInPPL3','2'",
    };
}

} // namespace

TSQLInterfaceConfig::TSQLInterfaceConfig(TSQLBase* master) : TSQLConfig(master)
{
    if (!IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *Connection;
    SQLSchema::CreateWithRows(*this, TableName, LayoutInterfaceConfig, DefaultConfigRows());
    SQLSchema::CreateMissing(connection, "Interface.Error", LayoutInterfaceError);
    // Interface.Error must already exist at this point, because SQLite cannot create a trigger on
    // a missing table.
    SQLSchema::CreateWithRows(*this, "history.error", LayoutInterfaceError, {},
                              "CREATE TRIGGER IF NOT EXISTS 'err.backup' BEFORE DELETE ON 'Interface.Error' FOR EACH "
                              "ROW BEGIN INSERT INTO 'history.error' VALUES(old.Level,old.Message,old.TimeStamp);END;");
}
