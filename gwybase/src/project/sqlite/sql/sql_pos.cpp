#include "project/sqlite/sql/sql_pos.h"

#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_tables.h"

TSQLPOS::TSQLPOS(TSQLBase* master) : TSQLBase(master)
{
    if (!IsConnected())
        return;
    SQLite::TSQLBaseConnection& connection = *Connection;
    SQLSchema::CreateMissing(connection, "PostedItems", LayoutPostedItems);
    SQLSchema::CreateMissing(connection, "Pos.Outlets", LayoutPosOutlets);
    SQLSchema::CreateMissing(connection, "Pos.Payments", LayoutPosPayments);
    if (SQLSchema::CreateMissing(connection, "Pos.Shifts", LayoutPosShifts))
        SQLSchema::InsertRows(*this, "Pos.Shifts", {"0,0,0,'default Shift'"}, false);
    SQLSchema::CreateMissing(connection, "Pos.Articles", LayoutPosArticles);
}
