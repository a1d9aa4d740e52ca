// TGUI: the numbered commands of event 16 without console: authorization switches, the
// diagnostic archive, mapping look-ups with the call-charge preview, and the call-charge
// export.
#include <ctime>
#include <memory>
#include <string>

#include <json/writer.h>

#include "generic/callback/functor.h"
#include "generic/filesystem/filesystem.h"
#include "generic/task/scheduler.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_answer.h"
#include "project/gui/gui/gui_instance.h"

namespace {

// The command numbers accepted in cmd. OnCommand refuses anything outside 2000..2003 before the
// switch, so its default branch handles only 2003.
constexpr int64_t AuthorizationSwitches = 2000;
constexpr int64_t Snapshot = 2001;
constexpr int64_t LookUp = 2002;
constexpr int64_t CallChargeExport = 2003;
constexpr uint32_t SnapshotFlags = 8;
constexpr int64_t SnapshotDelaySeconds = 1;

bool IsNumber(const Json::Value& value)
{
    return value.isIntegral() || value.isDouble() || value.isBool();
}

// A member that is a number as an unsigned value; another type counts as 0. False for a
// negative number, which no command acts on.
bool ReadNumber(const Json::Value& value, uint64_t& number)
{
    // Zero is written first so every path leaves a defined value: a string "5" or a null member
    // reads as 0 and still returns true, and true reads as 1.
    number = 0;
    if (!IsNumber(value))
        return true;
    if (value.isBool()) {
        number = value.asBool() ? 1 : 0;
        return true;
    }
    // Negative doubles and negative signed integers are refused; a double such as 2001.7 passes
    // and is cut to 2001 by the cast below.
    if (value.isDouble() ? value.asDouble() < 0 : (value.isInt64() && value.asInt64() < 0))
        return false;
    number = value.isDouble() ? uint64_t(value.asDouble()) : value.asUInt64();
    return true;
}

uint64_t LeadingNumber(const std::string& text)
{
    uint64_t value = 0;
    // Stops at the first non-digit: "90s" gives 90, while "abc" or an empty text gives 0.
    for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + uint64_t(text[i] - '0');
    return value;
}

// "YYYY-MM-DD hh:mm", text and pattern cut to the shorter's length; -1 when it does not read.
int64_t ParseStart(const std::string& text)
{
    static const std::string Pattern = "YYYY-MM-DD hh:mm";
    // Text beyond 16 characters is ignored, so trailing seconds do not matter; a shorter text must
    // still be consumed whole by strptime, or -1 is returned.
    const size_t length = std::min(text.size(), Pattern.size());
    std::tm local{};
    const std::string cut = text.substr(0, length);
    const char* end = strptime(cut.c_str(), "%Y-%m-%d %H:%M", &local);
    if (!end || *end != '\0')
        return -1;
    // Lets mktime decide from the local zone rules whether daylight saving applies to that minute.
    local.tm_isdst = -1;
    return int64_t(std::mktime(&local));
}

std::string FormatStart(int64_t start)
{
    if (start < 0)
        return std::string();
    const time_t time = time_t(start);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// The message carries the session id and token: the debug line names the command only.
void Refuse(TGUI& gui, Json::Value& message)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Only cmd is logged, on one line without indentation. A message that is not an object logs a
    // null cmd, and SetAnswer then replaces it with an object.
    const Json::Value command = message.isObject() ? message.get("cmd", Json::Value()) : Json::Value();
    gui.Log(xstring("command refused: cmd " + Json::writeString(builder, command)), 7);
    SetAnswer(message, gui_answer::InvalidResource, false);
}

} // namespace

void TGUI::OnCommand(Json::Value& message, uint64_t sessionId)
{
    TGUIInstance& owner = *TGUIServer::ServerOwner;
    const Json::Value cmd = message.get("cmd", Json::Value());
    uint64_t command = 0;
    // cmd must be a non-bool JSON number; a string cmd or true is refused even though ReadNumber
    // would read it.
    if (!IsNumber(cmd) || cmd.isBool() || !ReadNumber(cmd, command) || command < uint64_t(AuthorizationSwitches) ||
        command > uint64_t(CallChargeExport)) {
        Refuse(*this, message);
        return;
    }
    switch (int64_t(command)) {
    case AuthorizationSwitches:
        if (!owner.SendAuthorizationSwitches()) {
            SetAnswer(message, gui_answer::NotSupported, false);
            if (!owner.IsRunning())
                message["hint"] = "Interface not activated";
            return;
        }
        message["success"] = true;
        return;
    case Snapshot: {
        TScheduler* scheduler = owner.GetScheduler();
        // Without a scheduler the command answers success without scheduling anything.
        if (!scheduler) {
            message["success"] = true;
            return;
        }
        // Busy when a snapshot is already queued within the look-ahead or running, or when a
        // shutdown is queued within it.
        if (scheduler->ExistTaskBefore("_snapshot", SnapshotLookAheadSeconds) || scheduler->IsTaskRunning("_snapshot") ||
            scheduler->ExistTaskBefore("_gwy_shutdown", SnapshotLookAheadSeconds)) {
            SetAnswer(message, gui_answer::InterfaceBusy, false);
            return;
        }
        // Schedules cbArchive with the caller's session id SnapshotDelaySeconds later under the
        // name "_snapshot", the name the busy check above looks for.
        scheduler->AddTask(
            std::make_unique<FunctionPointer::TSpecificFunctor<TGUI, uint64_t, void>>(this, &TGUI::cbArchive, sessionId),
            SnapshotDelaySeconds, "_snapshot", SnapshotFlags);
        message["success"] = true;
        return;
    }
    case LookUp:
        LookUpCommand(message);
        return;
    default: {
        if (!owner.HasCallCalculation()) {
            SetAnswer(message, gui_answer::NotSupported, false);
            return;
        }
        // The cache directory is created before the export writes into it; the answer carries the
        // written path in "file" and a download name in "name".
        const std::string cache = owner.GetCachePath();
        XFileSystem().CreateDirectory(cache);
        const std::string file = cache + "cc.import";
        owner.ExportCallCharges(file);
        message["file"] = file;
        message["name"] = "cc.export";
        message["success"] = true;
        return;
    }
    }
}

void TGUI::LookUpCommand(Json::Value& message)
{
    TGUIInstance& owner = *TGUIServer::ServerOwner;
    const auto has = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (!message.isMember(name))
                return false;
        return true;
    };
    // Reading through a const reference keeps operator[] from inserting null members for absent
    // keys into the answer.
    const Json::Value& in = message; // reads without adding members
    uint64_t values[4] = {};
    const auto read = [&](std::initializer_list<const char*> names) {
        size_t i = 0;
        for (const char* name : names)
            if (!ReadNumber(in[name], values[i++]))
                return false;
        return true;
    };
    int64_t result = 0;
    if (has({"pg", "ol", "sf", "tx"})) {
        // The read order fills values with pg, tx, ol, sf, the argument order
        // GetProductGroupMapping receives; a negative member or a failed mapping refuses the
        // command.
        if (!read({"pg", "tx", "ol", "sf"}) ||
            !owner.GetProductGroupMapping(uint32_t(values[0]), uint32_t(values[1]), uint32_t(values[2]),
                                          uint32_t(values[3]), result)) {
            Refuse(*this, message);
            return;
        }
    } else if (has({"pm", "ol", "sp"})) {
        // Here an unreadable member refuses the command, while a mapping that is not found answers
        // NotSupported instead.
        if (!read({"pm", "sp", "ol"})) {
            Refuse(*this, message);
            return;
        }
        if (!owner.GetPaymentMapping(uint32_t(values[0]), uint32_t(values[1]), uint32_t(values[2]), result)) {
            SetAnswer(message, gui_answer::NotSupported, false);
            return;
        }
    } else if (has({"dn", "dr", "dt"}) && in["dt"].isString()) {
        if (!owner.HasCallCalculation()) {
            SetAnswer(message, gui_answer::NotSupported, false);
            message["hint"] = "Callcalculation not activated";
            return;
        }
        const int64_t start = ParseStart(in["dt"].asString());
        const Json::Value& dialled = in["dn"];
        std::string number;
        uint64_t value = 0;
        // A string dialled number is passed as is and a non-negative number as its decimal text;
        // anything else leaves number empty.
        if (dialled.isString())
            number = dialled.asString();
        else if (IsNumber(dialled) && ReadNumber(dialled, value))
            number = std::to_string(value);
        uint64_t duration = 0;
        uint64_t line = 0;
        const bool durationRead =
            in["dr"].isString() ? (duration = LeadingNumber(in["dr"].asString()), true) : ReadNumber(in["dr"], duration);
        if (!durationRead || !ReadNumber(in["ln"], line)) {
            Refuse(*this, message);
            return;
        }
        TGUIInstance::TCallCharge charge;
        if (!owner.CalculateCall(uint32_t(line), number, start, uint32_t(duration), charge)) {
            SetAnswer(message, gui_answer::NotSupported, false);
            return;
        }
        message["data"] = charge.Charge;
        message["timeZone"] = charge.TimeZone;
        message["distanceZone"] = charge.DistanceZone;
        message["time"] = FormatStart(start);
        message["success"] = true;
        return;
    } else {
        Refuse(*this, message);
        return;
    }
    // Only the two mapping look-ups reach this point; the call-charge branch returns its own
    // answer above.
    message["data"] = Json::Int64(result);
    message["success"] = true;
}
