#pragma once
// TAdminConsole: the console listener that the interface instance makes at start-up.
//
// Wiring: make it with the program name, the instance's TConsoleHost (null: a console
// without instance), the "Debug"/"SSL" flag and the data folder (accounts file); then Open
// with "Debug"/"Port" (no Open when the value is empty or -1) and the listen address setting
// (default "127.0.0.1"); log "service port: " and the port, or "passiv" for -1. At the end
// of the shut-down call Shutdown, then delete it.
#include "project/admin/console/console_handler.h"

class TAdminConsole : public TConsolenHandler {
public:
    TAdminConsole(const xstring& name, TConsoleHost* instance, bool ssl, const xstring& accountsFolder = xstring());
    // The fourth argument is the accounts folder, not a number: a literal 0 would read as a
    // null text.
    TAdminConsole(const xstring& name, TConsoleHost* instance, bool ssl, int) = delete;
    ~TAdminConsole() override;
};
