// The data API while another thread holds the database: answered "busy" in its bound, with
// nothing stored, and served as before once the database is free again.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "generic/sqlite/handle_lock.h"
#include "gui_data_support.h"
#include "platform/time_scale.h"

namespace {

using guitest::TDataFixture;

// Another thread holds the database until told to let go: the master object's lock and the
// handle mutex (a console statement), or the handle mutex alone (another data object sharing
// the connection, inside a transaction).
class TDatabaseHolder {
public:
    TDatabaseHolder(TSQLBase& master, bool objectLock)
        : Thread([this, &master, objectLock] {
              std::optional<scope_lock> object;
              if (objectLock)
                  object.emplace(master);
              const SQLite::TSQLHandleLock handle(*master.GetConnection());
              std::unique_lock lock(Mutex);
              Holding = true;
              Changed.notify_all();
              Changed.wait(lock, [this] { return Released; });
          })
    {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Holding; });
    }
    ~TDatabaseHolder() { Release(); }
    void Release()
    {
        {
            const std::lock_guard lock(Mutex);
            Released = true;
        }
        Changed.notify_all();
        if (Thread.joinable())
            Thread.join();
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Holding = false;
    bool Released = false;
    std::thread Thread;
};

TEST(TGUIDataGateTest, ReadsAndWritesAnswerBusyWhileAnotherThreadHoldsTheDatabase)
{
    // The gate waits at least 1 s whatever the scale; at this one the session, used by every
    // request, stays well inside the sweeper's 60 s (6 s) of idleness.
    platform::SetTimeScale(0.1);
    TDataFixture fixture({"Pos.Outlets"});
    fixture.Exec("INSERT INTO 'Pos.Outlets' VALUES (1,10,'Bar');");
    const std::string insert = R"({"insert":{"Client":1,"Outlet":20,"Description":"Pool"}})";
    for (const bool objectLock : {true, false}) {
        TDatabaseHolder holder(fixture.Master, objectLock);
        for (const auto& [method, body] : {std::pair<std::string, std::string>{"GET", ""}, {"POST", insert}}) {
            const guitest::TAnswer busy =
                fixture.Request(method, "/gwy/api/v1/db/pos/outlets/", {"x-gwy-session: " + fixture.Admin}, body);
            EXPECT_EQ(busy.Status, 503) << method << objectLock;
            EXPECT_EQ(busy.Header("Retry-After"), "1") << busy.Head;
            const Json::Value answer = busy.Json();
            EXPECT_EQ(answer["event"].asInt(), 103) << answer;
            EXPECT_EQ(answer["note"].asString(), "Interface busy.") << answer;
            EXPECT_EQ(answer["hint"].asString(), "database busy, try again") << answer;
            EXPECT_FALSE(answer["success"].asBool()) << answer;
        }
        // The WebSocket's read gets the same answer in its message.
        Json::Value message;
        message["path"] = "pos/outlets/";
        fixture.Gui->DbGet(nullptr, message);
        EXPECT_EQ(message["event"].asInt(), 103) << message;
        EXPECT_EQ(message["path"].asString(), "pos/outlets/") << message;
        holder.Release();
        // Free again: the refused insert was not stored.
        const Json::Value rows = fixture.Call("GET", "pos/outlets/");
        EXPECT_TRUE(rows["success"].asBool()) << rows;
        EXPECT_EQ(rows["total"].asInt(), 1) << rows;
    }
    const Json::Value stored = fixture.Call("POST", "pos/outlets/", insert);
    EXPECT_TRUE(stored["success"].asBool()) << stored;
    EXPECT_EQ(fixture.Call("GET", "pos/outlets/")["total"].asInt(), 2);
    platform::SetTimeScale(0);
}

// A page's log-in (the log-in page's, whose start page gets a hint) needs no database: both
// steps are answered while another thread holds it, the hint that reads the station id left
// out. Free again, the same log-in gets the hint.
TEST(TGUIDataGateTest, APagesLogInIsAnsweredWhileAnotherThreadHoldsTheDatabase)
{
    TDataFixture fixture({});
    fixture.Config.SetValue("System", "StationNumber", "0");
    const auto pageLogin = [&](const std::string& token) {
        const std::string referer = "Referer: http://127.0.0.1/gwy/login.html?r=" + std::string(32, token[0]);
        std::vector<std::string> proof = fixture.ProofHeaders(token, fixture.Challenge(token, referer), "admin",
                                                              guitest::TGUIFixture::AdminPassword);
        proof.push_back(referer);
        return fixture.Request("GET", "/gwy/login.json", proof).Json()["session"];
    };
    Json::Value held;
    bool waited = false;
    {
        TDatabaseHolder holder(fixture.Master, true);
        std::atomic<bool> answered{false};
        // Lets go once the log-in is answered, or when the test's patience ends: then the
        // log-in waited for the database.
        std::thread patience([&] {
            waited = !WaitFor([&] { return answered.load(); });
            holder.Release();
        });
        held = pageLogin("a-held");
        answered = true;
        patience.join();
    }
    EXPECT_FALSE(waited);
    EXPECT_FALSE(held["id"].asString().empty()) << held;
    EXPECT_TRUE(held["ref"].asBool()) << held;
    EXPECT_FALSE(held.isMember("hash")) << held;
    EXPECT_EQ(pageLogin("b-free")["hash"], "config.gwy");
}

} // namespace
