// TConsole: the communication handlers of the interface (/dev/).

#include "generic/string/xstream.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_names.h"
#include "project/admin/console/text_table.h"

namespace {

xstring StopBits(const xstring& value)
{
    // Any value other than the two names, including an empty one, is shown as "1.5".
    if (value == "ONESTOPBIT")
        return "1";
    return value == "TWOSTOPBITS" ? "2" : "1.5";
}

xstring Settings(const TDeviceHandlerInfo& handler)
{
    // The text is built according to DeviceType. Type 2 joins port, baud rate, the first letter of
    // parity, data size and stop bits: "1", "9600", "NOPARITY", "8" and "ONESTOPBIT" give
    // "1,9600,N,8,1". Types outside 1 to 6 show "dev not supported".
    switch (handler.DeviceType) {
    case 1: return "n/a";
    case 2:
        return handler.Port + "," + handler.BaudRate + "," + handler.Parity.substr(0, 1) + "," + handler.DataSize +
               "," + StopBits(handler.StopBits);
    case 3:
    case 5: return handler.IP + ":" + handler.Port;
    case 4:
    case 6: return handler.ListenPort;
    default: return "dev not supported";
    }
}

} // namespace

void TConsole::ListDevices(const xstring& /*line*/)
{
    if (!Instance || IsInterfaceBusy())
        return;
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    if (!dispatcher || dispatcher->GetHandlerCount() < 1) {
        Output->Write("no communication handler(s) found\r\n", colour::Grey);
        return;
    }
    // Eight columns, each given as four strings that begin with its title and its width.
    TTextTable table({"no", "6", "1", "0", "type", "22", "0", "0", "settings", "25", "0", "0", "cid", "14", "0", "0",
                      "#con", "7", "0", "0", "psnd", "8", "0", "0", "prcv", "8", "0", "0", "name", "20", "0", "0"},
                     8, 4);
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    int32_t after = 0;
    // Each round asks for the handler after the last device number. The loop also ends when the
    // number does not rise, so a repeated answer cannot loop forever. The handler is reset each
    // round so no field carries over.
    for (TDeviceHandlerInfo handler; dispatcher->GetNextHandler(after, handler) && handler.Device > after;
         handler = TDeviceHandlerInfo()) {
        after = handler.Device;
        table.AddCell(xstring(handler.Device));
        table.AddCell(console_names::DeviceTypeName(handler.Type));
        if (handler.HasDevice) {
            table.AddCell(Settings(handler));
            table.AddCell(handler.ConnectorId,
                          Output->ColourCode(handler.ConnectorDetected ? colour::Green : colour::White),
                          Output->ColourCode(colour::White));
            // Type 2 shows "-" instead of a connection count.
            table.AddCell(handler.DeviceType == 2 ? xstring("-") : xstring(handler.Connections));
        } else {
            // A handler without device keeps the columns of the table in place.
            table.AddCell("");
            table.AddCell("");
            table.AddCell("");
        }
        table.AddCell(xstring(std::to_string(handler.Outgoing.size())));
        // The table shows only the count of outgoing entries; each name and state also goes to the
        // log at level 7.
        for (const auto& [name, state] : handler.Outgoing)
            {
                xstream line;
                line << "psnd: " << name << " state: " << state;
                WriteLog(xstring(line.str()), 7);
            }
        table.AddCell(xstring(std::to_string(handler.Incoming)));
        table.AddCell(handler.Name);
    }
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}
