/*
 * Constructs the hold, trying the handle lock only after the object lock was gained.
 */
#include "project/admin/console/database_hold.h"

#include "project/sqlite/sql/sql_base.h"

TDatabaseHold::TDatabaseHold(TSQLBase& object) : Object(object)
{
    SQLite::TSQLBaseConnection* const connection = object.GetConnection();
    if (Object.owns_lock() && connection)
        Handle.emplace(*connection);
}
