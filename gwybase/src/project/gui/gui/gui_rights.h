#pragma once
// The rights policy of the web interface, in one place: what a session may do. The web
// account (web role only) may read, receive events, change settings that are not internal
// and switch the interface on and off; everything else needs an account with all roles.
#include <cstdint>

#include "generic/string/xstring.h"

struct TSession;

enum class TGUIRight {
    Read,             // pages, descriptions, table reads, file and log reads
    Events,           // WebSocket joins, state and relays
    WriteConfig,      // configuration keys that are not internal
    WebAccount,       // the web account itself
    SwitchInterface,  // instance commands 11101 and 11102
    WriteData,        // data API writes and deletes
    WriteInternalConfig,
    Devices,
    InstanceCommand,  // any other instance command
    Upload,
    Update,
    SqlImport,
    Console,
};

// True when the session's account holds the right.
bool HasRight(const TSession& session, TGUIRight right);
// The right an instance command needs.
TGUIRight CommandRight(int32_t code);
// Name of the right for the refusal line.
const char* RightName(TGUIRight right);
