#include "project/admin/console/virtual_console.h"

TVirtualConsole::TVirtualConsole(TSocketBase* server, int32_t connection) : Server(server), Connection(connection) {}

void TVirtualConsole::Write(const xstring& text, uint8_t /*colour*/) { Buffer += text; }

void TVirtualConsole::Clear() { Buffer.clear(); }

xstring TVirtualConsole::GetText() const { return Buffer; }
