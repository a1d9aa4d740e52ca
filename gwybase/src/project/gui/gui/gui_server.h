#pragma once
// TGUIServer: the server part of the GUI: the web content store, the web server on its port
// (probing upward when it is busy), the GUI's own URL and the launcher page beside the
// program.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "generic/sqlweb/sqlwebhandler.h"
#include "generic/string/xstring.h"

class TGUIInstance;
class TWebServer;

// The port a server listens on: the given one, else upward from it (from FirstProbePort
// when it lies above DefaultPort) up to LastPort; -1 when none could be taken.
int ProbePort(int port, const std::function<bool(int)>& listen);

class TGUIServer : public TSQLWebHandler {
public:
    static constexpr int DefaultPort = 7755;
    static constexpr int FirstProbePort = 7756;
    static constexpr int LastPort = 65534;
    static constexpr uint32_t PortChangePauseMs = 250;
    static constexpr const char* LauncherPage = "index.html";
    static constexpr int32_t SocketLogLevel = 7;

    explicit TGUIServer(TGUIInstance* owner);
    ~TGUIServer() override;

    // Starts the web server, or follows a changed port and a waiting content update.
    bool StartWebServer();
    void StopWebServer();
    // Imports the web build folder into the content file ("--build-web").
    bool BuildWeb();
    xstring GetUrl(bool refresh);
    TWebServer* GetWebServer() const { return WebServer.get(); }
    bool IsActive() const { return Active; }
    const xstring& GetBuildFolder() const { return BuildFolder; }

protected:
    // The web server's socket lines (refused connections, time-outs) go to the main log.
    void OnSocketLog(int code, const std::string& text) override;
    bool OpenWebContent();
    bool Activate(int& port);
    void RefreshUrl();
    void WriteLauncherPage(const xstring& url, int port) const;
    void WriteMessagePage(const xstring& text) const;
    // Moves "update/gui.gwy" of the data folder over the content file; true when it did.
    bool TakeContentUpdate() const;
    xstring ContentFile() const;
    void WriteMainLog(const xstring& text, int32_t level) const;

    TGUIInstance* ServerOwner;
    xstring Url;
    xstring BuildFolder;
    // Read by the notifications of other threads.
    std::atomic<bool> Active{false};
    std::unique_ptr<TWebServer> WebServer;
    // Url is rebuilt on the instance's threads and read from others.
    mutable std::mutex UrlMutex;
};
