#pragma once
// The configuration item definitions of the settings form: each ties one value of the
// configuration store to how the form shows and checks it and to the change group that must
// be told after a write. A definition is rows of four texts (kind, label, key, mask; then
// the parameters; then the note when the note flag is 1). Built once, never changed.
#include <array>
#include <cstdint>

#include "generic/string/xstring.h"

using TConfigItem = std::array<const char*, 12>;

// Change groups of the masks.
namespace config_group {
constexpr uint32_t ReadOnUse = 0x0001;
constexpr uint32_t ConsolePort = 0x0002;
constexpr uint32_t InterfaceFlags = 0x0004;
constexpr uint32_t FileLogging = 0x0008;
constexpr uint32_t BackgroundWorker = 0x0010;
constexpr uint32_t CallCharging = 0x0020;
constexpr uint32_t PosPostings = 0x0040;
constexpr uint32_t WebServer = 0x0080;
constexpr uint32_t PmsLink = 0x0100;
constexpr uint32_t Database = 0x0200;
constexpr uint32_t Station = 0x0400;
constexpr uint32_t Connector = 0x0800;
constexpr uint32_t Restart = 0x1000;
constexpr uint32_t Dispatcher = 0x2000;
} // namespace config_group

// A definition read out of its texts.
struct TConfigItemInfo {
    int32_t Kind = 0;
    xstring Label;
    xstring Key;      // section "." key name
    xstring Section;  // before the first "."
    xstring Name;     // after it
    uint32_t Mask = 0;
    xstring Parameter; // required flag, or the option list of kinds 4 and 5
    bool Required = false;
    bool Numeric = false; // kind 5: option values are numbers
    xstring MinText;
    int32_t Min = 0;
    int32_t Max = 0;
    bool HasNote = false;
    xstring Note;
};

TConfigItemInfo ReadConfigItem(const TConfigItem& item);
// A text read as a decimal number: leading blanks and a sign allowed, 0 without digits.
int32_t ConfigItemNumber(const char* text);

namespace config_item {
extern const TConfigItem ComServerIP;
extern const TConfigItem ComServerPort;
extern const TConfigItem SystemStationNumber;
extern const TConfigItem CommunicatorIP;
extern const TConfigItem CommunicatorPort;
extern const TConfigItem FunctionServerIP;
extern const TConfigItem FunctionServerPort;
extern const TConfigItem FunctionServerEnabled;
extern const TConfigItem FunctionServerInhouseInquiry;
extern const TConfigItem DebugFunctionServer;
extern const TConfigItem PosPostingTemplateMainText;
extern const TConfigItem PosPostingTemplateAdditionalText;
extern const TConfigItem PosPostingTemplateTransferPackageText;
extern const TConfigItem PosPostingTemplateNonTransferPackageText;
extern const TConfigItem PosPostingTemplateDebterText;
extern const TConfigItem PosPostingTemplatePaymentsMainText;
extern const TConfigItem PosPostingTemplatePaymentsAdditionalText;
extern const TConfigItem PosPostingTemplateChargesMainText;
extern const TConfigItem PosPostingTemplateChargesAdditionalText;
extern const TConfigItem PosPostingTemplateArticleMainText;
extern const TConfigItem PosPostingTemplateArticleAdditionalText;
extern const TConfigItem PosPostingCashRegistersFromOutlets;
extern const TConfigItem PosPostingPaymentExchangeTAA;
extern const TConfigItem PosPostingLocalAmount;
extern const TConfigItem PosPostingPosCashPayment;
extern const TConfigItem PosPostingGratuitiesProductGroup;
extern const TConfigItem PosPostingGratuitiesAsTAAAlsoInPPL3;
extern const TConfigItem PosPostingGratuitiesExcludeFromPackage;
extern const TConfigItem PosPostingExpensesProductGroup;
extern const TConfigItem PosPostingExpensesAsTAAAlsoInPPL3;
extern const TConfigItem PosPostingExpensesExcludeFromPackage;
extern const TConfigItem ConfigChargeShortestStay;
extern const TConfigItem ConfigMovesAllowed;
extern const TConfigItem ConfigExtensionBased;
extern const TConfigItem SystemFileLogging;
extern const TConfigItem ConfigGuestCardPrefix;
extern const TConfigItem ConfigAccessPoints;
extern const TConfigItem ConfigAlive;
extern const TConfigItem SystemDailyBackup;
extern const TConfigItem SystemKeepBackupDays;
extern const TConfigItem ConfigForceRecoverBackup;
extern const TConfigItem PosPostingPostedItemsReviewDays;
extern const TConfigItem DebugSQLSyncMode;
extern const TConfigItem DebugSQLJournalMode;
extern const TConfigItem DebugSQLBusyTimeout;
extern const TConfigItem DebugSQLInhouseCache;
extern const TConfigItem SystemProbeInterval;
extern const TConfigItem SystemMaxCpuLoad;
extern const TConfigItem LoadBalancerEnabled;
extern const TConfigItem LoadBalancerPosPostings;
extern const TConfigItem WebAccessPort;
extern const TConfigItem DebugPort;
extern const TConfigItem SystemStationPort;
extern const TConfigItem ComServerTimeout;
extern const TConfigItem CommunicatorTimeout;
extern const TConfigItem CommunicatorRetry;
extern const TConfigItem ConfigResponseTimeout;
extern const TConfigItem DebugStartDelay;
extern const TConfigItem DebugSuppressErrMessage;
extern const TConfigItem DebugClientLocking;
extern const TConfigItem ConfigAllowFlagSuppression;
extern const TConfigItem ConfigProcessingStation;
extern const TConfigItem SystemStationFakeIP;
extern const TConfigItem ConfigTemplateGuestName;
extern const TConfigItem ConfigForcePolling;
} // namespace config_item
