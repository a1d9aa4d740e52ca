/*
 * Defines the column layouts of the interface database as constant arrays. Each array lists a
 * table's columns in order, with name, type and, where given, the NULL rule and row-key option.
 * TableLayouts in the header pairs the arrays with table names, and SQLSchema::CreateMissing and
 * CreateWithRows take one as the columns of a new table. Every array ends with the same all-empty
 * entry; only a pointer is passed around, so that entry is what bounds the list. Changing a layout
 * affects only tables created afterwards, because existing tables are left as they are.
 */
#include "project/sqlite/sql/sql_tables.h"

using SQLite::LayoutColumn;
using SQLite::NotNull;
using SQLite::Nullable;
using SQLite::RowKeyWithoutAutoIncrement;
using enum SQLite::TColumnType;

// Entries are addressed by Section and Key, both of which are required. Value may be NULL.
const SQLite::TColumn LayoutInterfaceConfig[] = {
    LayoutColumn("Section", ctText, NotNull),
    LayoutColumn("Key", ctText, NotNull),
    LayoutColumn("Value", ctText),
    {"", "", "", ""},
};

// Also used for history.error, so any change here applies to both tables.
const SQLite::TColumn LayoutInterfaceError[] = {
    LayoutColumn("Level", ctText, NotNull),
    LayoutColumn("Message", ctText, NotNull),
    LayoutColumn("TimeStamp", ctText),
    {"", "", "", ""},
};

// Client is the row key and is kept as given rather than auto-incremented. Clients.Edit repeats
// these columns but makes Client a plain required integer.
const SQLite::TColumn LayoutInterfaceClients[] = {
    LayoutColumn("Client", ctRowKey, Nullable, RowKeyWithoutAutoIncrement),
    LayoutColumn("Hotel", ctText),
    LayoutColumn("Disabled", ctInteger, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutInterfaceClientsEdit[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("Hotel", ctText),
    LayoutColumn("Disabled", ctInteger, NotNull),
    {"", "", "", ""},
};

// Client and RoomName are required, while the three integer state columns may be NULL.
const SQLite::TColumn LayoutRooms[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("RoomName", ctText, NotNull),
    LayoutColumn("CheckIn", ctInteger),
    LayoutColumn("RoomType", ctInteger),
    LayoutColumn("RoomState", ctInteger),
    {"", "", "", ""},
};

// IsRoom is ctBool, which TypedValue does not convert, so the JSON pages return it as text.
const SQLite::TColumn LayoutRoomsTreatments[] = {
    LayoutColumn("HalvikRoom", ctText, NotNull),
    LayoutColumn("IsRoom", ctBool, NotNull),
    {"", "", "", ""},
};

// Ref is the row key. history.messages has the same columns except TimeStamp and ExecuteTime, and
// there Ref is a plain required integer, so a row copied into it can keep its number.
const SQLite::TColumn LayoutMessages[] = {
    LayoutColumn("Ref", ctRowKey),
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("ResNo", ctInteger),
    LayoutColumn("MessageID", ctInteger, NotNull),
    LayoutColumn("MessageType", ctText),
    LayoutColumn("Automate", ctInteger, NotNull),
    LayoutColumn("AutomateClass", ctInteger, NotNull),
    LayoutColumn("QueueClient", ctInteger, NotNull),
    LayoutColumn("TimeStamp", ctText),
    LayoutColumn("ExecuteTime", ctInteger),
    LayoutColumn("Command", ctText),
    LayoutColumn("Flags", ctText),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutHistoryMessages[] = {
    LayoutColumn("Ref", ctInteger, NotNull),
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("ResNo", ctInteger),
    LayoutColumn("MessageID", ctInteger, NotNull),
    LayoutColumn("MessageType", ctText),
    LayoutColumn("Automate", ctInteger, NotNull),
    LayoutColumn("AutomateClass", ctInteger, NotNull),
    LayoutColumn("QueueClient", ctInteger, NotNull),
    LayoutColumn("Command", ctText),
    LayoutColumn("Flags", ctText),
    {"", "", "", ""},
};

// Shared by Guests and Guests.ForeCast. The first seven columns are required, and the wake-up,
// date, Flags and DisplayName columns may be NULL.
const SQLite::TColumn LayoutGuests[] = {
    LayoutColumn("ResNo", ctInteger, NotNull),
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("RoomName", ctText, NotNull),
    LayoutColumn("CheckOut", ctInteger, NotNull),
    LayoutColumn("Master", ctInteger, NotNull),
    LayoutColumn("Sequence", ctInteger, NotNull),
    LayoutColumn("Caller", ctInteger, NotNull),
    LayoutColumn("Arrival", ctInteger),
    LayoutColumn("Departure", ctInteger),
    LayoutColumn("WakeNumber", ctInteger),
    LayoutColumn("WakeUpTime", ctInteger),
    LayoutColumn("WakeTries", ctInteger),
    LayoutColumn("Flags", ctText),
    LayoutColumn("DisplayName", ctText),
    {"", "", "", ""},
};

// Every column is required, including the five integer settings after Extension.
const SQLite::TColumn LayoutExtensions[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("RoomName", ctText, NotNull),
    LayoutColumn("Extension", ctText, NotNull),
    LayoutColumn("Wakeup", ctInteger, NotNull),
    LayoutColumn("Groups", ctInteger, NotNull),
    LayoutColumn("Switch", ctInteger, NotNull),
    LayoutColumn("Lamp", ctInteger, NotNull),
    LayoutColumn("CCT", ctInteger, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsDevice[] = {
    LayoutColumn("Device", ctInteger, NotNull),
    LayoutColumn("TAA", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Total is ctText, as are Charge, BaseCharge and Amount in other layouts, so the JSON pages return
// it as a string rather than a number.
const SQLite::TColumn LayoutPostedItems[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("RoomName", ctText, NotNull),
    LayoutColumn("ResNo", ctInteger, NotNull),
    LayoutColumn("HalvikRef", ctInteger, NotNull),
    LayoutColumn("Total", ctText, NotNull),
    LayoutColumn("Quantity", ctInteger, NotNull),
    LayoutColumn("TimeStamp", ctText, NotNull),
    LayoutColumn("Command", ctText, NotNull),
    {"", "", "", ""},
};

// Ref is the row key. Every other column is required, with BaseCharge kept as text.
const SQLite::TColumn LayoutCallPricings[] = {
    LayoutColumn("Ref", ctRowKey),
    LayoutColumn("LineNumber", ctInteger, NotNull),
    LayoutColumn("DistanceZone", ctText, NotNull),
    LayoutColumn("TimeZone", ctText, NotNull),
    LayoutColumn("TimeUnits", ctInteger, NotNull),
    LayoutColumn("BaseCharge", ctText, NotNull),
    LayoutColumn("BaseOnly", ctInteger, NotNull),
    {"", "", "", ""},
};

// TimeUnits and Charge are both text here, unlike the integer TimeUnits of the pricing layout.
const SQLite::TColumn LayoutCallCharges[] = {
    LayoutColumn("TimeUnits", ctText, NotNull),
    LayoutColumn("Charge", ctText, NotNull),
    LayoutColumn("Rule", ctInteger, NotNull),
    LayoutColumn("PricingRef", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Every column is required. FromTime and ToTime are integers, and TimeZone is text.
const SQLite::TColumn LayoutCallTimeZones[] = {
    LayoutColumn("DayOfWeek", ctInteger, NotNull),
    LayoutColumn("FromTime", ctInteger, NotNull),
    LayoutColumn("ToTime", ctInteger, NotNull),
    LayoutColumn("TimeZone", ctText, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallDistanceZones[] = {
    LayoutColumn("DialledNumber", ctText, NotNull),
    LayoutColumn("DistanceZone", ctText, NotNull),
    LayoutColumn("Threshold", ctInteger, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallFilters[] = {
    LayoutColumn("DialledNumber", ctText, NotNull),
    LayoutColumn("DeleteChars", ctInteger, NotNull),
    LayoutColumn("ReplaceWith", ctText, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutWakeupCalls[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("RoomName", ctText, NotNull),
    LayoutColumn("WakeNumber", ctInteger),
    LayoutColumn("WakeUpTime", ctInteger),
    LayoutColumn("Performed", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Every column except TimeStamp is required.
const SQLite::TColumn LayoutGuestsMessages[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("ResNo", ctInteger, NotNull),
    LayoutColumn("Number", ctInteger, NotNull),
    LayoutColumn("Sent", ctInteger, NotNull),
    LayoutColumn("Read", ctInteger, NotNull),
    LayoutColumn("Text", ctText, NotNull),
    LayoutColumn("Hash", ctInteger, NotNull),
    LayoutColumn("TimeStamp", ctText),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutGuestsCards[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("ResNo", ctInteger, NotNull),
    LayoutColumn("CardIdentifier", ctText, NotNull),
    LayoutColumn("CardSequence", ctInteger, NotNull),
    LayoutColumn("Reference", ctInteger, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosOutlets[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("Outlet", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Unlike every other layout here, all of its columns may be NULL.
const SQLite::TColumn LayoutPosPayments[] = {
    LayoutColumn("Payment", ctInteger),
    LayoutColumn("PaymentType", ctInteger),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosShifts[] = {
    LayoutColumn("Shift", ctInteger, NotNull),
    LayoutColumn("FromTime", ctInteger, NotNull),
    LayoutColumn("ToTime", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Read by TSQLPOS::GetProductGroupMapping, which compares these range columns with the value and
// with 0 as a wildcard. Every column but Description is NotNull, because a NULL would match
// neither a range nor =0, and such a row would never be found.
const SQLite::TColumn LayoutMappingsProductGroup[] = {
    LayoutColumn("FromProductGroup", ctInteger, NotNull),
    LayoutColumn("ToProductGroup", ctInteger, NotNull),
    LayoutColumn("TaxReference", ctInteger, NotNull),
    LayoutColumn("FromOutlet", ctInteger, NotNull),
    LayoutColumn("ToOutlet", ctInteger, NotNull),
    LayoutColumn("Shift", ctInteger, NotNull),
    LayoutColumn("TAA", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Read by GetPaymentMapping. FromOutlet and ToOutlet both 0 mean any outlet, and Payment 0 with
// SubPayment 0 and no outlet is the global default. HalvikPayment is the value returned.
const SQLite::TColumn LayoutMappingsPayment[] = {
    LayoutColumn("Payment", ctInteger, NotNull),
    LayoutColumn("SubPayment", ctInteger, NotNull),
    LayoutColumn("FromOutlet", ctInteger, NotNull),
    LayoutColumn("ToOutlet", ctInteger, NotNull),
    LayoutColumn("HalvikPayment", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

// Read by GetCashRegister. A FromOriginal–ToOriginal range, or 0/0 for any value, is combined with
// Client, where 0 stands for every client. CashRegister is the value returned.
const SQLite::TColumn LayoutMappingsCashRegister[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("FromOriginal", ctInteger, NotNull),
    LayoutColumn("ToOriginal", ctInteger, NotNull),
    LayoutColumn("CashRegister", ctInteger, NotNull),
    LayoutColumn("Description", ctText),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosArticles[] = {
    LayoutColumn("Device", ctInteger, NotNull),
    LayoutColumn("Article", ctInteger, NotNull),
    LayoutColumn("Charge", ctText, NotNull),
    LayoutColumn("TAA", ctInteger, NotNull),
    LayoutColumn("Description", ctText, NotNull),
    {"", "", "", ""},
};

// Both room names are required text.
const SQLite::TColumn LayoutMappingsRoom[] = {
    LayoutColumn("DeviceRoom", ctText, NotNull),
    LayoutColumn("HalvikRoom", ctText, NotNull),
    {"", "", "", ""},
};

const SQLite::TColumn LayoutAccessPointOverlays[] = {
    LayoutColumn("Type", ctText, NotNull),
    LayoutColumn("Source", ctText, NotNull),
    LayoutColumn("Overlay", ctText, NotNull),
    {"", "", "", ""},
};

// Amount is text. Currency and the three integer columns after it may be NULL.
const SQLite::TColumn LayoutGuestsInvoice[] = {
    LayoutColumn("Client", ctInteger, NotNull),
    LayoutColumn("ResNo", ctInteger, NotNull),
    LayoutColumn("Date", ctText, NotNull),
    LayoutColumn("Text", ctText, NotNull),
    LayoutColumn("Amount", ctText, NotNull),
    LayoutColumn("Currency", ctText),
    LayoutColumn("Type", ctInteger),
    LayoutColumn("MainGroup", ctInteger),
    LayoutColumn("Payment", ctInteger),
    {"", "", "", ""},
};

// Only Socket and IP are required; CID and every column after IP may be NULL.
const SQLite::TColumn LayoutInterfaceConnector[] = {
    LayoutColumn("CID", ctInteger),
    LayoutColumn("Socket", ctInteger, NotNull),
    LayoutColumn("IP", ctText, NotNull),
    LayoutColumn("Machine", ctText),
    LayoutColumn("UUID", ctText),
    LayoutColumn("TimeStamp", ctText),
    LayoutColumn("Version", ctText),
    LayoutColumn("Port", ctInteger),
    LayoutColumn("SSL", ctInteger),
    {"", "", "", ""},
};

// A row key that replaces an earlier row of the same date.
const SQLite::TColumn LayoutHistoryEod[] = {
    LayoutColumn("Date", ctRowKey, NotNull, RowKeyWithoutAutoIncrement),
    LayoutColumn("Offset", ctInteger, NotNull),
    {"", "", "", ""},
};

// All four columns are required.
const SQLite::TColumn LayoutInterfaceConfigDevices[] = {
    LayoutColumn("DeviceID", ctInteger, NotNull),
    LayoutColumn("DeviceName", ctText, NotNull),
    LayoutColumn("Config", ctText, NotNull),
    LayoutColumn("rBox", ctText, NotNull),
    {"", "", "", ""},
};
