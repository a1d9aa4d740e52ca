/*
 * Declares every table layout defined in sql_tables.cpp and lists each one with its table name in
 * TableLayouts, whose order gives every layout its number. TableLayoutNumber maps a table name
 * back to that number, at compile time or at run time. Adding a layout takes an extern declaration
 * here, a definition in the source file and an entry in TableLayouts. Inserting the entry anywhere
 * but the end shifts the number of every later layout.
 */
#pragma once
// The table layouts of the interface database, in declaration order, and the shared
// decimal constants of the data layer.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "generic/sqlite/column.h"
#include "project/automate/decimal.h"

extern const SQLite::TColumn LayoutInterfaceConfig[];        // Interface.Config
// One layout serves two tables, but only Interface.Error has an entry in TableLayouts, so
// TableLayoutNumber("history.error") returns -1.
extern const SQLite::TColumn LayoutInterfaceError[];         // Interface.Error, history.error
extern const SQLite::TColumn LayoutInterfaceClients[];       // Interface.Clients
extern const SQLite::TColumn LayoutInterfaceClientsEdit[];   // Interface.Clients.Edit
extern const SQLite::TColumn LayoutRooms[];                  // Rooms
extern const SQLite::TColumn LayoutRoomsTreatments[];        // Rooms.Treatments
extern const SQLite::TColumn LayoutMessages[];               // Messages
extern const SQLite::TColumn LayoutHistoryMessages[];        // history.messages
// Likewise, Guests.ForeCast has no entry and gives -1.
extern const SQLite::TColumn LayoutGuests[];                 // Guests, Guests.ForeCast
extern const SQLite::TColumn LayoutExtensions[];             // Extensions
extern const SQLite::TColumn LayoutMappingsDevice[];         // Mappings.Device
extern const SQLite::TColumn LayoutPostedItems[];            // PostedItems
extern const SQLite::TColumn LayoutCallPricings[];           // CallCalculation.Pricings
extern const SQLite::TColumn LayoutCallCharges[];            // CallCalculation.Charges
extern const SQLite::TColumn LayoutCallTimeZones[];          // CallCalculation.TimeZones
extern const SQLite::TColumn LayoutCallDistanceZones[];      // CallCalculation.DistanceZones
extern const SQLite::TColumn LayoutCallFilters[];            // CallCalculation.Filters
extern const SQLite::TColumn LayoutWakeupCalls[];            // WakeupCalls
extern const SQLite::TColumn LayoutGuestsMessages[];         // Guests.Messages
extern const SQLite::TColumn LayoutGuestsCards[];            // Guests.Cards
extern const SQLite::TColumn LayoutPosOutlets[];             // Pos.Outlets
extern const SQLite::TColumn LayoutPosPayments[];            // Pos.Payments
extern const SQLite::TColumn LayoutPosShifts[];              // Pos.Shifts
extern const SQLite::TColumn LayoutMappingsProductGroup[];   // Mappings.ProductGroup
extern const SQLite::TColumn LayoutMappingsPayment[];        // Mappings.Payment
extern const SQLite::TColumn LayoutMappingsCashRegister[];   // Mappings.CashRegister
extern const SQLite::TColumn LayoutPosArticles[];            // Pos.Articles
extern const SQLite::TColumn LayoutMappingsRoom[];           // Mappings.Room
extern const SQLite::TColumn LayoutAccessPointOverlays[];    // AccessPoint.Overlays
extern const SQLite::TColumn LayoutGuestsInvoice[];          // Guests.Invoice
extern const SQLite::TColumn LayoutInterfaceConnector[];     // Interface.Connector
extern const SQLite::TColumn LayoutHistoryEod[];             // history.eod
extern const SQLite::TColumn LayoutInterfaceConfigDevices[]; // Interface.Config.Devices

// A layout with the name of the table it is declared for.
struct TTableLayout {
    // The exact table name, which TableLayoutNumber compares case-sensitively.
    const char* table;
    // Points at the first column; the array's own closing entry bounds it.
    const SQLite::TColumn* columns;
};

// Every layout; its number is its place here.
inline constexpr TTableLayout TableLayouts[] = {
    {"Interface.Config", LayoutInterfaceConfig},
    {"Interface.Error", LayoutInterfaceError},
    {"Interface.Clients", LayoutInterfaceClients},
    {"Interface.Clients.Edit", LayoutInterfaceClientsEdit},
    {"Rooms", LayoutRooms},
    {"Rooms.Treatments", LayoutRoomsTreatments},
    {"Messages", LayoutMessages},
    {"history.messages", LayoutHistoryMessages},
    {"Guests", LayoutGuests},
    {"Extensions", LayoutExtensions},
    {"Mappings.Device", LayoutMappingsDevice},
    {"PostedItems", LayoutPostedItems},
    {"CallCalculation.Pricings", LayoutCallPricings},
    {"CallCalculation.Charges", LayoutCallCharges},
    {"CallCalculation.TimeZones", LayoutCallTimeZones},
    {"CallCalculation.DistanceZones", LayoutCallDistanceZones},
    {"CallCalculation.Filters", LayoutCallFilters},
    {"WakeupCalls", LayoutWakeupCalls},
    {"Guests.Messages", LayoutGuestsMessages},
    {"Guests.Cards", LayoutGuestsCards},
    {"Pos.Outlets", LayoutPosOutlets},
    {"Pos.Payments", LayoutPosPayments},
    {"Pos.Shifts", LayoutPosShifts},
    {"Mappings.ProductGroup", LayoutMappingsProductGroup},
    {"Mappings.Payment", LayoutMappingsPayment},
    {"Mappings.CashRegister", LayoutMappingsCashRegister},
    {"Pos.Articles", LayoutPosArticles},
    {"Mappings.Room", LayoutMappingsRoom},
    {"AccessPoint.Overlays", LayoutAccessPointOverlays},
    {"Guests.Invoice", LayoutGuestsInvoice},
    {"Interface.Connector", LayoutInterfaceConnector},
    {"history.eod", LayoutHistoryEod},
    {"Interface.Config.Devices", LayoutInterfaceConfigDevices},
};

// std::size counts the entries, 33 here, stored as int32_t to match the layout numbers and the -1
// result.
inline constexpr int32_t TableLayoutCount = static_cast<int32_t>(std::size(TableLayouts));

// The number of the layout declared for a table; -1 for a table without one.
constexpr int32_t TableLayoutNumber(std::string_view table)
{
    // A linear search over the entries. For example, "Rooms" gives 4, while "rooms" gives -1
    // because the comparison is exact. The first match wins, so a duplicate name would hide any
    // later entry.
    for (int32_t number = 0; number < TableLayoutCount; ++number) {
        if (table == TableLayouts[number].table)
            return number;
    }
    return -1;
}
