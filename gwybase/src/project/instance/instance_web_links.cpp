// What the PMS link's own server and the console ask of the web interface: its address,
// the owner of a web console and the connections of its web server.
#include "generic/sqlweb/webserver.h"
#include "project/gui/gui/gui.h"
#include "project/instance/instance_gui.h"

std::string TWebGui::GetUrl() { return gui_->IsActive() ? std::string(gui_->GetUrl(true)) : std::string(); }

std::string TWebGui::GetConsoleOwner(uint32_t consoleId) { return gui_->GetConsoleOwner(consoleId); }

bool TWebGui::CloseByNumber(int socket)
{
    TWebServer* const server = gui_->GetWebServer();
    return server && server->CloseByNumber(socket);
}
