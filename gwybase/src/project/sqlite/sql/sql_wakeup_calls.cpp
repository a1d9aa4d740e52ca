#include "project/sqlite/sql/sql_wakeup_calls.h"

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

TSQLWakeupCalls::TSQLWakeupCalls(TSQLBase* master) : TSQLBase(master)
{
    if (IsConnected())
        SQLSchema::CreateMissing(*Connection, "WakeupCalls", LayoutWakeupCalls);
}
