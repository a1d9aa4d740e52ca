// TGUISession: session table, validity, nonces and challenges.
#include "project/gui/gui/gui_session.h"

#include <algorithm>

#include "generic/http/httpincoming.h"
#include "generic/sqlweb/leading_number.h"
#include "generic/user/xuser.h"
#include "platform/timing.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui_instance.h"
#include "project/gui/gui/gui_random.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

// Callers below treat a 0 result as "no id".
uint64_t ReadId(const xstring& text) { return uint64_t(ParseLeadingNumber(text)); }

} // namespace

// The web account from the settings is added with the web role only, and only when both the user
// and the hash are set.
TGUISession::TGUISession(TGUIInstance* owner) : Owner(owner)
{
    CreateUserList(Users, owner ? owner->GetDataPath() : xstring());
    xstring user;
    xstring hash;
    if (GetWebAccount(user, hash))
        AddUser(Users.get(), user, hash, USER_ROLE_WEB);
}

TGUISession::~TGUISession() { FreeUserList(Users); }

void TGUISession::WriteLog(const xstring& text, int32_t level) const
{
    if (Owner)
        Owner->Log(text, level);
}

// The setting holds "user:hash" split at the first colon. For example, "web:x1" gives user "web"
// and hash "x1"; "web" alone gives an empty hash and false.
bool TGUISession::GetWebAccount(xstring& user, xstring& hash) const
{
    user.clear();
    hash.clear();
    TSQLConfig* config = Owner ? Owner->GetConfig() : nullptr;
    if (!config)
        return false;
    xstring value;
    config->GetString("WebAccess", "User", value, "");
    const size_t colon = value.find(':');
    user = value.substr(0, colon);
    if (colon != xstring::npos)
        hash = value.substr(colon + 1);
    return !user.empty() && !hash.empty();
}

// Returns a copy. An unknown id gives a default TSession.
TSession TGUISession::GetSession(uint64_t id) const
{
    const auto found = Sessions.find(id);
    return found == Sessions.end() ? TSession() : found->second;
}

// Checks in order: a known nonzero id, not expired, not idle past the limit unless unlimited, not
// unused past the limit, and then the token.
bool TGUISession::CheckSession(uint64_t id, uint64_t token) const
{
    const auto found = Sessions.find(id);
    if (id == 0 || found == Sessions.end())
        return false;
    const TSession& session = found->second;
    // Expires is set only for day accounts. A zero or positive SecondsSince means its end has
    // passed.
    if (session.Expires.IsValid() && session.Expires.SecondsSince() >= 0)
        return false;
    // Both rights and level must be strictly above their thresholds.
    const bool unlimited = session.Rights > UnlimitedRights && session.Level > UnlimitedLevel;
    // For example, IdleSeconds 1800 gives 1800000 ms before scaling.
    const int64_t idleLimitMs = int64_t(platform::ScaledMs(uint32_t(IdleSeconds * 1000)));
    if (session.LastUse.IsValid() && session.LastUse.SecondsSince() * 1000 > idleLimitMs && !unlimited)
        return false;
    // A session handed out and never used has no page to keep: it ends after the idle
    // limit, whatever its rights.
    if (!session.LastUse.IsValid() && session.Registered.IsValid() &&
        session.Registered.SecondsSince() * 1000 > idleLimitMs)
        return false;
    // A token of 0 skips the token comparison.
    return token == 0 || token == session.Token;
}

// Only a session that passes the check gets its LastUse refreshed, so a failed check never extends
// a session.
bool TGUISession::IsValidSession(uint64_t id, uint64_t token)
{
    if (!CheckSession(id, token))
        return false;
    Sessions[id].LastUse = xtime(xtime::Now());
    return true;
}

// Takes "r" from the Referer's query. The result is empty when the Referer has no "?".
xstring TGUISession::GetRefererValue(const THttpIncoming& request)
{
    const xstring referer = request.GetHeader("Referer:");
    const size_t question = referer.find('?');
    if (question == xstring::npos)
        return xstring();
    return xstring(referer.substr(question + 1)).GetParameter("r", "=", "&");
}

// Looks in order at the x-gwy-session header, the session bound to the Referer's "r" nonce, the
// Referer's "s", and then the request's own "s". The first nonzero id wins.
uint64_t TGUISession::GetSessionId(const THttpIncoming& request) const
{
    if (const uint64_t id = ReadId(request.GetHeader("x-gwy-session:")))
        return id;
    if (const uint64_t id = GetNonceSession(GetRefererValue(request)))
        return id;
    const xstring referer = request.GetHeader("Referer:");
    const size_t question = referer.find('?');
    if (question != xstring::npos)
        if (const uint64_t id = ReadId(xstring(referer.substr(question + 1)).GetParameter("s", "=", "&")))
            return id;
    return ReadId(xstring(request.Query).GetParameter("s", "=", "&"));
}

// True only on the first call for a session that was never used. That call marks the session used,
// so later calls return false.
bool TGUISession::FirstPageLoad(uint64_t id)
{
    const auto found = Sessions.find(id);
    if (found == Sessions.end() || found->second.LastUse.IsValid())
        return false;
    found->second.LastUse = xtime(xtime::Now());
    return true;
}

// Any session already under the id is removed first, together with its nonces. Ordinal counts
// registrations.
void TGUISession::RegisterSession(uint64_t id, const TUserAccount& account, bool dayAccount,
                                  const xstring& externalUser)
{
    RemoveSession(id);
    TSession session;
    session.UserName = account.userName;
    session.Label = account.label;
    session.ExternalUser = externalUser;
    session.Rights = account.roleMask;
    session.Level = account.kind;
    session.Id = id;
    session.Ordinal = ++SessionCount;
    session.Registered = xtime(xtime::Now());
    session.UploadTag = std::to_string(RandomId());
    // A day account ends at 23:59:59 of the current day: today's midnight is parsed, then 86399
    // seconds are added.
    if (dayAccount) {
        xtime today;
        today.ParsePattern(xtime(xtime::Now()).Format("%Y%m%d"), "YYYYMMDD");
        today.AddSeconds(86399);
        session.Expires = today;
    }
    const TSession& stored = Sessions[id] = session;
    xstring text = "register session";
    Log(text, stored);
}

void TGUISession::RemoveSession(uint64_t id)
{
    // The nonces go first, so none is left bound to the removed id.
    RemoveNoncesOf(id);
    Sessions.erase(id);
}

std::vector<uint64_t> TGUISession::GetSessionIds() const
{
    std::vector<uint64_t> ids;
    for (const auto& entry : Sessions)
        ids.push_back(entry.first);
    return ids;
}

namespace {

template <typename Setter>
void Update(std::map<uint64_t, TSession>& sessions, uint64_t id, Setter set)
{
    const auto found = sessions.find(id);
    if (found != sessions.end())
        set(found->second);
}

} // namespace

void TGUISession::SetSessionToken(uint64_t id, uint64_t token)
{
    Update(Sessions, id, [&](TSession& s) { s.Token = token; });
}
void TGUISession::SetSessionPeer(uint64_t id, uint64_t peer)
{
    Update(Sessions, id, [&](TSession& s) { s.Peer = peer; });
}
// Setting the socket to -1 also clears the connection.
void TGUISession::SetSessionSocket(uint64_t id, int32_t socket)
{
    Update(Sessions, id, [&](TSession& s) {
        s.Socket = socket;
        if (socket == -1)
            s.Connection = TWebConnection{};
    });
}
void TGUISession::SetSessionConnection(uint64_t id, const TWebConnection& connection)
{
    Update(Sessions, id, [&](TSession& s) {
        s.Connection = connection;
        s.Socket = connection.IsValid() ? connection.Socket : -1;
    });
}
void TGUISession::SetSessionStatusFlag(uint64_t id, bool flag)
{
    Update(Sessions, id, [&](TSession& s) { s.StatusFlag = flag; });
}
void TGUISession::SetSessionStateEvents(uint64_t id, bool flag)
{
    Update(Sessions, id, [&](TSession& s) { s.StateEvents = flag; });
}

// Detaches every session on the connection. It returns the peer of the last match in id order, or
// 0 when nothing matched.
uint64_t TGUISession::DropConnection(const TWebConnection& connection)
{
    uint64_t peer = 0;
    for (auto& entry : Sessions)
        if (entry.second.Connection.IsValid() && entry.second.Connection == connection) {
            entry.second.Connection = TWebConnection{};
            entry.second.Socket = -1;
            peer = entry.second.Peer;
        }
    return peer;
}

// Drops expired challenges, then the oldest until fewer than MaxChallenges remain, which leaves
// room for the one about to be stored.
void TGUISession::SweepChallenges()
{
    const uint64_t now = platform::GetTickCount64();
    const uint64_t life = platform::ScaledMs(ChallengeLifeMs);
    std::erase_if(Challenges, [&](const auto& entry) { return now - entry.second.Made > life; });
    while (Challenges.size() >= MaxChallenges) {
        const auto oldest = std::min_element(Challenges.begin(), Challenges.end(), [](const auto& a, const auto& b) {
            return a.second.Made < b.second.Made;
        });
        Challenges.erase(oldest);
    }
}

void TGUISession::StoreChallenge(const xstring& token, const xstring& challenge, const xstring& nonce)
{
    // An empty token or challenge is not stored.
    if (token.empty() || challenge.empty())
        return;
    // An older entry under the same token is removed first, so it neither counts in the sweep nor
    // survives it.
    Challenges.erase(token);
    SweepChallenges();
    Challenges[token] = TChallenge{challenge, nonce, platform::GetTickCount64()};
}

xstring TGUISession::GetChallenge(const xstring& token) const
{
    const auto found = Challenges.find(token);
    if (found == Challenges.end())
        return xstring();
    // An expired challenge no longer serves a log-in.
    if (platform::GetTickCount64() - found->second.Made > platform::ScaledMs(ChallengeLifeMs))
        return xstring();
    return found->second.Challenge;
}

xstring TGUISession::GetChallengeNonce(const xstring& token) const
{
    const auto found = Challenges.find(token);
    return found == Challenges.end() ? xstring() : found->second.Nonce;
}

void TGUISession::RemoveChallenge(const xstring& token) { Challenges.erase(token); }

// Binding an existing nonce again moves it to the new id.
void TGUISession::BindNonce(const xstring& nonce, uint64_t id) { Nonces[nonce] = id; }

uint64_t TGUISession::GetNonceSession(const xstring& nonce) const
{
    const auto found = Nonces.find(nonce);
    return found == Nonces.end() ? 0 : found->second;
}

bool TGUISession::IsUsedNonce(const xstring& nonce) const { return Nonces.count(nonce) != 0; }

void TGUISession::RemoveNonce(const xstring& nonce) { Nonces.erase(nonce); }

void TGUISession::RemoveNoncesOf(uint64_t id)
{
    std::erase_if(Nonces, [&](const auto& entry) { return entry.second == id; });
}

// The user list is kept; only sessions, nonces and challenges are cleared.
void TGUISession::ClearSessions()
{
    Sessions.clear();
    Nonces.clear();
    Challenges.clear();
}

// Draws again until the id is not already in use by a session.
uint64_t TGUISession::NewSessionId() const
{
    uint64_t id = RandomId();
    while (Sessions.count(id))
        id = RandomId();
    return id;
}
