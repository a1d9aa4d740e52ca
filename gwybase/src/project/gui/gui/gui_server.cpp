// TGUIServer: content file, web server start and stop, port probing, URL and launcher page.
#include "project/gui/gui/gui_server.h"

#include <cstdio>

#include "generic/exception/myexception.h"
#include "generic/exception/shared_lock.h"
#include "generic/filesystem/filesystem.h"
#include "generic/socket/socketlibrary.h"
#include "generic/sqlweb/webbuild.h"
#include "generic/sqlweb/webserver.h"
#include "platform/timing.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Tells a move of the web port away from the one asked, which the setting keeps from now on;
// "" when it did not move. Port 0 asks for any free port: it never moves.
xstring PortMoveLine(int asked, int port)
{
    // An asked value of 0 or less means any port, so no line is written. For example, asked 7755
    // and taken 7756 gives the move line.
    if (asked <= 0 || port == asked)
        return xstring();
    return "gui: web port " + std::to_string(asked) + " is taken, moved to " + std::to_string(port) +
           ", stored in the setting \"WebAccess\"/\"Port\": later starts keep it";
}

} // namespace

// Tries the given port first. If it is refused, probing starts at FirstProbePort when the port
// lies above DefaultPort, otherwise at the port itself. For example, 8000 busy goes on to 7756,
// 7757 and so on; 7000 busy tries 7000 again, then 7001. The result is -1 once LastPort also
// fails.
int ProbePort(int port, const std::function<bool(int)>& listen)
{
    if (listen(port))
        return port;
    for (int probe = port > TGUIServer::DefaultPort ? TGUIServer::FirstProbePort : port; probe <= TGUIServer::LastPort;
         ++probe)
        if (listen(probe))
            return probe;
    return -1;
}

// Without an owner or a home path, BuildFolder stays empty and BuildWeb returns false.
TGUIServer::TGUIServer(TGUIInstance* owner) : ServerOwner(owner)
{
    const xstring home = owner ? owner->GetHomePath() : xstring();
    if (!home.empty())
        BuildFolder = home + "builds/gui.gwy";
}

TGUIServer::~TGUIServer()
{
    // The worker calls this object's hooks: it stops before the members go.
    if (WebServer)
        WebServer->StopWorker();
}

void TGUIServer::WriteMainLog(const xstring& text, int32_t level) const
{
    if (ServerOwner)
        ServerOwner->Log(text, level);
}

void TGUIServer::OnSocketLog(int /*code*/, const std::string& text)
{
    WriteMainLog("gui: " + text, SocketLogLevel);
}

xstring TGUIServer::ContentFile() const
{
    return (ServerOwner ? ServerOwner->GetProgramPath() : xstring()) + WebBuild::ContentFile;
}

// The update copy is moved over the content file with overwrite. The result is false when there is
// no owner, no update file, or the move fails.
bool TGUIServer::TakeContentUpdate() const
{
    if (!ServerOwner)
        return false;
    const xstring update = ServerOwner->GetDataPath() + "update/" + WebBuild::ContentFile;
    XFileSystem files;
    return files.FileExists(update) && files.MoveFile(update, ContentFile(), true);
}

bool TGUIServer::BuildWeb()
{
    if (BuildFolder.empty() || !XFileSystem().DirectoryExists(BuildFolder))
        return false;
    return WebBuild::BuildContent(BuildFolder, ContentFile());
}

// Opens the content and starts the server the first time. It reads the settings SSL, Port,
// RequestTimeout and BodyLimit, and writes the port actually taken back into Port.
bool TGUIServer::OpenWebContent()
{
    if (Active)
        return true;
    {
        std::lock_guard<std::mutex> lock(UrlMutex);
        // The URL is cleared so GetUrl returns empty until Activate rebuilds it.
        Url.clear();
    }
    TakeContentUpdate();
    // A missing or damaged file puts a message page in place of the launcher page.
    if (!XFileSystem().FileExists(ContentFile())) {
        WriteMainLog("gui: disabled, database not found", 4);
        WriteMessagePage(xstring("Guess what, missing database file ") + WebBuild::ContentFile);
        return false;
    }
    // The build folder is imported only by BuildWeb: the running server reads the file.
    if (!OpenContent(ContentFile(), true)) {
        WriteMainLog("gui: disabled, damaged database", 4);
        WriteMessagePage(xstring("Sorry, damaged database file ") + WebBuild::ContentFile);
        return false;
    }
    TSQLConfig* config = ServerOwner ? ServerOwner->GetConfig() : nullptr;
    if (!config)
        return false;
    const bool ssl = config->GetBool("WebAccess", "SSL", false);
    int port = DefaultPort;
    config->Get<int>("WebAccess", "Port", port, DefaultPort);
    // The server is created only once, so SSL is read only then. A later change of the setting
    // does not reach an existing server.
    if (!WebServer)
        WebServer = std::make_unique<TWebServer>(this, ssl, xstring());
    constexpr int defaultRequestTimeout = int(TWebServer::DefaultRequestTimeoutSeconds);
    int requestTimeout = defaultRequestTimeout;
    config->Get<int>("WebAccess", "RequestTimeout", requestTimeout, defaultRequestTimeout);
    // A timeout of 0 or less falls back to the default.
    WebServer->SetRequestTimeout(uint32_t(requestTimeout > 0 ? requestTimeout : defaultRequestTimeout));
    // Bytes; empty or 0: the server's default.
    unsigned long bodyLimit = 0;
    config->Get<unsigned long>("WebAccess", "BodyLimit", bodyLimit, 0);
    WebServer->SetBodyLimit(bodyLimit);
    // Only values above LastPort are reset to DefaultPort. Zero passes through as a request for
    // any port.
    if (port > LastPort)
        port = DefaultPort;
    const int asked = port;
    Activate(port);
    if (!Active)
        return false;
    config->SetValue("WebAccess", "Port", std::to_string(port));
    if (const xstring moved = PortMoveLine(asked, port); !moved.empty())
        WriteMainLog(moved, 4);
    return true;
}

// When the server is not active, this does the full OpenWebContent. Otherwise it reads Port under
// the config lock and restarts listening when the port differed. It also swaps in a waiting
// content update, then reactivates if the server is not active.
bool TGUIServer::StartWebServer()
{
    if (!Active)
        return OpenWebContent();
    TSQLConfig* config = ServerOwner ? ServerOwner->GetConfig() : nullptr;
    int port = DefaultPort;
    if (config) {
        scope_lock lock(*config);
        std::string value;
        config->GetValue("WebAccess", "Port", value, "");
        // A value that is not numeric gives atoi's 0, which asks for any port.
        port = value.empty() ? DefaultPort : std::atoi(value.c_str());
    }
    if (port > LastPort)
        port = DefaultPort;
    if (WebServer && WebServer->GetListenPort() != port) {
        WebServer->StopWorker();
        platform::Sleep(platform::ScaledMs(PortChangePauseMs));
        Active = false;
    }
    const xstring update = (ServerOwner ? ServerOwner->GetDataPath() : xstring()) + "update/" + WebBuild::ContentFile;
    if (XFileSystem().FileExists(update)) {
        // No request may read the file while it is replaced: the server stops around it.
        if (Active && WebServer) {
            WebServer->StopWorker();
            WebServer->StopRequests();
            Active = false;
        }
        // The content is closed before the move and reopened after it. The result of reopening is
        // not checked.
        Close();
        TakeContentUpdate();
        OpenContent(ContentFile(), true);
    }
    if (!Active) {
        {
            std::lock_guard<std::mutex> lock(UrlMutex);
            Url.clear();
        }
        const int asked = port;
        Activate(port);
        // Port is written back only when it moved and the server is active.
        if (const xstring moved = PortMoveLine(asked, port); Active && config && !moved.empty()) {
            config->SetValue("WebAccess", "Port", std::to_string(port));
            WriteMainLog(moved, 4);
        }
        return Active;
    }
    return true;
}

// Starts request handling and listens on a probed port. Each probe sets Active, so Active is true
// only if the last probe listened. The port is read back from the server rather than kept from
// ProbePort, whose result is -1 on failure.
bool TGUIServer::Activate(int& port)
{
    if (!WebServer)
        XTHROW("WebServer");
    WebServer->StartRequests();
    port = ProbePort(port, [&](int probe) {
        Active = WebServer->Listen(uint16_t(probe), true, 2) >= 0;
        return Active.load();
    });
    port = WebServer->GetListenPort();
    RefreshUrl();
    // The server takes every interface: the line names that address, not the page's own URL.
    const xstring listening = "http://0.0.0.0:" + std::to_string(port);
    WriteMainLog("gui: '" + listening + (Active ? "' activated" : "' failed"), 6);
    return Active;
}

// The URL uses the single host address when exactly one is found, otherwise the host name. The
// launcher page is rewritten only when the URL changed.
void TGUIServer::RefreshUrl()
{
    if (!Active || !WebServer)
        return;
    const TSocketLibrary& sockets = TSocketLibrary::Instance();
    const std::vector<xstring> addresses = sockets.GetHostAddresses("", 2);
    const int port = WebServer->GetListenPort();
    const xstring url = "http://" + (addresses.size() == 1 ? addresses.front() : sockets.GetLocalHostName()) + ":" +
                        std::to_string(port);
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(UrlMutex);
        changed = url != Url;
        Url = url;
    }
    if (changed)
        WriteLauncherPage(url, port);
}

xstring TGUIServer::GetUrl(bool refresh)
{
    if (refresh)
        RefreshUrl();
    std::lock_guard<std::mutex> lock(UrlMutex);
    return Url;
}

// Writes a page that refreshes to the URL after 3 seconds. Its script asks the local /gwy/alive:
// status 200 goes to the local address, and status 0 goes to the URL.
void TGUIServer::WriteLauncherPage(const xstring& url, int port) const
{
    if (!ServerOwner)
        return;
    FILE* file = std::fopen((ServerOwner->GetProgramPath() + LauncherPage).c_str(), "w");
    if (!file)
        return;
    const xstring local = "http://127.0.0.1:" + std::to_string(port);
    xstring script = "<body><script>var xhr=new XMLHttpRequest();xhr.open('GET', '$l1', true);"
                     "xhr.onreadystatechange=function(){if (xhr.readyState == 4){if (xhr.status == 200)"
                     "{window.location.assign('$l2')} else if (xhr.status == 0){window.location.assign('$l3')}}};"
                     "xhr.send(null);</script></body>";
    script.Replace("$l1", (local + "/gwy/alive").c_str());
    script.Replace("$l2", local.c_str());
    script.Replace("$l3", url.c_str());
    const xstring page = "<head><meta http-equiv=\"refresh\" content=\"3; URL=" + url + "\"></head>" + script;
    std::fwrite(page.data(), 1, page.size(), file);
    std::fclose(file);
}

// Overwrites the same launcher file with a plain message.
void TGUIServer::WriteMessagePage(const xstring& text) const
{
    if (!ServerOwner)
        return;
    FILE* file = std::fopen((ServerOwner->GetProgramPath() + LauncherPage).c_str(), "w");
    if (!file)
        return;
    const xstring page = "<head></head><body>" + text + "</body>";
    std::fwrite(page.data(), 1, page.size(), file);
    std::fclose(file);
}

// Removes the launcher page and stops the worker and requests before closing the content. Active
// is cleared last.
void TGUIServer::StopWebServer()
{
    if (!Active)
        return;
    if (ServerOwner)
        std::remove((ServerOwner->GetProgramPath() + LauncherPage).c_str());
    WebServer->StopWorker();
    WebServer->StopRequests();
    Stop();
    Close();
    Active = false;
}
