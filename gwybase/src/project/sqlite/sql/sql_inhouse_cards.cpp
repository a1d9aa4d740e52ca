// Key cards (table Guests.Cards) and invoice lines (table Guests.Invoice) of reservations.
#include <string>

#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"
#include "project/sqlite/sql/sql_tables.h"

using SQLRow::Number;
using SQLRow::Text;

namespace {

// Card identifiers, invoice texts and currencies come from outside: they are bound.

std::string ReservationFilter(int32_t client, uint32_t resNo)
{
    // Client is written here as a signed decimal, whereas AddCard writes its unsigned value. The
    // text starts with a space so it can follow a table name.
    return " WHERE Client=" + std::to_string(client) + " AND ResNo=" + std::to_string(resNo);
}

// "CardIdentifier" compared with one bound value.
std::string CardComparison(bool contains)
{
    // contains selects a LIKE match, which is paired with the value from CardValue.
    return contains ? "CardIdentifier LIKE ?" : "CardIdentifier=?";
}

std::string CardValue(const std::string& identifier, bool contains)
{
    // For example, "A12" becomes "%A12%", which matches any identifier containing it.
    return contains ? "%" + identifier + "%" : identifier;
}

// Lines are written with this format and read back with the matching pattern below. Only minutes
// are kept, so seconds are lost. Putting the year first means that ordering the texts orders the
// dates, as long as the fields have fixed width.
constexpr const char* kInvoiceDateFormat = "%Y.%m.%d %H:%M";
constexpr const char* kInvoiceDatePattern = "YYYY.MM.DD hh:mm";

} // namespace

void TSQLInhouseState::AddCard(const TGuestCard& card, uint32_t reference, uint32_t sequence)
{
    scope_lock lock(*this);
    if (!IsConnected())
        return;
    const std::string client = std::to_string(static_cast<uint32_t>(card.Client));
    const std::string resNo = std::to_string(card.ResNo);
    // A card with the same client, reservation, identifier, sequence and reference is stored only
    // once; Get(0) is set when such a row already exists.
    const SQLite::TSQLResult found =
        Connection->Query("SELECT _ROWID_ FROM 'Guests.Cards' WHERE Client=" + client + " AND ResNo=" + resNo +
                              " AND CardIdentifier=? AND CardSequence=" + std::to_string(sequence) +
                              " AND Reference=" + std::to_string(reference),
                          {card.CardIdentifier});
    if (found.Get(0))
        return;
    // Only the identifier is bound; the numbers go in as decimal text.
    Connection->Exec("INSERT INTO 'Guests.Cards' (Client,ResNo,CardIdentifier,CardSequence,Reference) VALUES (" +
                         client + "," + resNo + ",?," + std::to_string(sequence) + "," + std::to_string(reference) +
                         " );",
                     {card.CardIdentifier});
}

bool TSQLInhouseState::DeleteCards(int32_t client, uint32_t resNo, std::vector<TGuestCard>& list)
{
    scope_lock lock(*this);
    // A client or reservation of 0 is refused, and list is then left as it was.
    if (!IsConnected() || client == 0 || resNo == 0)
        return false;
    list.clear();
    SQLite::TSQLResult result =
        Connection->Query("SELECT CardIdentifier FROM 'Guests.Cards'" + ReservationFilter(client, resNo) + ";");
    // The identifiers are read before the delete so they can be handed back.
    for (bool row = result.First(); row; row = result.Next())
        list.push_back(TGuestCard{client, resNo, Text(result, "CardIdentifier")});
    // Cards still in the table after a refused delete are not handed back as removed.
    if (result.RowCount() > 0 && Connection->Exec("DELETE FROM 'Guests.Cards'" + ReservationFilter(client, resNo) +
                                                  ";") != SQLite::kOk)
        list.clear();
    // Returns true only when cards were found and their rows deleted; when there are no cards, no
    // DELETE is sent.
    return !list.empty();
}

bool TSQLInhouseState::FindCards(std::vector<TGuestCard>& list, const xstring& identifier, bool contains,
                                 bool reversed)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected())
        return false;
    // Rows with client or reservation 0 are never listed; an empty identifier lists every other
    // card.
    std::string sql = "SELECT Client,ResNo,CardIdentifier FROM 'Guests.Cards' WHERE Client!=0 AND ResNo!=0";
    SQLite::TSQLParams params;
    if (!identifier.empty()) {
        sql += " AND (" + CardComparison(contains);
        params.emplace_back(CardValue(identifier, contains));
        // reversed also matches the identifier read backwards, so "AB12" finds "21BA" too. A
        // one-character identifier reverses to itself and adds nothing.
        if (reversed && identifier.size() > 1) {
            sql += " OR " + CardComparison(contains);
            params.emplace_back(CardValue(std::string(identifier.rbegin(), identifier.rend()), contains));
        }
        sql += ")";
    }
    SQLite::TSQLResult result = Connection->Query(sql + ";", params);
    for (bool row = result.First(); row; row = result.Next())
        list.push_back(TGuestCard{static_cast<int32_t>(Number(result, "Client")),
                                  static_cast<uint32_t>(Number(result, "ResNo")), Text(result, "CardIdentifier")});
    return !list.empty();
}

bool TSQLInhouseState::DeleteRoomCards(int32_t client, const xstring& roomName, std::vector<TGuestCard>& list)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || roomName.empty())
        return false;
    list.clear();
    std::vector<TReservation> guests;
    // The room's guests come from GetRoomGuests, and each guest's cards are deleted with
    // DeleteCards. Each DeleteCards call clears cards, so only that guest's cards are appended.
    GetRoomGuests(client, roomName, guests);
    std::vector<TGuestCard> cards;
    for (const TReservation& guest : guests)
        if (DeleteCards(guest.Client, guest.ResNo, cards))
            list.insert(list.end(), cards.begin(), cards.end());
    return !list.empty();
}

void TSQLInhouseState::AddInvoiceLine(const TInvoiceLine& line)
{
    scope_lock lock(*this);
    if (!IsConnected() || line.Client == 0 || line.ResNo == 0)
        return;
    // The invoice table is created when the first line is written, which is why the readers check
    // that it exists.
    SQLSchema::CreateMissing(*Connection, "Guests.Invoice", LayoutGuestsInvoice);
    // Date, text, amount and currency are bound; client (as unsigned), reservation, type, group
    // and payment flag go in as numbers.
    Connection->Exec(
        "INSERT INTO 'Guests.Invoice' (Client,ResNo,Date,Text,Amount,Currency,Type,MainGroup,Payment) VALUES (" +
            std::to_string(static_cast<uint32_t>(line.Client)) + "," + std::to_string(line.ResNo) + ",?,?,?,?," +
            std::to_string(line.Type) + "," + std::to_string(line.MainGroup) + "," + (line.Payment ? "1" : "0") +
            ");",
        {line.Date.Format(kInvoiceDateFormat), line.Text, line.Amount.ToString(true), line.Currency});
}

void TSQLInhouseState::DeleteInvoice(int32_t client, uint32_t resNo)
{
    scope_lock lock(*this);
    // If the table does not exist, nothing was ever written, so there is nothing to delete.
    if (IsConnected() && client != 0 && resNo != 0 && Connection->ExistTable("Guests.Invoice"))
        Connection->Exec("DELETE FROM 'Guests.Invoice'" + ReservationFilter(client, resNo) + ";");
}

bool TSQLInhouseState::GetInvoice(int32_t client, uint32_t resNo, std::vector<TInvoiceLine>& list)
{
    scope_lock lock(*this);
    list.clear();
    // list is emptied before any check, so a false return always leaves it empty.
    if (!IsConnected() || client == 0 || resNo == 0 || !Connection->ExistTable("Guests.Invoice"))
        return false;
    SQLite::TSQLResult result =
        Connection->Query("SELECT * FROM 'Guests.Invoice'" + ReservationFilter(client, resNo) + " ORDER BY Date;");
    for (bool row = result.First(); row; row = result.Next()) {
        TInvoiceLine& line = list.emplace_back();
        line.Client = client;
        line.ResNo = resNo;
        // Each line's date gets a starting value before the stored text is parsed with
        // kInvoiceDatePattern.
        line.Date = xtime(true);
        line.Date.Parse(Text(result, "Date"), kInvoiceDatePattern);
        line.Text = Text(result, "Text");
        line.Amount.FromString(std::string(Text(result, "Amount")));
        line.Currency = Text(result, "Currency");
        line.Type = static_cast<uint32_t>(Number(result, "Type"));
        line.MainGroup = static_cast<uint32_t>(Number(result, "MainGroup"));
        // Any non-zero Payment counts as a payment.
        line.Payment = Number(result, "Payment") != 0;
    }
    return !list.empty();
}
