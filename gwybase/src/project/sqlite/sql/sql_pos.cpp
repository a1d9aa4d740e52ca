/*
 * Creates the POS tables on a live connection and reads POS master data from them. Every lookup
 * except GetNextArticleDevice holds the object's lock. Each returns 0 or false without a
 * connection or a matching row, and turns a description from UTF-8 into Latin-1 when convert is
 * set. Shift lookups fall back to all-day or shift-0 rows through ORDER BY Shift DESC.
 */
#include "project/sqlite/sql/sql_pos.h"

#include <string>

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
    SQLSchema::CreateWithRows(*this, "Pos.Shifts", LayoutPosShifts, {"0,0,0,'default Shift'"});
    SQLSchema::CreateMissing(connection, "Pos.Articles", LayoutPosArticles);
}

namespace {

void SetDescription(xstring& description, const std::string& text, bool convert)
{
    description = text;
    if (convert)
        description.Convert(xstring::CONVERT_UTF8_TO_LATIN1_C1);
}

} // namespace

uint32_t TSQLPOS::GetShift(const xtime& time)
{
    scope_lock lock(*this);
    if (!IsConnected() || !time.IsValid())
        return 0;
    // The time becomes an hhmm number: 07:45 gives "0745", read as 745, which compares directly
    // with FromTime and ToTime.
    const std::string t = std::to_string(Unsigned(time.Format("%H%M")));
    // Several rows can match, and DESC makes the first value the highest shift. At 745, a shift 2
    // covering 600 to 1400 beats an all-day shift 0.
    const auto shift = SQLSchema::FirstValue(*Connection, "SELECT Shift FROM 'Pos.Shifts' WHERE (FromTime<=" + t +
                                                              " AND ToTime>=" + t +
                                                              ") OR (FromTime=0 AND ToTime=0) ORDER BY Shift DESC;");
    return shift ? Unsigned(*shift) : 0;
}

bool TSQLPOS::GetShiftDescription(uint32_t shift, xstring& description, bool convert)
{
    scope_lock lock(*this);
    description.clear();
    if (!IsConnected())
        return false;
    std::string sql = "SELECT Description FROM 'Pos.Shifts' WHERE Shift=" + std::to_string(shift);
    // Shift 0 is added as a fallback only for a non-zero shift; DESC returns the requested shift's
    // description when it has one.
    if (shift != 0)
        sql += " OR Shift=0";
    sql += " ORDER BY Shift DESC;";
    const auto value = SQLSchema::FirstValue(*Connection, sql);
    if (!value)
        return false;
    SetDescription(description, *value, convert);
    return true;
}

bool TSQLPOS::GetPayment(uint32_t payment, xstring& description, uint32_t& paymentType, bool convert)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return false;
    const SQLite::TSQLResult result = Connection->Query(
        "SELECT PaymentType,Description FROM 'Pos.Payments' WHERE Payment=" + std::to_string(payment) + " LIMIT 1;");
    if (result.Rows().empty())
        return false;
    const SQLite::TSQLResult::TRow& row = result.Rows().front();
    // Columns are read by position in the SELECT order: PaymentType, then Description.
    paymentType = Unsigned(row[0]);
    SetDescription(description, row[1], convert);
    return true;
}

int32_t TSQLPOS::GetOutlet(uint32_t outlet, xstring& description, bool convert)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return 0;
    const SQLite::TSQLResult result = Connection->Query("SELECT Description,Client FROM 'Pos.Outlets' WHERE Outlet=" +
                                                        std::to_string(outlet) + " AND Client NOT NULL;");
    if (result.Rows().empty())
        return 0;
    const SQLite::TSQLResult::TRow& row = result.Rows().front();
    SetDescription(description, row[0], convert);
    return static_cast<int32_t>(SQLSchema::Number(row[1].c_str()));
}

bool TSQLPOS::GetArticle(uint32_t device, uint32_t article, TDecimal& charge, uint32_t& taa, xstring& description,
                         bool convert)
{
    scope_lock lock(*this);
    // Outputs are reset before the checks, so every false return leaves a zero charge, TAA 0 and
    // an empty description.
    charge = DecimalZero;
    taa = 0;
    description.clear();
    if (!IsConnected())
        return false;
    const SQLite::TSQLResult result =
        Connection->Query("SELECT Charge,TAA,Description FROM 'Pos.Articles' WHERE Device=" + std::to_string(device) +
                          " AND Article=" + std::to_string(article) + " LIMIT 1;");
    if (result.Rows().empty())
        return false;
    const SQLite::TSQLResult::TRow& row = result.Rows().front();
    charge.FromString(row[0]);
    taa = Unsigned(row[1]);
    SetDescription(description, row[2], convert);
    return true;
}

bool TSQLPOS::GetNextArticleDevice(uint32_t device, uint32_t& next)
{
    next = 0;
    if (!IsConnected())
        return false;
    // Starting from 0 and passing each returned next back in walks all article devices in
    // ascending order until false.
    const auto value = SQLSchema::FirstValue(
        *Connection, "SELECT Device FROM 'Pos.Articles' WHERE Device>" + std::to_string(device) +
                         " ORDER BY Device LIMIT 1;");
    if (value)
        next = Unsigned(*value);
    return next != 0;
}
