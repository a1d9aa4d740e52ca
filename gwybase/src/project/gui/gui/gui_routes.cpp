// TGUI: the route table of the JSON API and the WebSocket events, each with the right it
// needs.

#include "generic/http/httpmethod.h"
#include "project/gui/gui/gui.h"

void TGUI::RegisterRoutes()
{
    using R = TGUIRight;
    AddJsonRoute("/gwy/api/v1/gwy.json", HTTP_GET, &TGUI::cbSetupSession, R::Read);
    AddJsonRoute("/gwy/api/v1/interface/config/", HTTP_GET, &TGUI::cbGetConfig, R::Read);
    // Internal keys are checked per key by the write-back.
    AddJsonRoute("/gwy/api/v1/interface/config/", HTTP_POST, &TGUI::cbSetConfig, R::WriteConfig);
    AddJsonRoute("/gwy/api/v1/interface/config/devices/", HTTP_POST, &TGUI::cbSetDevice, R::Devices);
    AddJsonRoute("/gwy/api/v1/interface/account/", HTTP_POST, &TGUI::cbSetAccount, R::WebAccount);
    AddRawRoute("/gwy/api/v1/proxy/get/file/", HTTP_GET, &TGUI::cbGetFile, R::Read);
    AddRawRoute("/gwy/api/v1/proxy/get/file/", HTTP_HEAD, &TGUI::cbGetFile, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/get/folder/", HTTP_GET, &TGUI::cbGetFolder, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/get/local/path/", HTTP_GET, &TGUI::cbGetLocalPath, R::Read);
    AddRawRoute("/gwy/api/v1/proxy/get/remote/path/", HTTP_GET, &TGUI::cbGetRemotePath, R::Read);
    AddRawRoute("/gwy/api/v1/proxy/search/", HTTP_GET, &TGUI::cbSearch, R::Read);
    AddJsonRoute("/gwy/api/v1/proxy/search/hits/", HTTP_GET, &TGUI::cbSearchHits, R::Read);
    AddRawRoute("/gwy/api/v1/export/", HTTP_GET, &TGUI::cbExport, R::Read);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_GET, &TGUI::cbDbGet, R::Read);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_DELETE, &TGUI::cbDbDelete, R::WriteData);
    AddJsonRoute("/gwy/api/v1/db/", HTTP_POST, &TGUI::cbDbPost, R::WriteData);
    AddRawRoute("/gwy/api/v1/upload/", HTTP_POST, &TGUI::cbUpload, R::Upload);
}

void TGUI::RegisterEvents()
{
    using R = TGUIRight;
    AddEventRoute(1, &TGUI::evJoin, R::Events);
    AddEventRoute(2, &TGUI::evState, R::Events);
    AddEventRoute(3, &TGUI::evStatus, R::Events);
    AddEventRoute(5, &TGUI::evConnectorVersion, R::Events);
    AddEventRoute(6, &TGUI::evConnectorHost, R::Events);
    AddEventRoute(7, &TGUI::evReconnectConnector, R::Events);
    AddEventRoute(8, &TGUI::evConnectorPorts, R::Events);
    AddEventRoute(12, &TGUI::evDeviceList, R::Events);
    AddEventRoute(15, &TGUI::evStateEvents, R::Events);
    AddEventRoute(17, &TGUI::evRelay, R::Events);
    for (const uint32_t event : {18u, 19u, 22u})
        AddEventRoute(event, &TGUI::evIgnore, R::Events);
    AddEventRoute(10, &TGUI::evDbGet, R::Events);
    AddEventRoute(13, &TGUI::evDbPost, R::WriteData);
    AddEventRoute(14, &TGUI::evCheckModule, R::Events);
    AddEventRoute(16, &TGUI::evConsole, R::Read);
}
