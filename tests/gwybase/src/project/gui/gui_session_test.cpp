/*
 * Tests the GUI's session table directly, decoding a raw request only to find a session id. The
 * tests cover idle and end-of-day expiry, tokens, nonces bound to sessions and the bounded
 * challenge table. TSessionFixture registers sessions on a TSessionGUI, which makes the table
 * reachable. Tests can then backdate LastUse, Registered or Expires before asking IsValidSession
 * or CheckSession.
 */
#include <gtest/gtest.h>

#include "generic/http/httpincoming.h"
#include "generic/user/xuser.h"
#include "platform/time_scale.h"
#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

// The GUI with its session table in reach.
class TSessionGUI : public TGUI {
public:
    using TGUI::TGUI;
    using TGUISession::Sessions;
};

// Base is declared before Gui because Gui is built on Base.Instance, and members are initialised
// in declaration order.
struct TSessionFixture {
    TGUIFixture Base{false};
    TSessionGUI Gui{&Base.Instance};

    // Registers a session whose id is the table size plus 100, so ids run 100, 101 and on while
    // none are removed; day asks for a session that ends with the day.
    uint64_t Add(int32_t rights, int32_t level, bool day = false)
    {
        TUserAccount account;
        account.userName = "user";
        account.roleMask = rights;
        account.kind = level;
        const uint64_t id = Gui.Sessions.size() + 100;
        Gui.RegisterSession(id, account, day, xstring());
        return id;
    }
};

// The current time shifted by the given seconds; negative values lie in the past.
xtime SecondsFromNow(int64_t seconds)
{
    xtime when(xtime::Now());
    when.AddSeconds(seconds);
    return when;
}

TEST(TGUISessionTest, IdleLimitSparesOnlyHighRightsAndLevels)
{
    const struct {
        int32_t rights;
        int32_t level;
        int64_t lastUse; // seconds from now
        bool valid;
    } cases[] = {
        {16, 2, -2699, true},      {16, 2, -2701, false},    {0xFFFF, 3, -2701, false},
        {0xFFFF, 4, -2701, true},  {16, 4, -2701, true},     {16, 2, 600, true},
    };
    // For rights 16 at level 2 the idle limit lies between 2699 and 2701 seconds. Level 4 spares a
    // session whatever its rights, while full rights at level 3 do not, and a last use in the
    // future counts as fresh.
    TSessionFixture fixture;
    for (const auto& c : cases) {
        const uint64_t id = fixture.Add(c.rights, c.level);
        fixture.Gui.Sessions[id].LastUse = SecondsFromNow(c.lastUse);
        EXPECT_EQ(fixture.Gui.IsValidSession(id, 0), c.valid) << c.rights << "/" << c.level << "/" << c.lastUse;
    }
    // Id 0 and an id never registered are both invalid.
    EXPECT_FALSE(fixture.Gui.IsValidSession(0, 0));
    EXPECT_FALSE(fixture.Gui.IsValidSession(12345, 0));
}

// The idle limit follows the time scale like every other limit.
TEST(TGUISessionTest, IdleLimitFollowsTheTimeScale)
{
    TSessionFixture fixture;
    // At scale 0.01 the limit of about 2700 seconds shrinks to about 27, so 20 seconds idle is
    // fresh and 40 is stale.
    platform::SetTimeScale(0.01);
    const auto idleFor = [&](int64_t seconds) {
        const uint64_t id = fixture.Add(16, 2);
        fixture.Gui.Sessions[id].LastUse = SecondsFromNow(-seconds);
        return fixture.Gui.IsValidSession(id, 0);
    };
    const bool fresh = idleFor(20);
    const bool stale = idleFor(40);
    // Reset before the checks, so they and the teardown run at the normal scale.
    platform::SetTimeScale(0);
    EXPECT_TRUE(fresh);
    EXPECT_FALSE(stale);
}

// A session handed out and never used ends after the idle limit from its log-in, whatever
// its rights; once used, its last use counts.
TEST(TGUISessionTest, UnusedSessionEndsAfterTheIdleLimitFromItsLogIn)
{
    const struct {
        int32_t rights;
        int32_t level;
        int64_t registered; // seconds from now
        int64_t lastUse;    // seconds from now; 0: never used
        bool valid;
    } cases[] = {
        {16, 2, -2699, 0, true},      {16, 2, -2701, 0, false},  {0xFFFF, 4, -2699, 0, true},
        {0xFFFF, 4, -2701, 0, false}, {16, 2, -5000, -10, true}, {0xFFFF, 4, -5000, -4000, true},
    };
    TSessionFixture fixture;
    for (const auto& c : cases) {
        const uint64_t id = fixture.Add(c.rights, c.level);
        fixture.Gui.Sessions[id].Registered = SecondsFromNow(c.registered);
        // LastUse is set only for sessions that were used; 0 keeps the value RegisterSession gave.
        if (c.lastUse != 0)
            fixture.Gui.Sessions[id].LastUse = SecondsFromNow(c.lastUse);
        // Never used, even full rights at level 4 expire 2701 s after log-in. Once used, a level 4
        // session outlives 4000 s idle, and a level 2 session counts from its last use 10 s ago.
        EXPECT_EQ(fixture.Gui.CheckSession(id, 0), c.valid)
            << c.rights << "/" << c.level << "/" << c.registered << "/" << c.lastUse;
    }
}

TEST(TGUISessionTest, DayAccountEndsAtTheEndOfItsDay)
{
    TSessionFixture fixture;
    const uint64_t id = fixture.Add(16, 2, true);
    const xtime expires = fixture.Gui.GetSession(id).Expires;
    ASSERT_TRUE(expires.IsValid());
    // A day session expires at 23:59:59 of today's date.
    EXPECT_EQ(expires.Format("%Y%m%d %H:%M:%S"), xtime(xtime::Now()).Format("%Y%m%d") + " 23:59:59");
    // Moving Expires to now ends the session at once, however recently it was used.
    fixture.Gui.Sessions[id].Expires = SecondsFromNow(0);
    EXPECT_FALSE(fixture.Gui.IsValidSession(id, 0));
    // An ordinary session has no expiry time at all.
    EXPECT_FALSE(fixture.Gui.GetSession(fixture.Add(16, 2)).Expires.IsValid());
}

TEST(TGUISessionTest, TokenMustMatchWhenGiven)
{
    TSessionFixture fixture;
    const uint64_t id = fixture.Add(16, 2);
    // Token 0 skips the check, so only a nonzero token that differs is refused.
    fixture.Gui.SetSessionToken(id, 77);
    EXPECT_FALSE(fixture.Gui.IsValidSession(id, 78));
    EXPECT_TRUE(fixture.Gui.IsValidSession(id, 77));
    EXPECT_TRUE(fixture.Gui.IsValidSession(id, 0));
}

TEST(TGUISessionTest, SessionIdComesFromHeaderNonceRefererOrQuery)
{
    TSessionFixture fixture;
    // The nonce boundnonce belongs to session 9.
    fixture.Gui.BindNonce("boundnonce", 9);
    const struct {
        std::string target;
        std::string headers;
        uint64_t id;
    } cases[] = {
        {"/p?s=5", "x-gwy-session: 7\r\n", 7},
        {"/p?s=5", "x-gwy-session: 0\r\n", 5},
        {"/p?s=5", "Referer: http://h/gwy/login.html?r=boundnonce\r\n", 9},
        {"/p?s=5", "Referer: http://h/gwy/x?a=1&s=8\r\n", 8},
        {"/p?s=5", "", 5},
        {"/p", "Referer: http://h/gwy/x?r=unbound\r\n", 0},
    };
    // The cases set the order. A nonzero x-gwy-session header wins, and a header of 0 falls back
    // to the query's s. A Referer with a bound nonce in r, or with an s of its own, wins over the
    // query. With neither header, the query's s is used, and an unbound nonce with no s gives 0.
    for (const auto& c : cases) {
        const std::string raw = "GET " + c.target + " HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n";
        THttpIncoming request(raw.data(), uint32_t(raw.size()));
        ASSERT_TRUE(request.Decode(true, false));
        EXPECT_EQ(fixture.Gui.GetSessionId(request), c.id) << c.target << " " << c.headers;
    }
}

TEST(TGUISessionTest, RemovingASessionFreesItsNonces)
{
    TSessionFixture fixture;
    const uint64_t id = fixture.Add(16, 2);
    fixture.Gui.BindNonce("a", id);
    fixture.Gui.BindNonce("b", id);
    fixture.Gui.BindNonce("c", id + 1);
    // Removing the session frees only its own nonces; c, bound to another id, stays in use, and
    // the removed id answers a session whose Id is 0.
    fixture.Gui.RemoveSession(id);
    EXPECT_FALSE(fixture.Gui.IsUsedNonce("a"));
    EXPECT_FALSE(fixture.Gui.IsUsedNonce("b"));
    EXPECT_TRUE(fixture.Gui.IsUsedNonce("c"));
    EXPECT_EQ(fixture.Gui.GetSession(id).Id, 0u);
}

TEST(TGUISessionTest, ChallengeTableStaysBounded)
{
    TSessionFixture fixture;
    // Stores 20 more challenges than the table may hold.
    for (size_t i = 0; i < TGUISession::MaxChallenges + 20; ++i)
        fixture.Gui.StoreChallenge("token" + std::to_string(i), "challenge", "");
    // The newest stay, the oldest went.
    EXPECT_EQ(fixture.Gui.GetChallenge("token" + std::to_string(TGUISession::MaxChallenges + 19)), "challenge");
    EXPECT_EQ(fixture.Gui.GetChallenge("token0"), "");
    size_t kept = 0;
    for (size_t i = 0; i < TGUISession::MaxChallenges + 20; ++i)
        kept += !fixture.Gui.GetChallenge("token" + std::to_string(i)).empty();
    // Only the upper bound is checked: at most MaxChallenges remain, not exactly that many.
    EXPECT_LE(kept, TGUISession::MaxChallenges);
    // An empty token stores nothing.
    fixture.Gui.StoreChallenge("", "challenge", "");
    // Getting the empty token finds nothing, since storing under it kept nothing.
    EXPECT_EQ(fixture.Gui.GetChallenge(""), "");
}

} // namespace
