#pragma once
// The road fixture's program with its web server and console on free ports and an
// administrator account.
#include "rezezez/src/project/automate/road_fixture.h"
#include "rezezez/src/project/main/console_program_fixture.h"

class ListeningRoadFixture : public road_test::RoadFixture {
protected:
    // The configured program, started; the ports of its web server and console. statements
    // are run on its data before the start.
    void StartListening(const std::string& statements = "")
    {
        Prepare();
        Sql("DELETE FROM 'Interface.Config' WHERE (Section='WebAccess' OR Section='Debug') AND Key='Port';"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');" +
            statements);
        ASSERT_FALSE(CreateAdminAccount(Data()).empty());
        Start();
        webPort_ = WaitLoggedPort("gui: '[^']*:(\\d+)' activated");
        consolePort_ = WaitLoggedPort("service port: (\\d+)");
        ASSERT_GT(webPort_, 0);
        ASSERT_GT(consolePort_, 0);
    }

    int webPort_ = 0;
    int consolePort_ = 0;
};
