#pragma once
// The table layouts of the interface database, in declaration order, and the shared
// decimal constants of the data layer.
#include <cstdint>

#include "generic/sqlite/column.h"
#include "project/automate/decimal.h"

extern const SQLite::TColumn LayoutInterfaceConfig[];        // 0 Interface.Config
extern const SQLite::TColumn LayoutInterfaceError[];         // 1 Interface.Error, history.error
extern const SQLite::TColumn LayoutInterfaceClients[];       // 2 Interface.Clients
extern const SQLite::TColumn LayoutInterfaceClientsEdit[];   // 3 Interface.Clients.Edit
extern const SQLite::TColumn LayoutRooms[];                  // 4 Rooms
extern const SQLite::TColumn LayoutRoomsTreatments[];        // 5 Rooms.Treatments
extern const SQLite::TColumn LayoutMessages[];               // 6 Messages
extern const SQLite::TColumn LayoutHistoryMessages[];        // 7 history.messages
extern const SQLite::TColumn LayoutGuests[];                 // 8 Guests, Guests.ForeCast
extern const SQLite::TColumn LayoutExtensions[];             // 9 Extensions
extern const SQLite::TColumn LayoutMappingsDevice[];         // 10 Mappings.Device
extern const SQLite::TColumn LayoutPostedItems[];            // 11 PostedItems
extern const SQLite::TColumn LayoutCallPricings[];           // 12 CallCalculation.Pricings
extern const SQLite::TColumn LayoutCallCharges[];            // 13 CallCalculation.Charges
extern const SQLite::TColumn LayoutCallTimeZones[];          // 14 CallCalculation.TimeZones
extern const SQLite::TColumn LayoutCallDistanceZones[];      // 15 CallCalculation.DistanceZones
extern const SQLite::TColumn LayoutCallFilters[];            // 16 CallCalculation.Filters
extern const SQLite::TColumn LayoutWakeupCalls[];            // 17 WakeupCalls
extern const SQLite::TColumn LayoutGuestsMessages[];         // 18 Guests.Messages
extern const SQLite::TColumn LayoutGuestsCards[];            // 19 Guests.Cards
extern const SQLite::TColumn LayoutPosOutlets[];             // 20 Pos.Outlets
extern const SQLite::TColumn LayoutPosPayments[];            // 21 Pos.Payments
extern const SQLite::TColumn LayoutPosShifts[];              // 22 Pos.Shifts
extern const SQLite::TColumn LayoutMappingsProductGroup[];   // 23 Mappings.ProductGroup
extern const SQLite::TColumn LayoutMappingsPayment[];        // 24 Mappings.Payment
extern const SQLite::TColumn LayoutMappingsCashRegister[];   // 25 Mappings.CashRegister
extern const SQLite::TColumn LayoutPosArticles[];            // 26 Pos.Articles
extern const SQLite::TColumn LayoutMappingsRoom[];           // 27 Mappings.Room
extern const SQLite::TColumn LayoutAccessPointOverlays[];    // 28 AccessPoint.Overlays
extern const SQLite::TColumn LayoutGuestsInvoice[];          // 29 Guests.Invoice
extern const SQLite::TColumn LayoutInterfaceConnector[];     // 30 Interface.Connector
extern const SQLite::TColumn LayoutHistoryEod[];             // 31 history.eod
extern const SQLite::TColumn LayoutInterfaceConfigDevices[]; // 32 Interface.Config.Devices

// A layout with the name of the table it is declared for.
struct TTableLayout {
    const char* table;
    const SQLite::TColumn* columns;
};

inline constexpr int32_t TableLayoutCount = 33;
// Every layout by its number.
extern const TTableLayout TableLayouts[TableLayoutCount];
