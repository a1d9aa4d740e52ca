#pragma once
// TGUISession: the browser sessions of the web interface, the log-in challenges, the page
// nonces a log-in used and the account list. No operation takes a lock: the callers hold
// the GUI's request lock.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "generic/date/xtime.h"
#include "generic/log/burst_count.h"
#include "generic/sqlweb/webconnection.h"
#include "generic/string/xstring.h"
#include "project/admin/console/login_throttle.h"

class THttpIncoming;
class THttpOutgoingResponse;
class TGUIInstance;
struct TUserAccount;
struct TUserList;

struct TSession {
    xstring UserName;
    xstring Label;
    xstring ExternalUser;
    int32_t Rights = 0;
    int32_t Level = 0;
    uint64_t Id = 0;
    uint64_t Token = 0;
    uint64_t Peer = 0;
    xtime LastUse;
    // The log-in; a session never used is idle from here.
    xtime Registered;
    xtime Expires;
    bool StatusFlag = false;
    bool StateEvents = false;
    int32_t Socket = -1;
    // The WebSocket connection behind Socket; invalid without one.
    TWebConnection Connection;
    // Number of the session since start: what log lines show in place of the secret id.
    uint32_t Ordinal = 0;
    // Random name part of the session's uploads ("<tag>.<name>"); never the secret id.
    xstring UploadTag;
};

class TGUISession {
public:
    // Idle limit of a session, and the rights and level above which it has none.
    static constexpr int64_t IdleSeconds = 2700;
    static constexpr int32_t UnlimitedRights = 15;
    static constexpr int32_t UnlimitedLevel = 3;
    // Length of the random part of a challenge and of a page nonce.
    static constexpr uint16_t ChallengeLength = 48;
    static constexpr uint16_t NonceLength = 32;
    // Challenges kept at most, and how long one stays usable.
    static constexpr size_t MaxChallenges = 256;
    static constexpr uint32_t ChallengeLifeMs = 120000;

    explicit TGUISession(TGUIInstance* owner);
    virtual ~TGUISession();
    TGUISession(const TGUISession&) = delete;
    TGUISession& operator=(const TGUISession&) = delete;

    // Action log line with the session's account.
    virtual void Log(xstring& text, const TSession& session) = 0;

    // "WebAccess"/"User" cut at its first ":" into name and hash; true when both are set.
    bool GetWebAccount(xstring& user, xstring& hash) const;

    TSession GetSession(uint64_t id) const;
    bool IsValidSession(uint64_t id, uint64_t token);
    // The same check without recording a use.
    bool CheckSession(uint64_t id, uint64_t token) const;
    uint64_t GetSessionId(const THttpIncoming& request) const;
    static xstring GetRefererValue(const THttpIncoming& request);
    bool FirstPageLoad(uint64_t id);
    void RegisterSession(uint64_t id, const TUserAccount& account, bool dayAccount, const xstring& externalUser);
    void RemoveSession(uint64_t id);
    void SetSessionToken(uint64_t id, uint64_t token);
    void SetSessionPeer(uint64_t id, uint64_t peer);
    void SetSessionSocket(uint64_t id, int32_t socket);
    void SetSessionConnection(uint64_t id, const TWebConnection& connection);
    void SetSessionStatusFlag(uint64_t id, bool flag);
    void SetSessionStateEvents(uint64_t id, bool flag);
    bool HasNoSessions() const { return Sessions.empty(); }
    // Ids of the sessions, ascending.
    std::vector<uint64_t> GetSessionIds() const;
    // Forgets the WebSocket connection of every session that had this one; the Peer of the
    // last such session in id order, 0 when none had it.
    uint64_t DropConnection(const TWebConnection& connection);

    void StoreChallenge(const xstring& token, const xstring& challenge, const xstring& nonce);
    xstring GetChallenge(const xstring& token) const;
    xstring GetChallengeNonce(const xstring& token) const;
    void RemoveChallenge(const xstring& token);
    xstring ResolveLoginUser(const xstring& token, const xstring& identity) const;

    void BindNonce(const xstring& nonce, uint64_t id);
    uint64_t GetNonceSession(const xstring& nonce) const;
    bool IsUsedNonce(const xstring& nonce) const;
    void RemoveNonce(const xstring& nonce);
    void RemoveNoncesOf(uint64_t id);

    // The log-in call; always fills the answer and returns true. The address is the
    // caller's, for the attempt throttle and the log; startHash is the start page's hint that
    // a log-in of the log-in page gets (read by the caller before it took the sessions' lock).
    bool cbLogin(const THttpIncoming& request, THttpOutgoingResponse& answer, const xstring& address,
                 const xstring& startHash);
    // A log-in's second step: the proof of an account.
    static bool IsLoginProof(const THttpIncoming& request);

    void ClearSessions();
    // Writes a line of the main log (channel 0x100).
    void WriteLog(const xstring& text, int32_t level) const;

protected:
    struct TChallenge {
        xstring Challenge;
        xstring Nonce;
        uint64_t Made = 0; // tick count
    };

    // Phase 2 of the log-in: true when the proof fits the token's challenge and the account
    // the identity names; name is that account ("" when none matched).
    bool CheckProof(const xstring& token, const xstring& identity, const xstring& proof, xstring& name,
                    bool& dayAccount);
    // The stored hash the proof of an account is made with; "" when it cannot log in.
    xstring ProofHash(const TUserAccount& account, bool& dayAccount) const;
    // Drops expired challenges, then the oldest ones beyond the bound.
    void SweepChallenges();
    uint64_t NewSessionId() const;

    TGUIInstance* Owner;
    std::map<xstring, TChallenge> Challenges;
    std::map<xstring, uint64_t> Nonces;
    std::map<uint64_t, TSession> Sessions;
    std::unique_ptr<TUserList> Users;
    TLoginThrottle Throttle;
    // Log-in lines that a client repeats per attempt; their counts are written at the stop.
    TBurstCount LoginLines{[this](int level, const std::string& line) { WriteLog(line, level); }};
    uint32_t SessionCount = 0;
};
