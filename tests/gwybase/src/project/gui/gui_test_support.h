#pragma once
// Helpers of the GUI tests: a recording instance over a real configuration store in a temp
// folder, a content file with the two pages, accounts, an HTTP exchange over a real socket
// and the browser's side of the log-in computed with OpenSSL's digests.
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/src/generic/socket/socket_test_support.h"
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/sqlweb/web_test_support.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/sqlweb/webbuild.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_instance.h"
#include "project/sqlite/sql.h"

namespace guitest {

using webtest::TPeer;

// Records log lines and instance commands; the rest answers fixed values.
class TFakeInstance : public TGUIInstance {
public:
    TFakeInstance(const std::string& folder, TSQLConfig* config, TSQLBase* master = nullptr)
        : Master(master), Folder(folder + "/"), Config(config)
    {
    }

    TSQLConfig* GetConfig() override { return Config; }
    TSQLGeneric* GetGeneric() override { return Generic; }
    TSQLBase* GetMasterDatabase() override { return Master; }
    bool WithOrderQueue(const std::function<void(TMessages&)>& body) override
    {
        if (!Messages)
            return false;
        body(*Messages);
        return true;
    }
    void Log(const xstring& text, int32_t level) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Lines.push_back(std::to_string(level) + " " + text);
    }
    xstring GetLogFileName() override { return Folder + "logs/main.log"; }
    xstring GetProgramPath() override { return Folder; }
    xstring GetDataPath() override { return Folder; }
    xstring GetHomePath() override { return xstring(); }
    xstring GetCachePath() override { return Folder + "cache/"; }
    bool TriggerFunction(int32_t code, uint32_t parameter) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Commands.push_back({code, parameter});
        return true;
    }
    void RemoveTask(const std::string& name) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        RemovedTasks.push_back(name);
    }
    void SetCommunicatorChanges(uint32_t bits) override { CommunicatorChanges |= bits; }
    xstring GetInterfaceName() override { return "Rezezez"; }
    xstring GetLabel() override { return xstring(); }
    xstring GetBuildString() override { return "7"; }
    bool IsUpdatePending() override { return false; }
    uint32_t GetDefaultStationNumber() override { return 11; }
    bool HasPosting() override { return Posting; }
    bool CashRegistersFromOutlets() override { return false; }
    bool IsTerminated() override { return false; }
    bool IsRunning() override { return Running; }
    bool IsConnectorConnected() override { return false; }
    TGUILinkState GetLinkState() override { return TGUILinkState{}; }
    TGUIStateReasons GetStateReasons() override { return Reasons; }
    bool HasDeviceError() override { return DeviceError; }
    // The findings set in Findings (table name -> array), for the table or every table.
    void CheckRanges(const std::string& table, bool, Json::Value& result) override
    {
        for (const std::string& name : Findings.getMemberNames())
            if (table.empty() || table == name)
                result[name] = Findings[name];
    }
    bool IsCheckedTable(const std::string& table) override { return Checked.count(table) > 0; }
    // An instance without connector, console, scheduler, dispatcher, posting or call objects.
    TGUIConnector* GetConnector() override { return nullptr; }
    void UpdateCommunicator() override {}
    TConsolenHandler* GetConsoleHandler() override { return nullptr; }
    int32_t GetCpuLoad() override { return -1; }
    xstring GetLogPath() override { return Folder + "logs/"; }
    xstring GetStationNumber() override { return xstring(); }
    void SuspendLog(bool) override {}
    TScheduler* GetScheduler() override { return nullptr; }
    bool SendAuthorizationSwitches() override { return false; }
    bool GetProductGroupMapping(uint32_t, uint32_t, uint32_t, uint32_t, int64_t&) override { return false; }
    bool GetPaymentMapping(uint32_t, uint32_t, uint32_t, int64_t&) override { return false; }
    bool CalculateCall(uint32_t, const std::string&, int64_t, uint32_t, TCallCharge&) override { return false; }
    bool HasCallCalculation() override { return false; }
    void ExportCallCharges(const std::string&) override {}
    bool GetDevices(std::vector<TGUIDevice>& devices) override
    {
        devices.clear();
        return false;
    }

    std::vector<std::string> LogLines()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Lines;
    }
    // Lines that contain the text.
    size_t CountLines(const std::string& text)
    {
        size_t count = 0;
        for (const std::string& line : LogLines())
            count += line.find(text) != std::string::npos;
        return count;
    }
    std::vector<std::string> GetRemovedTasks()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return RemovedTasks;
    }
    std::vector<std::pair<int32_t, uint32_t>> GetCommands()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Commands;
    }

    TSQLGeneric* Generic = nullptr;
    TSQLBase* Master = nullptr;
    TMessages* Messages = nullptr;
    Json::Value Findings{Json::objectValue};
    std::set<std::string> Checked;
    bool Posting = true;
    bool Running = false;
    bool DeviceError = false;
    TGUIStateReasons Reasons;
    std::atomic<uint32_t> CommunicatorChanges{0};

private:
    std::string Folder;
    TSQLConfig* Config;
    std::mutex Mutex;
    std::vector<std::string> Lines;
    std::vector<std::pair<int32_t, uint32_t>> Commands;
    std::vector<std::string> RemovedTasks;
};

inline std::string Digest(const EVP_MD* type, const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, type, nullptr);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}
inline std::string Sha1(const std::string& text) { return Digest(EVP_sha1(), text); }
inline std::string Base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    out.resize(size_t(length));
    return out;
}
// The stored form of an account: MD5 of the lower-case name and the SHA-1 of the password.
inline std::string StoredHash(const std::string& lowerName, const std::string& password)
{
    return Digest(EVP_md5(), lowerName + Sha1(password));
}

const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};

// The WebSocket upgrade of a page of the session.
inline std::string UpgradeFor(const std::string& session)
{
    return "GET /gwy/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nx-gwy-session: " +
           session + "\r\n\r\n";
}

// One text frame of the server (unmasked); "" when the connection ends first.
inline std::string ReadFrame(const TPeer& peer)
{
    const std::string head = peer.Read(2);
    if (head.size() < 2)
        return std::string();
    uint64_t length = uint8_t(head[1]) & 0x7F;
    if (length == 126) {
        const std::string more = peer.Read(2);
        length = (uint64_t(uint8_t(more[0])) << 8) | uint8_t(more[1]);
    }
    return peer.Read(length);
}

// One HTTP answer: status, headers and body.
struct TAnswer {
    int Status = 0;
    std::string Head;
    std::string Body;

    std::string Header(const std::string& name) const
    {
        const size_t at = Head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + 4 + name.size();
        return Head.substr(start, Head.find("\r\n", start) - start);
    }
    Json::Value Json() const
    {
        Json::Value value;
        Json::Reader().parse(Body, value);
        return value;
    }
};

// The browser's side of plain requests and of the log-in, against a web port.
class TWebClient {
public:
    virtual ~TWebClient() = default;
    virtual int Port() const = 0;

    TAnswer Request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers = {}, const std::string& body = "") const
    {
        TPeer peer = TPeer::ConnectTo(Port());
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const std::string& header : headers)
            request += header + "\r\n";
        if (!body.empty() || method == "POST")
            request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        EXPECT_TRUE(peer.Send(request));
        TAnswer answer;
        // A connection that never opened has no answer to wait for.
        if (!peer.Valid())
            return answer;
        const std::string text = webtest::ReadAnswer(peer);
        const size_t end = text.find("\r\n\r\n");
        answer.Head = text.substr(0, end);
        answer.Body = end == std::string::npos ? std::string() : text.substr(end + 4);
        if (text.size() > 12)
            answer.Status = std::atoi(text.c_str() + 9);
        return answer;
    }

    // Request, asked again while a busy GUI answers 503 (Retry-After), as a browser does.
    TAnswer RequestWhileBusy(const std::string& method, const std::string& target,
                             const std::vector<std::string>& headers = {}, const std::string& body = "") const
    {
        TAnswer answer;
        WaitFor([&] {
            answer = Request(method, target, headers, body);
            return answer.Status != 503;
        });
        return answer;
    }

    // Phase 1 of the log-in; the challenge.
    std::string Challenge(const std::string& token, const std::string& referer = "") const
    {
        std::vector<std::string> headers = {"x-gwy-t: " + token};
        if (!referer.empty())
            headers.push_back("Referer: " + referer);
        return Request("GET", "/gwy/login.json", headers).Json()["salt"]["id"].asString();
    }
    // Phase 2 headers of a browser that knows the name and password.
    static std::vector<std::string> ProofHeaders(const std::string& token, const std::string& challenge,
                                                 const std::string& name, const std::string& password)
    {
        std::string lower = name;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return {"x-gwy-t: " + token, "x-gwy-i: " + Sha1(challenge + Base64(name)),
                "x-gwy-s: " + Sha1(challenge + StoredHash(lower, password))};
    }
    // A whole log-in; the session id text, "" when refused.
    std::string Login(const std::string& name, const std::string& password, const std::string& token = "tab1") const
    {
        const std::string challenge = Challenge(token);
        const TAnswer answer = Request("GET", "/gwy/login.json", ProofHeaders(token, challenge, name, password));
        const Json::Value result = answer.Json();
        return result["success"].asBool() ? result["session"]["id"].asString() : std::string();
    }
    // A whole log-in, made again while a busy GUI answers it 503 (such an answer counts no
    // attempt), as a log-in page does; "" when no session came within the test's patience.
    std::string LoginWhileBusy(const std::string& name, const std::string& password,
                               const std::string& token = "tab1") const
    {
        std::string session;
        WaitFor([&] {
            session = Login(name, password, token);
            return !session.empty();
        });
        return session;
    }
    // The log-in of the page login.html?r=<nonce>, which binds the nonce to the session; the
    // session id text, "" when refused or when the nonce was not bound.
    std::string PageLogin(const std::string& name, const std::string& password, const std::string& token,
                          const std::string& nonce) const
    {
        const std::string referer = "Referer: http://127.0.0.1/gwy/login.html?r=" + nonce;
        std::vector<std::string> proof = ProofHeaders(token, Challenge(token, referer), name, password);
        proof.push_back(referer);
        const Json::Value result = Request("GET", "/gwy/login.json", proof).Json();
        return result["success"].asBool() && result["session"]["ref"].asBool() ? result["session"]["id"].asString()
                                                                                 : std::string();
    }
};

// A GUI over a temp folder: store, accounts ("admin" with all roles, "web" as the web
// account), a content file with the pages, and the server started on a free port.
class TGUIFixture : public TWebClient {
public:
    static constexpr const char* AdminPassword = "Adm1n-secret";
    static constexpr const char* WebPassword = "web-secret";

    // More lines of the accounts file can be given.
    explicit TGUIFixture(bool start = true, const std::string& moreAccounts = "")
    {
        EXPECT_TRUE(Master.Open());
        EXPECT_TRUE(Master.GetConnection()->CreateTable("Interface.Config", kConfigLayout, false));
        Config.SetValue("WebAccess", "Port", "0");
        Config.SetValue("WebAccess", "User", "web:" + StoredHash("web", WebPassword));
        std::ofstream(Folder.File("accounts.txt"))
            << "admin;" << StoredHash("admin", AdminPassword) << ";Administrator;0xFFFF;4\n"
            << "console;" << StoredHash("console", "x") << ";;2\n"
            << moreAccounts;
        const std::string pages = Folder.File("pages");
        std::filesystem::create_directories(pages);
        std::ofstream(pages + "/login.html") << "<html>login</html>";
        std::ofstream(pages + "/index.html") << "<html>index</html>";
        EXPECT_TRUE(WebBuild::BuildContent(pages, Folder.File(WebBuild::ContentFile)));
        Gui = std::make_unique<TGUI>(&Instance);
        if (start) {
            EXPECT_TRUE(Gui->Initialize());
        }
    }
    ~TGUIFixture()
    {
        if (Gui)
            Gui->Shutdown();
        Gui.reset();
    }

    int Port() const override { return Gui->GetWebServer()->GetListenPort(); }

    // The upload tag of a session (its id text); "" for none.
    std::string UploadTag(const std::string& session) const
    {
        std::string tag;
        Gui->WithRequestLock([&] { tag = Gui->GetSession(std::stoull(session)).UploadTag; });
        return tag;
    }

    TSqlTestFolder Folder;
    TSQLBase Master{Folder.File("data.gwy")};
    TSQLConfig Config{&Master};
    TFakeInstance Instance{Folder.Path(), &Config, &Master};
    std::unique_ptr<TGUI> Gui;
};

} // namespace guitest
