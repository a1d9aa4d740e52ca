#pragma once
// How a session shows to the other pages: its name, its admin flag and its entry in a list
// of peers.
#include <json/value.h>

#include "generic/string/xstring.h"

struct TSession;

// All rights and a level above 1.
bool IsAdmin(const TSession& session);
// The label when set, else the user name.
xstring ShownName(const TSession& session);
// {"name", "user" (when set), "session": peer id}; "online" and "admin" are the caller's.
Json::Value PeerEntry(const TSession& session);
