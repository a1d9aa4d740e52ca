// The built program against a connector that answers the handshake of its first link one
// byte at a time, slowly, while a page asks the connector the remote folder (the route and
// event 8) every 30 ms for 3 s: nothing but the handshake goes on a link before its reply, so
// every link gets the reply or is closed at the connect bound; the link is built again and a
// sales file put on the connector afterwards is booked once.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

constexpr char kRemoteRoute[] = "/gwy/api/v1/proxy/get/remote/path/?node=c:/pos/";

class ConnectorHandshakeProgramTest : public web_program::TWebProgramTest {
protected:
    // StartWeb with a connector of these options.
    void StartWebWith(const std::vector<std::string>& connectorOptions)
    {
        std::ofstream(Data() + "/accounts.txt")
            << web_program::kAdmin << ";" << guitest::StoredHash(web_program::kAdmin, web_program::kAdminPassword)
            << ";Administrator;0xFFFF;4\n";
        Prepare(connectorOptions);
        // The connector never answers the remote folder: its wait outlasts the test's loop (the
        // default leaves 0.6 s at the time scale, which a loaded machine can pass before the
        // 100 goes, and the 504 comes first).
        Sql("DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key IN "
            "('Port','RequestTimeout','RemoteTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout','86400');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RemoteTimeout','600');");
        // Standard error apart: the frame reader's lines of bytes it skipped go there.
        startLines_ = LogCount(kStartLine);
        program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                     folder_.File("out"), std::vector<std::string>{timeScale_},
                                                     programPath_, Errors());
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(WaitFor([&] { return road_test::FindWebPort(Log(), port_); }, 60000)) << Log();
    }

    std::string Errors() const { return folder_.File("errors"); }

    Json::Value Connections()
    {
        Json::Value state;
        state["cmd"] = "state";
        return connector_->Command(state)["connections"];
    }
};

TEST_F(ConnectorHandshakeProgramTest, ALinkAskedDuringASlowHandshakeGetsItsReplyOrIsClosedAndTheSaleIsBooked)
{
    // About 4 s for the first link's answer: past the bound, which is 1 s at the time scale.
    StartWebWith({"--split", "--handshake-pace", "20", "--handshake-links", "1"});
    const std::string session = HeldSession();
    ASSERT_TRUE(connector_->Wait("wait_connections", 1));

    int busy = 0;
    int waiting = 0;
    Json::Value ports(Json::objectValue);
    ports["event"] = 8;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto next = std::chrono::steady_clock::now(); next < end; next += std::chrono::milliseconds(30)) {
        std::this_thread::sleep_until(next);
        page_->Send(ports);
        const webtest::TPeer browser = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(browser.Send(Head("GET", kRemoteRoute, {"x-gwy-session: " + session})));
        const guitest::TAnswer answer = Parse(webtest::ReadAnswer(browser));
        if (answer.Status == 503) {
            ++busy;
            // "1" when no link has its handshake done, more when the program is busy.
            EXPECT_NE(answer.Header("Retry-After"), "") << answer.Head;
        } else {
            ++waiting;
            ASSERT_EQ(answer.Status, 100) << answer.Head;
        }
    }
    std::cout << busy << " remote folder requests answered busy, " << waiting << " sent to the connector" << std::endl;

    // Every link gets its reply, the one of the slow answer or a later one.
    ASSERT_TRUE(WaitFor([&] {
        const Json::Value connections = Connections();
        for (const Json::Value& connection : connections)
            if (connection["gwy"].isNull() && !connection["closed"].asBool())
                return false;
        return !connections.empty() && !connections[connections.size() - 1]["gwy"].isNull();
    })) << Connections() << Log();
    int closedInHandshake = 0;
    for (const Json::Value& connection : Connections()) {
        if (connection["gwy"].isNull()) {
            ++closedInHandshake;
            continue;
        }
        EXPECT_EQ(connection["gwy_head"].asString().rfind("HTTP/1.1 200", 0), 0u)
            << "something else came before the handshake reply: " << connection["gwy_head"];
    }
    EXPECT_EQ(LogCount("sent no handshake within 5 sec, link closed"), size_t(closedInHandshake)) << Log();
    // An answer in many pieces is told once per link, not once per piece.
    EXPECT_LE(LogCount("incompleted packet for socket"), size_t(Connections().size())) << Log();

    WriteRemote("HOTEL.EXP", road_test::kSalesText);
    AnnounceRemote("HOTEL.EXP");
    ASSERT_TRUE(WaitFor([&] {
        return BookedAmounts().size() >= road_test::kSalesBookings.size() && SalesFileDone();
    })) << Log();
    EXPECT_EQ(BookedAmounts(), road_test::kSalesBookings);
    for (const auto& [tan, requests] : RequestsPerTan())
        EXPECT_EQ(1, requests) << "TAN " << tan;
    // No byte of a handshake answer was read as a frame.
    const std::string errors = TProgramProcess::ReadText(Errors());
    EXPECT_EQ(errors.find("bad bytes"), std::string::npos) << errors;
    Stop();
}

} // namespace
