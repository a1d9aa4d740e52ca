// The built program against a connector that never completes a handshake (it answers with
// bytes that are no HTTP, closes the link at once, or answers without "rbox"): the program
// builds the link again no sooner than the retry interval ("Communicator"/"Retry") after the
// link's end, and a retry interval of 0 counts as a second.
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

#include "rezezez/src/project/automate/road_fixture.h"

namespace {

struct TRetryCase {
    const char* handshake; // the connector's --handshake
    const char* retry;     // the "Communicator"/"Retry" setting
    double seconds;        // the least time between a link's end and the next link
    int links;             // links watched
};

void PrintTo(const TRetryCase& c, std::ostream* out)
{
    *out << "--handshake " << c.handshake << ", Retry " << c.retry;
}

class ConnectorRetryProgramTest : public road_test::RoadFixture, public testing::WithParamInterface<TRetryCase> {
protected:
    void SetUp() override
    {
        // Unscaled: the retry interval is whole seconds, the least a scaled one can be.
        timeScale_ = ProgramTimeScale(1);
        RoadFixture::SetUp();
    }
};

TEST_P(ConnectorRetryProgramTest, ALinkIsBuiltAgainNoSoonerThanTheRetryIntervalAfterItsEnd)
{
    const TRetryCase& c = GetParam();
    Prepare({"--handshake", c.handshake});
    Sql(std::string("DELETE FROM 'Interface.Config' WHERE Section='Communicator' AND Key='Retry';"
                    "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Communicator','Retry','") +
        c.retry + "');");
    Start();
    // The first link comes 5 s after the start, each other one a retry interval later at least.
    Json::Value wait;
    wait["cmd"] = "wait_connections";
    wait["count"] = c.links;
    wait["timeout"] = 55;
    ASSERT_TRUE(connector_->Command(wait)["ok"].asBool()) << Log();
    Json::Value state;
    state["cmd"] = "state";
    const Json::Value connections = connector_->Command(state)["connections"];

    // The connector's times: when it took a link, and when it answered the link's handshake or
    // closed it. The program ends a link only after that, so a link that came less than the
    // retry interval after it came less than the interval after the previous link's end too.
    std::ostringstream gaps;
    for (Json::ArrayIndex i = 1; i < connections.size(); ++i)
        gaps << " " << connections[i]["opened"].asDouble() - connections[i - 1]["handshake_at"].asDouble();
    for (Json::ArrayIndex i = 1; i < connections.size(); ++i) {
        const Json::Value& ended = connections[i - 1]["handshake_at"];
        ASSERT_TRUE(ended.isDouble()) << "link " << i - 1 << " had no handshake: " << connections;
        EXPECT_GE(connections[i]["opened"].asDouble() - ended.asDouble(), c.seconds)
            << "link " << i << " came too soon; seconds between the links:" << gaps.str();
    }
    std::cout << connections.size() << " links, seconds between them:" << gaps.str() << std::endl;
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Connector, ConnectorRetryProgramTest,
                         testing::Values(TRetryCase{"garbage", "1", 1, 4}, TRetryCase{"close", "3", 3, 3},
                                         TRetryCase{"refuse", "0", 1, 4}),
                         [](const testing::TestParamInfo<TRetryCase>& info) {
                             return std::string(info.param.handshake) + "Retry" + info.param.retry;
                         });

} // namespace
