// Messages the PMS holds for a guest (table Guests.Messages).
#include <string>

#include "generic/crypto/murmurhash3.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_row.h"

using SQLRow::Number;
using SQLRow::Text;

namespace {

// kStampFormat writes the stamp in AddGuestMessage and kStampPattern reads it back in
// GetGuestMessages. Only texts of the pattern's 19 characters are parsed.
constexpr const char* kStampFormat = "%Y.%m.%d %H%:%M%:%S";
constexpr const char* kStampPattern = "yyyy.MM.dd hh:mm:ss";

// Selects by reservation. NumberFilter below selects by message Number under a client, whatever
// the ResNo.
std::string ReservationFilter(int32_t client, uint32_t resNo)
{
    return " WHERE Client=" + std::to_string(client) + " AND ResNo=" + std::to_string(resNo);
}

std::string NumberFilter(int32_t client, uint32_t number)
{
    return " WHERE Client=" + std::to_string(client) + " AND Number=" + std::to_string(number);
}

// Uses seed 0. It is applied to rows whose stored Hash is 0, so that hash exists only in memory.
uint32_t TextHash(const xstring& text)
{
    return XHash().MurmurHash3(text.data(), static_cast<int32_t>(text.size()), 0);
}

// One TReservation (ResNo, Client) per row.
bool ReservationList(const SQLite::TSQLResult& result, std::vector<TReservation>& list)
{
    // Appends without clearing, so callers clear the list first. Cells are read as Client then
    // ResNo, the order of the selects that feed this, and a missing cell is passed on as null.
    for (const SQLite::TSQLResult::TRow& row : result.Rows()) {
        TReservation& reservation = list.emplace_back();
        reservation.Client = static_cast<int32_t>(SQLSchema::Number(row.size() > 0 ? row[0].c_str() : nullptr));
        reservation.ResNo = static_cast<uint32_t>(SQLSchema::Number(row.size() > 1 ? row[1].c_str() : nullptr));
    }
    return !list.empty();
}

} // namespace

// New rows start unsent and unread. The caller's Hash is stored as given, 0 included.
void TSQLInhouseState::AddGuestMessage(int32_t client, uint32_t resNo, const TGuestMessage& message)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || resNo == 0 || message.Number == 0 || message.Text.empty())
        return;
    const xstring stamp = xtime(true).Format(kStampFormat);
    // Message texts come from the PMS: bound, not pasted into the statement.
    Connection->Exec("INSERT INTO 'Guests.Messages' (Client,ResNo,Number,Sent,Read,Text,Hash,TimeStamp) VALUES (" +
                         std::to_string(client) + "," + std::to_string(resNo) + "," + std::to_string(message.Number) +
                         ",0,0,?," + std::to_string(message.Hash) + ",?);",
                     {message.Text, stamp});
}

// Returns only rows with non-NULL Text, sorted by Number. With numbersOnly, Text and TimeStamp are
// not selected: Text stays empty, no hash is computed, and TimeStamp is the time of reading.
bool TSQLInhouseState::GetGuestMessages(int32_t client, uint32_t resNo, std::vector<TGuestMessage>& list,
                                        bool onlyUnsent, bool onlyUnread, bool numbersOnly)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || client == 0 || resNo == 0)
        return false;
    std::string sql = std::string("SELECT ") + (numbersOnly ? "Number,Hash,Sent,Read" : "*") +
                      " FROM 'Guests.Messages'" + ReservationFilter(client, resNo);
    if (onlyUnsent)
        sql += " AND Sent==0";
    if (onlyUnread)
        sql += " AND Read==0";
    SQLite::TSQLResult result = Connection->Query(sql + " AND Text NOT NULL ORDER BY Number;");
    if (!result.First())
        return false;
    // A row without a usable stamp keeps the time of the row before it.
    xtime stamp(true);
    do {
        TGuestMessage& message = list.emplace_back();
        if (!numbersOnly) {
            message.Text = Text(result, "Text");
            const xstring text = Text(result, "TimeStamp");
            // Only a 19-character text is parsed. A failed parse leaves an invalid time, which the
            // next check replaces with the current time.
            if (text.size() == 19)
                stamp.ParsePattern(text, kStampPattern);
            if (!stamp.IsValid())
                stamp = xtime(true);
        }
        message.Client = client;
        message.ResNo = resNo;
        message.Number = static_cast<uint32_t>(Number(result, "Number"));
        message.Hash = static_cast<uint32_t>(Number(result, "Hash"));
        message.Sent = Number(result, "Sent") != 0;
        message.Read = Number(result, "Read") != 0;
        // A missing hash is filled from the text in memory only; the row keeps its 0.
        if (!message.Text.empty() && message.Hash == 0)
            message.Hash = TextHash(message.Text);
        message.TimeStamp = stamp;
    } while (result.Next());
    return true;
}

void TSQLInhouseState::ResetMessagesSent(int32_t client, uint32_t resNo)
{
    scope_lock lock(*this);
    if (IsConnected() && client != 0 && resNo != 0)
        Connection->Exec("UPDATE 'Guests.Messages' SET Sent=0" + ReservationFilter(client, resNo) + ";");
}

// Messages are addressed by Number under a client, so every row with that Number is marked,
// whatever its ResNo.
void TSQLInhouseState::SetMessageSent(int32_t client, uint32_t number)
{
    scope_lock lock(*this);
    if (IsConnected() && client != 0 && number != 0)
        Connection->Exec("UPDATE 'Guests.Messages' SET Sent=1" + NumberFilter(client, number) + ";");
}

void TSQLInhouseState::SetMessageRead(int32_t client, uint32_t number)
{
    scope_lock lock(*this);
    if (IsConnected() && client != 0 && number != 0)
        Connection->Exec("UPDATE 'Guests.Messages' SET Read=1" + NumberFilter(client, number) + ";");
}

// Only messages already marked read are removed; unread ones stay.
void TSQLInhouseState::DeleteReadMessages(int32_t client, uint32_t resNo)
{
    scope_lock lock(*this);
    if (IsConnected() && client != 0 && resNo != 0)
        Connection->Exec("DELETE FROM 'Guests.Messages' WHERE Read=1 AND Client=" + std::to_string(client) +
                         " AND ResNo=" + std::to_string(resNo) + ";");
}

// Unlike the setters, a number of 0 is not rejected here.
void TSQLInhouseState::DeleteGuestMessage(int32_t client, uint32_t number)
{
    scope_lock lock(*this);
    if (IsConnected() && client != 0)
        Connection->Exec("DELETE FROM 'Guests.Messages'" + NumberFilter(client, number) + ";");
}

// True with an empty text means the query ran but no unread message has that number.
bool TSQLInhouseState::GetUnreadMessageText(int32_t client, uint32_t number, xstring& text)
{
    scope_lock lock(*this);
    if (!IsConnected() || client == 0 || number == 0)
        return false;
    const SQLite::TSQLResult result =
        Connection->Query("SELECT Text FROM 'Guests.Messages'" + NumberFilter(client, number) + " AND Read=0;");
    const char* value = result.Get(0);
    text = value ? value : "";
    // A refused query is no answer.
    return Connection->LastResult == SQLite::kOk;
}

// Adds one entry per matching message row, so a reservation with two matching messages appears
// twice. Searching "12" matches Number 112 or 1203, and any "%" or "_" typed into the search text
// acts as a wildcard as well.
bool TSQLInhouseState::FindMessageReservations(const xstring& number, const xstring& resNo,
                                               std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || number.empty())
        return false;
    // The search texts are bound; they match anywhere inside the stored numbers.
    std::string sql = "SELECT Client, ResNo FROM 'Guests.Messages' WHERE Number Like ?";
    SQLite::TSQLParams params = {"%" + number + "%"};
    if (!resNo.empty()) {
        sql += " AND ResNo Like ?";
        params.emplace_back("%" + resNo + "%");
    }
    return ReservationList(Connection->Query(sql + " ORDER BY Client;", params), list);
}

// The exact-number form of the search above, again adding one entry per message row.
bool TSQLInhouseState::GetMessageReservations(uint32_t number, std::vector<TReservation>& list)
{
    scope_lock lock(*this);
    list.clear();
    if (!IsConnected() || number == 0)
        return false;
    return ReservationList(Connection->Query("SELECT Client, ResNo FROM 'Guests.Messages' WHERE Number=" +
                                             std::to_string(number) + " ORDER BY Client;"),
                           list);
}
