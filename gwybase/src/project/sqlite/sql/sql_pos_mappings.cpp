/*
 * Resolves a point-of-sale payment, product group or cash register to its configured target by
 * reading the Mappings tables. Each method takes the object's lock and builds one SELECT that
 * returns the specific candidate rows together with the all-zero default rows. The rows are
 * ordered so that the more specific ones come first, and the final choice is made in C++. A lone
 * default row is returned at once. Otherwise a specific match wins and the default is the
 * fallback. A result of 0 means no mapping, and a row whose target is 0 counts as not chosen.
 */
#include <string>

#include "project/sqlite/sql/sql_pos.h"
#include "project/sqlite/sql/sql_schema.h"

// Keeps only the low 32 bits of the parsed value, so "-1" becomes 4294967295 and text that does
// not start with a number becomes 0.
uint32_t TSQLPOS::Unsigned(const std::string& text)
{
    return static_cast<uint32_t>(SQLSchema::Number(text.c_str()));
}

uint32_t TSQLPOS::GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return 0;
    const std::string p = std::to_string(payment);
    // SubPayment is not part of the WHERE clause. Rows for every sub-payment of this payment come
    // back, and the loop below picks among them.
    std::string sql = "SELECT HalvikPayment,Payment,SubPayment,FromOutlet FROM 'Mappings.Payment' WHERE (Payment=" + p;
    if (outlet != 0) {
        const std::string o = std::to_string(outlet);
        sql += " AND ((FromOutlet<=" + o + " AND ToOutlet>=" + o + ") OR (FromOutlet=0 AND ToOutlet=0)))";
    } else {
        sql += " AND FromOutlet=0 AND ToOutlet=0)";
    }
    // Adds the global default row to the result. ORDER BY Payment DESC then places it after the
    // rows of a nonzero payment.
    if (payment != 0)
        sql += " OR (Payment=0 AND SubPayment=0 AND FromOutlet=0 AND ToOutlet=0)";
    sql += "ORDER BY Payment DESC;";
    const SQLite::TSQLResult result = Connection->Query(sql);
    const auto& rows = result.Rows();
    if (rows.empty())
        return 0;
    enum { kTarget, kPayment, kSubPayment, kFromOutlet };
    if (rows.size() == 1 && Unsigned(rows[0][kPayment]) == 0 && Unsigned(rows[0][kSubPayment]) == 0 &&
        Unsigned(rows[0][kFromOutlet]) == 0)
        return Unsigned(rows[0][kTarget]);

    // A choice of 0 means nothing has been chosen yet. Example with payment 5 and sub-payment 2:
    // rows (5,2,outlet 0 → 10), (5,0 → 11) and (0,0 → 99) give 10 whichever of the first two comes
    // first. An exact row replaces a choice flagged as coming from SubPayment 0, but a SubPayment
    // 0 row never replaces an exact one.
    uint32_t choice = 0;
    bool fromSubPaymentZero = false;
    uint32_t fallback = 0;
    for (const SQLite::TSQLResult::TRow& row : rows) {
        const uint32_t rowPayment = Unsigned(row[kPayment]);
        const uint32_t rowSubPayment = Unsigned(row[kSubPayment]);
        const uint32_t rowFromOutlet = Unsigned(row[kFromOutlet]);
        if (rowPayment == payment && rowSubPayment == subPayment) {
            // An exact row limited to an outlet range is the most specific match possible, so it
            // ends the search.
            if (rowFromOutlet != 0) {
                choice = Unsigned(row[kTarget]);
                break;
            }
            if (choice == 0 || fromSubPaymentZero)
                choice = Unsigned(row[kTarget]);
        } else if (rowPayment == payment && rowSubPayment == 0) {
            if (choice == 0) {
                choice = Unsigned(row[kTarget]);
                fromSubPaymentZero = true;
            }
        } else if (rowPayment == 0 && rowSubPayment == 0 && rowFromOutlet == 0) {
            fallback = Unsigned(row[kTarget]);
        }
    }
    return choice != 0 ? choice : fallback;
}

uint32_t TSQLPOS::GetProductGroupMapping(uint32_t productGroup, uint32_t taxReference, uint32_t outlet, uint32_t shift)
{
    scope_lock lock(*this);
    if (!IsConnected() || productGroup == 0)
        return 0;
    const std::string g = std::to_string(productGroup);
    // A nonzero taxReference adds no SQL filter. Rows of any tax reference come back, and the loop
    // compares them.
    std::string sql = "SELECT TAA,TaxReference,Shift,FromProductGroup FROM 'Mappings.ProductGroup' WHERE "
                      "((FromProductGroup<=" +
                      g + " AND ToProductGroup>=" + g + ") OR (FromProductGroup=0 AND ToProductGroup=0))";
    if (outlet != 0) {
        const std::string o = std::to_string(outlet);
        sql += " AND ((FromOutlet<=" + o + " AND ToOutlet>=" + o + ") OR (FromOutlet=0 AND ToOutlet=0))";
    } else {
        sql += " AND FromOutlet=0 AND ToOutlet=0";
    }
    if (taxReference == 0)
        sql += " AND TaxReference=0";
    if (shift != 0)
        sql += " AND (Shift=" + std::to_string(shift) + " OR Shift=0)";
    else
        sql += " AND Shift=0";
    // Rows tied to a product-group range sort before the 0/0 default rows.
    sql += " ORDER BY FromProductGroup DESC;";
    const SQLite::TSQLResult result = Connection->Query(sql);
    const auto& rows = result.Rows();
    if (rows.empty())
        return 0;
    enum { kTaa, kTaxReference, kShift, kFromProductGroup };
    const auto isDefault = [](const SQLite::TSQLResult::TRow& row) {
        return Unsigned(row[kTaxReference]) == 0 && Unsigned(row[kShift]) == 0 && Unsigned(row[kFromProductGroup]) == 0;
    };
    if (rows.size() == 1 && isDefault(rows[0]))
        return Unsigned(rows[0][kTaa]);

    // Example with group 40, tax 7 and shift 2: rows (from 30, tax 7 → 500), (from 30, tax 0 →
    // 501) and (default → 900) give 500. Without the tax 7 row, the first ranged tax-0 row gives
    // 501; without both, the result is 900. A later tax match overwrites an earlier one.
    uint32_t choice = 0;
    uint32_t fallback = 0;
    for (const SQLite::TSQLResult::TRow& row : rows) {
        if (isDefault(row))
            fallback = Unsigned(row[kTaa]);
        const uint32_t rowTaxReference = Unsigned(row[kTaxReference]);
        if (taxReference != 0 && rowTaxReference == taxReference)
            choice = Unsigned(row[kTaa]);
        else if (choice == 0 && Unsigned(row[kFromProductGroup]) != 0 && rowTaxReference == 0)
            choice = Unsigned(row[kTaa]);
    }
    return choice != 0 ? choice : fallback;
}

uint32_t TSQLPOS::GetCashRegister(int32_t client, uint32_t original)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return 0;
    const std::string n = std::to_string(original);
    const std::string k = std::to_string(client);
    // With client 0, the range part matches rows of every client, which is why several rows are
    // refused further down.
    std::string sql = "SELECT Client,CashRegister FROM 'Mappings.CashRegister' WHERE (FromOriginal<=" + n +
                      " AND ToOriginal>=" + n;
    if (client != 0)
        sql += " AND (Client=" + k + " OR Client=0)";
    sql += ")";
    if (client != 0)
        sql += " OR (Client=" + k + " AND FromOriginal=0 AND ToOriginal=0)";
    sql += " OR (Client=0 AND FromOriginal=0 AND ToOriginal=0) ORDER BY FromOriginal DESC;";
    const SQLite::TSQLResult result = Connection->Query(sql);
    const auto& rows = result.Rows();
    if (rows.empty())
        return 0;
    if (rows.size() == 1)
        return Unsigned(rows[0][1]);
    // Several rows are ambiguous without a client.
    if (client == 0)
        return 0;
    // Example with client 2 and original 150: rows (Client 0, 100–199 → 4), (Client 2, 0–0 → 7)
    // and (Client 0, 0–0 → 1) give 7, because that is the first row naming the client. If no row
    // names the client, the first row in FromOriginal DESC order is used.
    for (const SQLite::TSQLResult::TRow& row : rows)
        if (SQLSchema::Number(row[0].c_str()) == client)
            return Unsigned(row[1]);
    return Unsigned(rows[0][1]);
}
