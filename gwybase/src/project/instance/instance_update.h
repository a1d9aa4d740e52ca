#pragma once
// Self-update from a package in the update folder: the new program file with its MD5 sum.
#include <functional>

#include "generic/string/xstring.h"

class TLog;

struct TUpdateContext {
    TLog* log = nullptr;
    xstring programFolder;   // with a trailing "/"
    xstring programFileName; // without folder
    xstring updateFolder;    // with a trailing "/"
    // The swap is done: tell the browsers (event 11103, 15) and post command 11103.
    std::function<void()> shutdown;
    // New web content: post command 13000.
    std::function<void()> restartWeb;
    // Moves a file (XFileSystem::MoveFile when empty); tests make it fail.
    std::function<bool(const std::string& from, const std::string& to, bool replace)> move;
};

// The package (update folder + program name + ".zip") or "gui.gwy" is waiting.
bool IsUpdatePending(const xstring& updateFolder, const xstring& programFileName);
// Unpacks the program file of the package and checks it against its MD5 item; true when it
// verified (the package is then removed; otherwise the unpacked file is).
bool ExtractUpdate(const TUpdateContext& context);
void SelfUpdate(const TUpdateContext& context);
