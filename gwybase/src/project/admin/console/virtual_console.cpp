/*
 * Keeps all written text in Buffer, ignoring colour, until Clear empties it.
 */
#include "project/admin/console/virtual_console.h"

void TVirtualConsole::Write(const xstring& text, uint8_t /*colour*/) { Buffer += text; }

void TVirtualConsole::Clear() { Buffer.clear(); }

xstring TVirtualConsole::GetText() const { return Buffer; }
