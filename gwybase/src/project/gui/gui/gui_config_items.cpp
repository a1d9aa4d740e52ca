/*
 * Turns the text rows of the configuration item definitions into TConfigItemInfo records, and
 * holds the definitions themselves. ReadConfigItem reads fixed positions: 0 kind, 1 label, 2 key,
 * 3 change mask, 4 parameter, 5 minimum, 6 maximum, 7 note flag and 8 note. The key is split at
 * its first dot into section and name. Position 4 also gives the required flag, and position 5
 * also gives the numeric flag and the minimum's text. Unset slots of the twelve-slot array are
 * null and read as empty text or 0. Each call reads the texts anew; the form compiler and the
 * placement lookup call it whenever they need a definition.
 */
#include "project/gui/gui/gui_config_items.h"

#include "generic/sqlweb/leading_number.h"

// A null slot, such as the unset tail of an eight-text row, gives 0 without calling the parser;
// any other text goes through ParseLeadingNumber and is narrowed to int32_t.
int32_t ConfigItemNumber(const char* text)
{
    return text ? int32_t(ParseLeadingNumber(text)) : 0;
}

TConfigItemInfo ReadConfigItem(const TConfigItem& item)
{
    // Null slots become empty text, so a row without a note still yields an empty Note or
    // Parameter rather than a null pointer.
    const auto text = [&](size_t index) { return xstring(item[index] ? item[index] : ""); };
    TConfigItemInfo info;
    info.Kind = ConfigItemNumber(item[0]);
    info.Label = text(1);
    info.Key = text(2);
    // Only the first dot splits: "ComServer.Port" gives Section "ComServer" and Name "Port".
    // Without a dot, npos makes Section the whole key and Name empty.
    const size_t dot = info.Key.find('.');
    info.Section = info.Key.substr(0, dot);
    info.Name = dot == xstring::npos ? xstring() : xstring(info.Key.substr(dot + 1));
    // The mask is a sum of config_group bits; for example "1280" is 0x0500, which is PmsLink plus
    // Station.
    info.Mask = uint32_t(ConfigItemNumber(item[3]));
    info.Parameter = text(4);
    // Position 4 is read twice. For kinds 4 and 5 it holds an option list such as
    // "[[0,'user'],...]", which starts with no digit and so reads as not required. For other
    // kinds, "1" there marks the item required.
    info.Required = ConfigItemNumber(item[4]) != 0;
    // Position 5 is shared as well. For a select, "1" sets Numeric. For numbers it is the minimum,
    // such as "21" for a port. Its text is kept for the sign test, so Debug.Port's "-1" gives
    // MinText "-1" and Min -1.
    info.Numeric = ConfigItemNumber(item[5]) != 0;
    info.MinText = text(5);
    info.Min = ConfigItemNumber(item[5]);
    // Rows of kind 2 with both limits "0", such as Config.ResponseTimeout, end with Min equal to
    // Max, and the form then sends them with no range.
    info.Max = ConfigItemNumber(item[6]);
    info.HasNote = ConfigItemNumber(item[7]) != 0;
    // The note is read only under the flag; the three "0" texts after it in twelve-text rows are
    // never read here.
    if (info.HasNote)
        info.Note = text(8);
    return info;
}

namespace config_item {
// A kind 1 row with "1" at position 4 is a required text field; mask 256 is config_group::PmsLink.
const TConfigItem ComServerIP = {"1", "ip/host", "ComServer.IP", "256", "1", "0", "0", "0"};
const TConfigItem ComServerPort = {"2", "port", "ComServer.Port", "256", "0", "21", "65535", "0"};
// Required, with the range 1 to 65535. The tab that places it replaces its default with the
// instance's default station number.
const TConfigItem SystemStationNumber = {"2", "station id", "System.StationNumber", "1280", "1", "1", "65535", "0"};
const TConfigItem CommunicatorIP = {"1", "ip/host", "Communicator.IP", "2048", "1", "0", "0", "0"};
const TConfigItem CommunicatorPort = {"2", "port", "Communicator.Port", "2048", "0", "21", "65535", "0"};
const TConfigItem FunctionServerIP = {"1", "ip/host", "FunctionServer.IP", "256", "1", "0", "0", "0"};
const TConfigItem FunctionServerPort = {"2", "port", "FunctionServer.Port", "256", "0", "21", "65535", "0"};
const TConfigItem FunctionServerEnabled = {"3", "activate", "FunctionServer.Enabled", "256", "0", "0", "0", "0"};
const TConfigItem FunctionServerInhouseInquiry = {"3", "inhouse request over function server", "FunctionServer.InhouseInquiry", "4", "0", "0", "0", "0"};
const TConfigItem DebugFunctionServer = {"3", "enable function server", "Debug.FunctionServer", "256", "0", "0", "0", "0"};
// Note flag "1" makes position 8, "TAA text used", the field's empty-text hint; mask 64 is the
// PosPostings group.
const TConfigItem PosPostingTemplateMainText = {"1", "simple main", "PosPosting.TemplateMainText", "64", "0", "0", "0", "1", "TAA text used", "0", "0", "0"};
const TConfigItem PosPostingTemplateAdditionalText = {"1", "simple additional", "PosPosting.TemplateAdditionalText", "64", "0", "0", "0", "1", "TAA text used", "0", "0", "0"};
const TConfigItem PosPostingTemplateTransferPackageText = {"1", "transfer", "PosPosting.TemplateTransferPackageText", "64", "0", "0", "0", "1", "no packaging", "0", "0", "0"};
const TConfigItem PosPostingTemplateNonTransferPackageText = {"1", "non-transfer", "PosPosting.TemplateNonTransferPackageText", "64", "0", "0", "0", "1", "no packaging", "0", "0", "0"};
// The note flag is set but the note is empty, so the form shows no hint.
const TConfigItem PosPostingTemplateDebterText = {"1", "debter", "PosPosting.TemplateDebterText", "64", "0", "0", "0", "1", "", "0", "0", "0"};
const TConfigItem PosPostingTemplatePaymentsMainText = {"1", "payments main", "PosPosting.TemplatePaymentsMainText", "64", "0", "0", "0", "1", "Payment text used", "0", "0", "0"};
const TConfigItem PosPostingTemplatePaymentsAdditionalText = {"1", "payments additional", "PosPosting.TemplatePaymentsAdditionalText", "64", "0", "0", "0", "1", "", "0", "0", "0"};
const TConfigItem PosPostingTemplateChargesMainText = {"1", "charges main", "PosPosting.TemplateChargesMainText", "64", "0", "0", "0", "1", "TAA text used", "0", "0", "0"};
const TConfigItem PosPostingTemplateChargesAdditionalText = {"1", "charges additional", "PosPosting.TemplateChargesAdditionalText", "64", "0", "0", "0", "1", "", "0", "0", "0"};
const TConfigItem PosPostingTemplateArticleMainText = {"1", "article main", "PosPosting.TemplateArticleMainText", "64", "0", "0", "0", "1", "TAA text used", "0", "0", "0"};
const TConfigItem PosPostingTemplateArticleAdditionalText = {"1", "article additional", "PosPosting.TemplateArticleAdditionalText", "64", "0", "0", "0", "1", "", "0", "0", "0"};
// A kind 5 select: the option list sits in the parameter slot, and "1" at position 5 marks the
// option values as numbers, so the stored value is read as a number.
const TConfigItem PosPostingCashRegistersFromOutlets = {"5", "cash register from", "PosPosting.CashRegistersFromOutlets", "64", "[[0,'user'],[1,'outlet']]", "1", "0", "0"};
const TConfigItem PosPostingPaymentExchangeTAA = {"2", "payment exchange taa", "PosPosting.PaymentExchangeTAA", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingLocalAmount = {"3", "local payment amount", "PosPosting.LocalAmount", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingPosCashPayment = {"2", "pos cash payment", "PosPosting.PosCashPayment", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingGratuitiesProductGroup = {"2", "product group", "PosPosting.GratuitiesProductGroup", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingGratuitiesAsTAAAlsoInPPL3 = {"5", "use in ppl 3", "PosPosting.GratuitiesAsTAAAlsoInPPL3", "64", "[[0,'cash reduction'],[1,'charge only'],[2,'R-TAA on transfers'],[3,'R-TAA always']]", "1", "0", "0"};
const TConfigItem PosPostingGratuitiesExcludeFromPackage = {"3", "exclude from package", "PosPosting.GratuitiesExcludeFromPackage", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingExpensesProductGroup = {"2", "product group", "PosPosting.ExpensesProductGroup", "64", "0", "0", "0", "0"};
const TConfigItem PosPostingExpensesAsTAAAlsoInPPL3 = {"5", "use in ppl 3", "PosPosting.ExpensesAsTAAAlsoInPPL3", "64", "[[0,'cash reduction'],[1,'charge only'],[2,'R-TAA on transfers'],[3,'R-TAA always']]", "1", "0", "0"};
const TConfigItem PosPostingExpensesExcludeFromPackage = {"3", "exclude from package", "PosPosting.ExpensesExcludeFromPackage", "64", "0", "0", "0", "0"};
const TConfigItem ConfigChargeShortestStay = {"3", "charge shortest stay", "Config.ChargeShortestStay", "1", "0", "0", "0", "0"};
const TConfigItem ConfigMovesAllowed = {"3", "communicate moves", "Config.MovesAllowed", "4", "0", "0", "0", "0"};
const TConfigItem ConfigExtensionBased = {"3", "extension based", "Config.ExtensionBased", "4", "0", "0", "0", "0"};
const TConfigItem SystemFileLogging = {"3", "detailed logging", "System.FileLogging", "8", "0", "0", "0", "0"};
const TConfigItem ConfigGuestCardPrefix = {"1", "guest card prefix", "Config.GuestCardPrefix", "1", "0", "0", "0", "0"};
const TConfigItem ConfigAccessPoints = {"1", "access points", "Config.AccessPoints", "4", "0", "0", "0", "0"};
const TConfigItem ConfigAlive = {"2", "alive interval", "Config.Alive", "4096", "0", "0", "3600", "0"};
const TConfigItem SystemDailyBackup = {"3", "daily backup", "System.DailyBackup", "1", "0", "0", "0", "0"};
const TConfigItem SystemKeepBackupDays = {"2", "keep backup", "System.KeepBackupDays", "1", "0", "0", "365", "1", "days", "0", "0", "0"};
const TConfigItem ConfigForceRecoverBackup = {"2", "force recover backup", "Config.ForceRecoverBackup", "1", "0", "1", "86", "1", "hours", "0", "0", "0"};
const TConfigItem PosPostingPostedItemsReviewDays = {"2", "keep posted items", "PosPosting.PostedItemsReviewDays", "1", "0", "0", "31", "1", "days", "0", "0", "0"};
// Options are listed in display order, not by value, so value 2 shows first; mask 512 is the
// Database group.
const TConfigItem DebugSQLSyncMode = {"5", "sync mode", "Debug.SQLSyncMode", "512", "[[2,'full'],[1,'! normal'],[0,'! off']]", "1", "0", "0"};
const TConfigItem DebugSQLJournalMode = {"5", "journal mode", "Debug.SQLJournalMode", "512", "[[1,'delete'],[2,'truncate'],[5,'wal'],[3,'! persist'],[4,'! memory'],[6,'! off']]", "1", "0", "0"};
const TConfigItem DebugSQLBusyTimeout = {"2", "busy timeout", "Debug.SQLBusyTimeout", "512", "0", "100", "1000", "1", "ms", "0", "0", "0"};
const TConfigItem DebugSQLInhouseCache = {"3", "enable inhouse cache", "Debug.SQLInhouseCache", "512", "0", "0", "0", "0"};
const TConfigItem SystemProbeInterval = {"5", "probe interval", "System.ProbeInterval", "16", "[[15,'15'],[30,'30'],[45,'45'],[60,'60']]", "1", "0", "0"};
const TConfigItem SystemMaxCpuLoad = {"2", "max cpu load", "System.MaxCpuLoad", "16", "0", "10", "80", "0"};
const TConfigItem LoadBalancerEnabled = {"3", "activate", "LoadBalancer.Enabled", "4096", "0", "0", "0", "0"};
const TConfigItem LoadBalancerPosPostings = {"2", "pos postings threshold", "LoadBalancer.PosPostings", "4096", "0", "10", "1000", "0"};
const TConfigItem WebAccessPort = {"2", "gui port", "WebAccess.Port", "128", "0", "21", "65535", "0"};
// This is the row with a negative minimum. MinText "-1" makes the number rule allow negative and
// decimal input, and the note explains what -1 means.
const TConfigItem DebugPort = {"2", "debug port", "Debug.Port", "2", "0", "-1", "65535", "1", "-1 = disabled", "0", "0", "0"};
const TConfigItem SystemStationPort = {"1", "gwy server port", "System.StationPort", "256", "0", "0", "0", "1", "dynamic availability", "0", "0", "0"};
const TConfigItem ComServerTimeout = {"2", "halvik connect timeout", "ComServer.Timeout", "256", "0", "0", "30", "0"};
const TConfigItem CommunicatorTimeout = {"2", "rBox connect timeout", "Communicator.Timeout", "2048", "0", "0", "30", "0"};
const TConfigItem CommunicatorRetry = {"2", "rBox re-connect interval", "Communicator.Retry", "2048", "0", "15", "180", "0"};
const TConfigItem ConfigResponseTimeout = {"2", "party response timeout", "Config.ResponseTimeout", "4096", "0", "0", "0", "0"};
const TConfigItem DebugStartDelay = {"2", "init communication delay", "Debug.StartDelay", "1", "0", "1", "60", "0"};
const TConfigItem DebugSuppressErrMessage = {"3", "suppress halvik light", "Debug.SuppressErrMessage", "1", "0", "0", "0", "0"};
const TConfigItem DebugClientLocking = {"3", "optimise client locking", "Debug.ClientLocking", "4096", "0", "0", "0", "0"};
const TConfigItem ConfigAllowFlagSuppression = {"3", "allow flag suppression", "Config.AllowFlagSuppression", "4096", "0", "0", "0", "0"};
// Both limits are 0, so the field gets a plain numeric flag with no range, plus the hint "0 =
// disabled".
const TConfigItem ConfigProcessingStation = {"2", "send guest keys to station", "Config.ProcessingStation", "1", "0", "0", "0", "1", "0 = disabled", "0", "0", "0"};
const TConfigItem SystemStationFakeIP = {"1", "communicate own ip", "System.StationFakeIP", "256", "0", "0", "0", "1", "auto detect", "0", "0", "0"};
const TConfigItem ConfigTemplateGuestName = {"1", "guest name macro", "Config.TemplateGuestName", "4096", "1", "0", "0", "0"};
const TConfigItem ConfigForcePolling = {"3", "force file polling", "Config.ForcePolling", "4096", "0", "0", "0", "0"};
} // namespace config_item
