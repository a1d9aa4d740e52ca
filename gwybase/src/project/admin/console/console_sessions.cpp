// TConsole: the session list of /user/.
#include "project/admin/console/console.h"
#include "project/admin/console/console_handler.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/text_table.h"

void TConsole::ListSessions(const xstring& /*line*/)
{
    // Five columns: id, remote ip, user and two without a heading; the address column's width
    // comes from AddressColumnWidth.
    TTextTable table({"id", "16", "1", "0", "remote ip", xstring(AddressColumnWidth), "0", "0", "user", "16", "0", "0",
                      "", "2", "0", "0", "", "40", "0", "0"},
                     5, 4);
    Output->Write("\r\n" + table.GetHeading(), colour::Heading);
    for (const std::shared_ptr<TConsole>& session : Owner->GetSessions()) {
        const uint32_t id = session->GetId();
        table.AddCell(xstring(std::to_string(id)));
        if (!session->IsWebSession()) {
            const TConnectionHandle& connection = session->GetTelnetConnection();
            // A telnet session whose connection has no local address, or that is no longer alive,
            // shows "zombie" in place of its peer address.
            const bool zombie = Owner->GetLocalAddress(connection).empty() || !session->IsAlive();
            table.AddCell(zombie ? xstring("zombie") : Owner->GetPeerAddress(connection));
            table.AddCell(session->GetUser());
        } else {
            // A web session has no peer, so its address reads "virtual" and its user cell shows
            // the owner the instance reports for its id: "zombie" when the session is dead, "?"
            // without instance or owner.
            table.AddCell("virtual");
            xstring owner;
            if (!session->IsAlive())
                owner = "zombie";
            else if (!Instance || !Instance->GetConsoleOwner(id, owner))
                owner = "?";
            table.AddCell(owner);
        }
        table.NewLine();
    }
    Output->Write(table.GetLines() + "\r\n\r\n", colour::White);
}
