// TGUISession: the two-phase log-in. Phase 1 hands out a challenge; phase 2 proves the
// account with SHA-1 over the challenge and the account's stored hash, so that neither the
// password nor its digest travels and a captured proof is worthless once its challenge is
// used.
#include <json/value.h>

#include <ctime>

#include "generic/crypto/sha1.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/string/base64.h"
#include "generic/user/xuser.h"
#include "platform/timing.h"
#include "project/gui/gui/gui_random.h"
#include "project/gui/gui/gui_session.h"

namespace {

xstring Lower(xstring text)
{
    // ToLower works on the by-value copy, so the caller's text stays as it was.
    text.ToLower();
    return text;
}

// Compares in time independent of where the texts differ.
bool SameText(const xstring& a, const xstring& b)
{
    // A length mismatch returns at once, so timing shows at most the length, not the position of
    // the first differing byte.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Each byte pair's XOR is ORed into one accumulator, so the loop always runs the full length;
    // "ab" against "ac" leaves 0x01 and gives false.
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

xstring Sha1Hex(const xstring& text) { return SHA1().HashHex(text); }

} // namespace

// The client sends SHA-1 hex of the challenge followed by the Base64 account name, not the name
// itself. Each known name is hashed the same way and compared in lower case; the first match wins,
// and "" means no account fits.
xstring TGUISession::ResolveLoginUser(const xstring& token, const xstring& identity) const
{
    const xstring challenge = GetChallenge(token);
    const xstring wanted = Lower(identity);
    for (const xstring& name : GetUserNames(Users.get()))
        if (Lower(Sha1Hex(challenge + Base64Encode(name))) == wanted)
            return name;
    return xstring();
}

// Only accounts with the web role qualify. A stored password hash is returned as is. Without one,
// only the day account with a non-empty code for today's local date gets a hash derived from that
// code, and dayAccount tells the caller that this path was taken.
xstring TGUISession::ProofHash(const TUserAccount& account, bool& dayAccount) const
{
    dayAccount = false;
    if ((account.roleMask & USER_ROLE_WEB) == 0)
        return xstring();
    if (!account.passwordHash.empty())
        return account.passwordHash;
    if (account.userName != USER_DAY_ACCOUNT || !Users)
        return xstring();
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const xstring code = GetDayCode(*Users, today);
    if (code.empty())
        return xstring();
    dayAccount = true;
    return UserPasswordHash(account.userName, Sha1Hex(code));
}

bool TGUISession::CheckProof(const xstring& token, const xstring& identity, const xstring& proof, xstring& name,
                             bool& dayAccount)
{
    const xstring challenge = GetChallenge(token);
    // Without a challenge of this log-in a proof could be replayed.
    if (challenge.empty())
        return false;
    // Steps run in order (challenge, name, account, hash), and the first empty result fails the
    // proof.
    name = ResolveLoginUser(token, identity);
    if (name.empty())
        return false;
    // FindUser gets a copy, so the name handed back is the one ResolveLoginUser found.
    xstring lookup = name;
    xstring noPassword;
    const TUserAccount* account = FindUser(Users.get(), lookup, noPassword);
    if (!account)
        return false;
    const xstring hash = ProofHash(*account, dayAccount);
    if (hash.empty())
        return false;
    // The expected proof is SHA-1 hex of the challenge followed by the account hash, compared in
    // lower case and in constant time.
    return SameText(Lower(Sha1Hex(challenge + hash)), Lower(proof));
}

bool TGUISession::IsLoginProof(const THttpIncoming& request)
{
    return !request.GetHeader("x-gwy-i:").empty() && !request.GetHeader("x-gwy-s:").empty();
}

// Both phases use one token. A request without identity and proof headers stores a challenge, and
// the next request proves it. Every path answers 200; a failure shows only as "success": false.
bool TGUISession::cbLogin(const THttpIncoming& request, THttpOutgoingResponse& answer, const xstring& address,
                          const xstring& startHash)
{
    const xstring token = request.GetHeader("x-gwy-t:");
    const xstring identity = request.GetHeader("x-gwy-i:");
    const xstring proof = request.GetHeader("x-gwy-s:");
    const xstring nonce = GetRefererValue(request);
    Json::Value result(Json::objectValue);
    result["success"] = false;

    if (!IsLoginProof(request)) {
        // The challenge is the client's x-gwy-s value, if any, followed by ChallengeLength random
        // characters. It is stored with the referer nonce so that phase 2 can tell whether the
        // same page finishes the log-in.
        const xstring challenge = proof + RandomNonce(ChallengeLength);
        StoreChallenge(token, challenge, nonce);
        result["success"] = true;
        result["salt"]["id"] = challenge;
        answer = THttpOutgoingResponse(result, 200);
        return true;
    }

    // While the address must wait, no proof is checked and no failure is counted.
    const uint32_t wait = Throttle.Remaining(address);
    xstring name;
    bool dayAccount = false;
    // Lines that a client repeats per attempt: once per burst of the address (and name).
    if (wait > 0) {
        // Milliseconds are rounded up to seconds: 1500 gives (1500 + 999) / 1000 = 2.
        LoginLines.Add("delayed", 4, address,
                       "gui: log-in delayed, " + std::to_string((wait + 999) / 1000) + " s to wait (client: " + address +
                           ")");
    } else if (!CheckProof(token, identity, proof, name, dayAccount)) {
        Throttle.Failed(address);
        const xstring shown = name.empty() ? xstring("unknown") : name;
        LoginLines.Add("rejected", 4, address + " " + shown,
                       "gui: log-in '" + shown + "' rejected (client: " + address + ")");
    } else {
        Throttle.Succeeded(address);
        xstring lookup = name;
        xstring noPassword;
        // CheckProof hands back only the name, so the account is looked up again to register the
        // session.
        const TUserAccount* account = FindUser(Users.get(), lookup, noPassword);
        const uint64_t id = NewSessionId();
        RegisterSession(id, *account, dayAccount, xstring());
        Json::Value session(Json::objectValue);
        session["id"] = std::to_string(id);
        session["location"] = "/gwy/index.html";
        // The nonce is bound only when the referer nonce equals the one stored with this
        // challenge. Only then does the client get "ref" and its start hash back.
        if (!nonce.empty() && nonce == GetChallengeNonce(token)) {
            BindNonce(nonce, id);
            session["ref"] = true;
            if (!startHash.empty())
                session["hash"] = startHash;
        }
        result["success"] = true;
        result["session"] = session;
    }
    // The challenge is removed after a success, a rejection or a delay alike, so it serves one
    // proof at most. After a failure the client needs a new phase 1.
    RemoveChallenge(token);
    answer = THttpOutgoingResponse(result, 200);
    return true;
}
