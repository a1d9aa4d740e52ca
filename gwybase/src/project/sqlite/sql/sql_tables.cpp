#include "project/sqlite/sql/sql_tables.h"

// {name, type, size, not-null}; types: 1 integer, 3 text, 8 row key, 9 boolean.
const SQLite::TColumn LayoutInterfaceConfig[] = {
    {"Section", "3", "0", "1"},
    {"Key", "3", "0", "1"},
    {"Value", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutInterfaceError[] = {
    {"Level", "3", "0", "1"},
    {"Message", "3", "0", "1"},
    {"TimeStamp", "3", "0", "0"},
    {"", "", "", ""},
};

// Size 1: a row key without AUTOINCREMENT.
const SQLite::TColumn LayoutInterfaceClients[] = {
    {"Client", "8", "1", "0"},
    {"Hotel", "3", "0", "0"},
    {"Disabled", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutInterfaceClientsEdit[] = {
    {"Client", "1", "0", "1"},
    {"Hotel", "3", "0", "0"},
    {"Disabled", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutRooms[] = {
    {"Client", "1", "0", "1"},
    {"RoomName", "3", "0", "1"},
    {"CheckIn", "1", "0", "0"},
    {"RoomType", "1", "0", "0"},
    {"RoomState", "1", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutRoomsTreatments[] = {
    {"HalvikRoom", "3", "0", "1"},
    {"IsRoom", "9", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMessages[] = {
    {"Ref", "8", "0", "0"},
    {"Client", "1", "0", "1"},
    {"ResNo", "1", "0", "0"},
    {"MessageID", "1", "0", "1"},
    {"MessageType", "3", "0", "0"},
    {"Automate", "1", "0", "1"},
    {"AutomateClass", "1", "0", "1"},
    {"QueueClient", "1", "0", "1"},
    {"TimeStamp", "3", "0", "0"},
    {"ExecuteTime", "1", "0", "0"},
    {"Command", "3", "0", "0"},
    {"Flags", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutHistoryMessages[] = {
    {"Ref", "1", "0", "1"},
    {"Client", "1", "0", "1"},
    {"ResNo", "1", "0", "0"},
    {"MessageID", "1", "0", "1"},
    {"MessageType", "3", "0", "0"},
    {"Automate", "1", "0", "1"},
    {"AutomateClass", "1", "0", "1"},
    {"QueueClient", "1", "0", "1"},
    {"Command", "3", "0", "0"},
    {"Flags", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutGuests[] = {
    {"ResNo", "1", "0", "1"},
    {"Client", "1", "0", "1"},
    {"RoomName", "3", "0", "1"},
    {"CheckOut", "1", "0", "1"},
    {"Master", "1", "0", "1"},
    {"Sequence", "1", "0", "1"},
    {"Caller", "1", "0", "1"},
    {"Arrival", "1", "0", "0"},
    {"Departure", "1", "0", "0"},
    {"WakeNumber", "1", "0", "0"},
    {"WakeUpTime", "1", "0", "0"},
    {"WakeTries", "1", "0", "0"},
    {"Flags", "3", "0", "0"},
    {"DisplayName", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutExtensions[] = {
    {"Client", "1", "0", "1"},
    {"RoomName", "3", "0", "1"},
    {"Extension", "3", "0", "1"},
    {"Wakeup", "1", "0", "1"},
    {"Groups", "1", "0", "1"},
    {"Switch", "1", "0", "1"},
    {"Lamp", "1", "0", "1"},
    {"CCT", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsDevice[] = {
    {"Device", "1", "0", "1"},
    {"TAA", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPostedItems[] = {
    {"Client", "1", "0", "1"},
    {"RoomName", "3", "0", "1"},
    {"ResNo", "1", "0", "1"},
    {"HalvikRef", "1", "0", "1"},
    {"Total", "3", "0", "1"},
    {"Quantity", "1", "0", "1"},
    {"TimeStamp", "3", "0", "1"},
    {"Command", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallPricings[] = {
    {"Ref", "8", "0", "0"},
    {"LineNumber", "1", "0", "1"},
    {"DistanceZone", "3", "0", "1"},
    {"TimeZone", "3", "0", "1"},
    {"TimeUnits", "1", "0", "1"},
    {"BaseCharge", "3", "0", "1"},
    {"BaseOnly", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallCharges[] = {
    {"TimeUnits", "3", "0", "1"},
    {"Charge", "3", "0", "1"},
    {"Rule", "1", "0", "1"},
    {"PricingRef", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallTimeZones[] = {
    {"DayOfWeek", "1", "0", "1"},
    {"FromTime", "1", "0", "1"},
    {"ToTime", "1", "0", "1"},
    {"TimeZone", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallDistanceZones[] = {
    {"DialledNumber", "3", "0", "1"},
    {"DistanceZone", "3", "0", "1"},
    {"Threshold", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutCallFilters[] = {
    {"DialledNumber", "3", "0", "1"},
    {"DeleteChars", "1", "0", "1"},
    {"ReplaceWith", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutWakeupCalls[] = {
    {"Client", "1", "0", "1"},
    {"RoomName", "3", "0", "1"},
    {"WakeNumber", "1", "0", "0"},
    {"WakeUpTime", "1", "0", "0"},
    {"Performed", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutGuestsMessages[] = {
    {"Client", "1", "0", "1"},
    {"ResNo", "1", "0", "1"},
    {"Number", "1", "0", "1"},
    {"Sent", "1", "0", "1"},
    {"Read", "1", "0", "1"},
    {"Text", "3", "0", "1"},
    {"Hash", "1", "0", "1"},
    {"TimeStamp", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutGuestsCards[] = {
    {"Client", "1", "0", "1"},
    {"ResNo", "1", "0", "1"},
    {"CardIdentifier", "3", "0", "1"},
    {"CardSequence", "1", "0", "1"},
    {"Reference", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosOutlets[] = {
    {"Client", "1", "0", "1"},
    {"Outlet", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosPayments[] = {
    {"Payment", "1", "0", "0"},
    {"PaymentType", "1", "0", "0"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosShifts[] = {
    {"Shift", "1", "0", "1"},
    {"FromTime", "1", "0", "1"},
    {"ToTime", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsProductGroup[] = {
    {"FromProductGroup", "1", "0", "1"},
    {"ToProductGroup", "1", "0", "1"},
    {"TaxReference", "1", "0", "1"},
    {"FromOutlet", "1", "0", "1"},
    {"ToOutlet", "1", "0", "1"},
    {"Shift", "1", "0", "1"},
    {"TAA", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsPayment[] = {
    {"Payment", "1", "0", "1"},
    {"SubPayment", "1", "0", "1"},
    {"FromOutlet", "1", "0", "1"},
    {"ToOutlet", "1", "0", "1"},
    {"HalvikPayment", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsCashRegister[] = {
    {"Client", "1", "0", "1"},
    {"FromOriginal", "1", "0", "1"},
    {"ToOriginal", "1", "0", "1"},
    {"CashRegister", "1", "0", "1"},
    {"Description", "3", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutPosArticles[] = {
    {"Device", "1", "0", "1"},
    {"Article", "1", "0", "1"},
    {"Charge", "3", "0", "1"},
    {"TAA", "1", "0", "1"},
    {"Description", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutMappingsRoom[] = {
    {"DeviceRoom", "3", "0", "1"},
    {"HalvikRoom", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutAccessPointOverlays[] = {
    {"Type", "3", "0", "1"},
    {"Source", "3", "0", "1"},
    {"Overlay", "3", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutGuestsInvoice[] = {
    {"Client", "1", "0", "1"},
    {"ResNo", "1", "0", "1"},
    {"Date", "3", "0", "1"},
    {"Text", "3", "0", "1"},
    {"Amount", "3", "0", "1"},
    {"Currency", "3", "0", "0"},
    {"Type", "1", "0", "0"},
    {"MainGroup", "1", "0", "0"},
    {"Payment", "1", "0", "0"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutInterfaceConnector[] = {
    {"CID", "1", "0", "0"},
    {"Socket", "1", "0", "1"},
    {"IP", "3", "0", "1"},
    {"Machine", "3", "0", "0"},
    {"UUID", "3", "0", "0"},
    {"TimeStamp", "3", "0", "0"},
    {"Version", "3", "0", "0"},
    {"Port", "1", "0", "0"},
    {"SSL", "1", "0", "0"},
    {"", "", "", ""},
};

// A row key that replaces an earlier row of the same date.
const SQLite::TColumn LayoutHistoryEod[] = {
    {"Date", "8", "1", "1"},
    {"Offset", "1", "0", "1"},
    {"", "", "", ""},
};

const SQLite::TColumn LayoutInterfaceConfigDevices[] = {
    {"DeviceID", "1", "0", "1"},
    {"DeviceName", "3", "0", "1"},
    {"Config", "3", "0", "1"},
    {"rBox", "3", "0", "1"},
    {"", "", "", ""},
};

const TTableLayout TableLayouts[TableLayoutCount] = {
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
