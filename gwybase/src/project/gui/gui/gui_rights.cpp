/*
 * Decides what a session may do from its role bits, maps instance command codes to rights, and
 * names rights for refusal lines. HasRight grants the lighter rights to the web role and all
 * rights to an account holding every role bit. CommandRight sends any code it does not list to
 * InstanceCommand, which only an all-roles account holds. RightName gives the text shown when a
 * right is refused.
 */
#include "project/gui/gui/gui_rights.h"

#include "generic/user/xuser.h"
#include "project/gui/gui/gui_session.h"

namespace {

// Every bit of USER_ROLE_ALL must be set; a mask holding only some of them fails.
bool AllRoles(const TSession& session) { return (session.Rights & USER_ROLE_ALL) == USER_ROLE_ALL; }

} // namespace

bool HasRight(const TSession& session, TGUIRight right)
{
    // A session with id 0 holds no right, whatever its role bits.
    if (session.Id == 0)
        return false;
    switch (right) {
    case TGUIRight::Read:
    case TGUIRight::Events:
    case TGUIRight::WriteConfig:
    case TGUIRight::WebAccount:
    case TGUIRight::SwitchInterface:
        // The web bit alone is enough, and an all-roles account passes even without it.
        return (session.Rights & USER_ROLE_WEB) != 0 || AllRoles(session);
    case TGUIRight::WriteData:
    case TGUIRight::WriteInternalConfig:
    case TGUIRight::Devices:
    case TGUIRight::InstanceCommand:
    case TGUIRight::Upload:
    case TGUIRight::Update:
    case TGUIRight::SqlImport:
    case TGUIRight::Console:
        return AllRoles(session);
    }
    // Reached only for a value outside the listed enumerators, such as a cast integer, which is
    // refused.
    return false;
}

TGUIRight CommandRight(int32_t code)
{
    switch (code) {
    case 11101:
    case 11102:
        return TGUIRight::SwitchInterface;
    case 11126:
        return TGUIRight::SqlImport;
    case 11301:
        return TGUIRight::Update;
    default:
        // Any code not listed needs InstanceCommand, so it is closed to a session with the web
        // role only.
        return TGUIRight::InstanceCommand;
    }
}

const char* RightName(TGUIRight right)
{
    switch (right) {
    case TGUIRight::Read: return "read";
    case TGUIRight::Events: return "events";
    case TGUIRight::WriteConfig: return "write settings";
    case TGUIRight::WebAccount: return "web account";
    case TGUIRight::SwitchInterface: return "activate or deactivate";
    case TGUIRight::WriteData: return "write data";
    case TGUIRight::WriteInternalConfig: return "write internal settings";
    case TGUIRight::Devices: return "devices";
    case TGUIRight::InstanceCommand: return "instance command";
    case TGUIRight::Upload: return "upload";
    case TGUIRight::Update: return "update";
    case TGUIRight::SqlImport: return "sql import";
    case TGUIRight::Console: return "console";
    }
    // Only a value outside the listed enumerators gets "?".
    return "?";
}
