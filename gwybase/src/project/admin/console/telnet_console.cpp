/*
 * Writes console output to a telnet connection. Write appends colour codes and text to Buffer, and
 * Flush sends the whole buffer in one write and empties it; Control and SetWindowSize send ANSI
 * sequences at once.
 */
#include "project/admin/console/connection_send.h"
#include "project/admin/console/virtual_console.h"

void TTelnetConsole::SendNow(const xstring& text)
{
    // Without a connection the text is dropped.
    if (Connection)
        Connection->Write(text);
}

void TTelnetConsole::Control(int code)
{
    switch (code) {
    // ESC[2J clears the screen and ESC[H puts the cursor at the top left.
    case console_code::ClearScreen: SendNow("\033[2J\033[H"); break;
    case console_code::ShowCursor: SendNow("\033[?25h"); break;
    case console_code::HideCursor: SendNow("\033[?25l"); break;
    default: break;
    }
}

xstring TTelnetConsole::ColourCode(uint8_t colour) const
{
    // Colour 0 adds nothing; any other colour uses the 256-colour foreground form, so 196 gives
    // ESC[38;5;196m.
    return colour == colour::None ? xstring() : xstring("\033[38;5;" + std::to_string(colour) + "m");
}

void TTelnetConsole::Write(const xstring& text, uint8_t colour)
{
    Buffer += ColourCode(colour);
    // A data byte 255 goes out twice, or the client reads it as the start of a command.
    for (const char byte : text) {
        Buffer += byte;
        if (static_cast<unsigned char>(byte) == 0xFF)
            Buffer += byte;
    }
}

void TTelnetConsole::Flush()
{
    if (Buffer.empty())
        return;
    SendNow(Buffer);
    Buffer.clear();
}

void TTelnetConsole::SetWindowSize(int columns, int rows)
{
    // The xterm resize sequence takes rows before columns, so 80 columns by 24 rows sends
    // ESC[8;24;80t.
    SendNow("\033[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t");
}
