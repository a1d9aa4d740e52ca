// The pages of the menu: the key the server names in gwy.json's "config"/"menu", its title,
// and what shows it. Table pages name their data API path.
// "columns" (name:n for numbers, name:t for texts) head a table that is still empty and are
// offered for its new row; rows that exist tell their columns themselves.
export const TABLES = {
  "mapping-cashregister": { title: "Cash registers", path: "mappings/cashregister/", columns: "Client:n FromOriginal:n ToOriginal:n CashRegister:n Description:t" },
  "mapping-payment": { title: "Payments", path: "mappings/payment/", columns: "Payment:n SubPayment:n FromOutlet:n ToOutlet:n HalvikPayment:n Description:t" },
  "mapping-pg": { title: "Product groups", path: "mappings/productgroup/", columns: "FromProductGroup:n ToProductGroup:n TaxReference:n FromOutlet:n ToOutlet:n Shift:n TAA:n Description:t" },
  "mapping-device": { title: "Devices", path: "mappings/device/", columns: "Device:n TAA:n Description:t" },
  "mapping-room": { title: "Rooms", path: "mappings/room/", columns: "DeviceRoom:t HalvikRoom:t" },
  "pos-outlet": { title: "Outlets", path: "pos/outlets/", columns: "Client:n Outlet:n Description:t" },
  "pos-payment": { title: "PoS payments", path: "pos/payments/", columns: "Payment:n PaymentType:n Description:t" },
  "pos-shift": { title: "Shifts", path: "pos/shifts/", columns: "Shift:n FromTime:n ToTime:n Description:t" },
  "special-room-treatment": { title: "Room treatments", path: "rooms/treatments/", columns: "HalvikRoom:t IsRoom:n" },
  "internal-inhouse": { title: "In-house guests", path: "internal/inhouse/", columns: "Client:n RoomName:t ResNo:n Master:n CheckOut:n DisplayName:t Arrival:t Departure:t" },
  "internal-posteditems": { title: "Posted items", path: "internal/posteditems/", columns: "Client:n RoomName:t ResNo:n HalvikRef:n Total:t Quantity:n TimeStamp:t Command:t" },
  "internal-orders": { title: "Orders", path: "interface/orders/", columns: "Client:n MessageID:n MessageType:t Orders:n TopRef:n" },
};

// Keys without a page of their own head a group of the menu.
export const GROUPS = {
  mapping: "Mappings",
  pos: "Point of sale",
  special: "Special",
  internal: "Internal",
};

export const OWN_PAGES = {
  dashboard: "Dashboard",
  "config-gwy": "Settings",
  "config-device": "Device settings",
};

// Pages of this web interface beyond the server's menu.
export const TOOL_PAGES = [
  { key: "logs", title: "Log viewer" },
  { key: "search", title: "Log search" },
  { key: "files", title: "Files" },
  { key: "console", title: "Console", admin: true },
];
