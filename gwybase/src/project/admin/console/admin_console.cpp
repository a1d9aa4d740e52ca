/*
 * Builds the console by passing every argument to TConsolenHandler; destruction first calls
 * JoinWorker.
 */
#include "project/admin/console/admin_console.h"

TAdminConsole::TAdminConsole(const xstring& name, TConsoleHost* instance, bool ssl, const xstring& accountsFolder)
    : TConsolenHandler(name, instance, ssl, accountsFolder)
{
}

TAdminConsole::~TAdminConsole() { JoinWorker(); }
