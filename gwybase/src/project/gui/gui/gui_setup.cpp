// TGUI: GET gwy.json: the interface description, the account and its peers, the live state,
// the menu and the warnings; every call issues a new token and peer id from the random source.
#include <vector>

#include "generic/exception/myexception.h"
#include "generic/socket/socketlibrary.h"
#include "generic/user/xuser.h"
#include "project/gui/gui/gui.h"
#include "project/gui/gui/gui_connector.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_peer.h"
#include "project/gui/gui/gui_random.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_generic.h"

namespace {

// Joined with the build string into meta.version, e.g. "4.812." followed by the build.
constexpr const char* InterfaceVersion = "4.812";
// Reported to the page as the supported connector version.
constexpr const char* SupportedConnector = "1.607.19.17.00";

// Latin-1 texts are turned into UTF-8 before they go into JSON; the copy taken by value is
// converted and returned.
xstring Utf8(xstring text)
{
    text.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
    return text;
}

// The hotel: "GRX" with several enabled clients, else the first enabled named client, else
// the last disabled named one; empty when no client has a name.
xstring HotelOf(TSQLGeneric& generic)
{
    if (generic.HasSeveralClients())
        return "GRX";
    xstring hotel;
    int32_t client = 0;
    // Named disabled clients overwrite hotel and the search goes on; the first named enabled one
    // stops it. With client 1 "A" disabled and client 3 "B" enabled the result is "B". A client
    // whose query fails or gives no row is skipped.
    for (bool more = generic.GetFirstClient(client, true); more; more = generic.GetNextClient(client, true)) {
        SQLite::TSQLResult row;
        if (generic.Execute("SELECT Hotel, Disabled FROM 'Interface.Clients' WHERE Client=? LIMIT 1;",
                            SQLite::TSQLParams{int64_t(client)}, &row) != 0 ||
            !row.First())
            continue;
        // A null column counts as an empty name, and only spaces are trimmed.
        xstring name = row.Get(0) ? row.Get(0) : "";
        name.Trim(' ');
        if (name.empty())
            continue;
        hotel = name;
        // A null or non-numeric Disabled reads as 0, that is, enabled.
        if (std::atoi(row.Get(1) ? row.Get(1) : "0") == 0)
            break;
    }
    return hotel;
}

} // namespace

void TGUI::cbSetupSession(THttpIncoming&, Json::Value& answer, uint64_t sessionId)
{
    TSession session = GetSession(sessionId);
    // The copy's Id must equal the asked id, or the call throws before anything is issued.
    if (session.Id != sessionId)
        XTHROW("Session.Id==SessionId");
    // Token and peer are stored in the session and in the local copy before GetAccountInfo, so the
    // answer carries the values just issued.
    session.Token = RandomId();
    SetSessionToken(sessionId, session.Token);
    session.Peer = RandomId();
    SetSessionPeer(sessionId, session.Peer);
    GetInterfaceInfo(answer);
    GetAccountInfo(answer, session);
    GetStateInfo(answer);
    GetConfigInfo(answer);
    GetWarningInfo(answer);
}

void TGUI::GetInterfaceInfo(Json::Value& answer)
{
    Json::Value& meta = answer["meta"];
    meta["name"] = Owner->GetInterfaceName();
    meta["label"] = Utf8(Owner->GetLabel());
    meta["version"] = std::string(InterfaceVersion) + "." + Owner->GetBuildString();
    // The default station number is overridden by System/StationNumber when that setting exists.
    xstring station = std::to_string(Owner->GetDefaultStationNumber());
    if (TSQLConfig* config = Owner->GetConfig())
        config->Get<xstring>("System", "StationNumber", station, station);
    meta["stationID"] = station;
    if (TSQLGeneric* generic = Owner->GetGeneric()) {
        const xstring hotel = HotelOf(*generic);
        if (!hotel.empty())
            meta["hotel"] = hotel;
    }
    meta["logFile"] = Utf8(Owner->GetLogFileName());
    if (Owner->IsUpdatePending())
        meta["update"] = true;
    meta["path"] = Utf8(Owner->GetProgramPath());
    Json::Value hosts(Json::arrayValue);
    // Both loopback addresses are dropped, and "host" is left out when no other address remains.
    for (const xstring& address : TSocketLibrary::Instance().GetHostAddresses("", 2))
        if (address != "127.0.0.1" && address != "127.0.1.1")
            hosts.append(address);
    if (!hosts.empty())
        meta["host"] = hosts;
    Json::Value& supported = meta["supported"];
    supported["deviceType"] = Json::Value(Json::arrayValue);
    supported["deviceType"].append(1);
    supported["help"] = Json::Value(Json::arrayValue);
    if (Owner->HasPosting()) {
        supported["help"].append("ppl");
        supported["help"].append("gtex");
    }
    supported["rbox"] = SupportedConnector;
}

void TGUI::GetAccountInfo(Json::Value& answer, const TSession& session)
{
    Json::Value& account = answer["account"];
    account["name"] = ShownName(session);
    account["description"] = "";
    if (session.Expires.IsValid()) {
        account["dayAccount"] = true;
    } else {
        xstring user;
        xstring hash;
        GetWebAccount(user, hash);
        if (!user.empty())
            account["customerAccount"] = user;
    }
    const bool admin = IsAdmin(session);
    // Developer needs admin plus rights above 15 and level above 3, the header's unlimited values;
    // only developers get autoLogout 0, everyone else 900000.
    const bool developer = admin && session.Rights > 15 && session.Level > 3;
    account["admin"] = admin;
    if (developer)
        account["developer"] = true;
    account["autoLogout"] = developer ? 0 : 900000;
    // The 64-bit ids go out as strings, because JSON numbers read in JavaScript lose precision
    // above 2^53.
    account["session"] = std::to_string(session.Id);
    account["token"] = std::to_string(session.Token);
    account["peer"] = std::to_string(session.Peer);
    AppendPeers(account, session.Id);
}

void TGUI::AppendPeers(Json::Value& target, uint64_t sessionId) const
{
    // Every session other than the asking one is listed; online means it has a socket, and "peers"
    // exists only when there is at least one other session.
    for (const uint64_t id : GetSessionIds()) {
        if (id == sessionId)
            continue;
        const TSession other = GetSession(id);
        Json::Value peer = PeerEntry(other);
        peer["online"] = other.Socket != -1;
        if (IsAdmin(other))
            peer["admin"] = true;
        target["peers"].append(peer);
    }
}

void TGUI::GetStateInfo(Json::Value& answer)
{
    Json::Value& state = answer["state"];
    // Terminated is tested first, so a terminated interface reports 3 even while it still counts
    // as running.
    state["interface"] = Owner->IsTerminated() ? 3 : Owner->IsRunning() ? 2 : 1;
    const bool connector = Owner->IsConnectorConnected();
    state["rbox"] = connector;
    const TGUILinkState link = Owner->GetLinkState();
    // comserver is reported only with a link present, and functionserver only when that link also
    // has a function server.
    if (link.Present) {
        state["comserver"] = link.LoggedIn;
        if (link.FunctionServer)
            state["functionserver"] = link.FunctionLoggedIn;
    }
    const TGUIStateReasons reasons = Owner->GetStateReasons();
    const std::pair<const char*, const std::string*> named[] = {
        {"interface", &reasons.Interface}, {"comserver", &reasons.Link}, {"rbox", &reasons.Connector}};
    // Only non-empty reasons are added; "comserver" carries the link reason and "rbox" the
    // connector reason.
    for (const auto& [key, text] : named)
        if (!text->empty())
            state["reason"][key] = *text;
    if (reasons.StartFailed)
        state["startFailed"] = true;
    TSQLGeneric* generic = Owner->GetGeneric();
    xstring version;
    // The connector version goes to the answer's top-level "rbox", not under "state", and only
    // while the connector is connected.
    if (connector && generic && ConnectedConnectorVersion(*generic, version))
        answer["rbox"]["version"] = version;
}

void TGUI::GetConfigInfo(Json::Value& answer)
{
    const bool posting = Owner->HasPosting();
    const struct {
        const char* key;
        bool needsPosting;
    } items[] = {
        {"dashboard", false},          {"config-gwy", false},      {"config-device", false},
        {"mapping", false},            {"mapping-cashregister", true}, {"mapping-payment", true},
        {"mapping-pg", true},          {"mapping-device", true},   {"mapping-room", false},
        {"pos", true},                 {"pos-outlet", true},       {"pos-payment", true},
        {"pos-shift", true},           {"special", false},         {"special-room-treatment", false},
        {"internal", false},           {"internal-inhouse", false}, {"internal-posteditems", true},
        {"internal-orders", false},
    };
    Json::Value& config = answer["config"];
    config["menu"] = Json::Value(Json::arrayValue);
    // Without posting, the 9 posting items are skipped and 10 of the 19 remain, in their listed
    // order.
    for (const auto& item : items)
        if (posting || !item.needsPosting)
            config["menu"].append(item.key);
    if (posting)
        config["init"]["cashRegister"] = Owner->CashRegistersFromOutlets() ? "outlet" : "user";
}

void TGUI::GetWarningInfo(Json::Value& answer)
{
    Json::Value warning(Json::objectValue);
    // A device error is reported only while the interface runs, and "warning" is omitted when
    // empty.
    if (Owner->IsRunning() && Owner->HasDeviceError())
        warning["device"] = true;
    if (!warning.empty())
        answer["warning"] = warning;
}
