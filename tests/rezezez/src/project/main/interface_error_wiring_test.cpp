// This build's interface with its own PMS link against the fake PMS: an interface error
// order is shown to the web interface (event 15100) and reported to the PMS with the
// interface's name.
#include "base/src/generic/sqlite/sql_test_folder.h"
#include "gwybase/src/project/halvik/pms_peer_process.h"
#include "project/automate1/gwy_error_automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/messages.h"
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "rezezez/src/project/main/interface_fixture.h"

namespace {

// pms_ is a member of this class, so it is destroyed only after the base TearDown has joined the
// interface thread. The fake PMS therefore outlives every request the interface sends it.
class InterfaceErrorWiringTest : public InterfaceFixture {
protected:
    // The running interface configured for the fake PMS, active and logged in.
    void StartAgainstPms()
    {
        // StartRun returns once the log shows the service port. The settings below are written
        // after that but before activation, so activation picks them up.
        StartRun();
        TSQLInterfaceConfig* const config = interface_->GetConfigStore();
        ASSERT_NE(config, nullptr);
        config->SetValue("System", "StationNumber", "12");
        config->SetValue("ComServer", "IP", "127.0.0.1");
        config->SetValue("ComServer", "Port", std::to_string(pms_.Port()));
        // OR IGNORE keeps Exec returning kOk when a client row with this key already exists.
        const std::string client = "INSERT OR IGNORE INTO 'Interface.Clients'(Client,Hotel,Disabled) VALUES(1,'Hotel',0);";
        ASSERT_EQ(SQLite::kOk, interface_->GetMasterDatabase()->GetConnection()->Exec(client));
        interface_->ActivateInterface();
        // Both waits are needed: the PMS must have received a login, and the interface must have
        // handled the login result, before an error report can go out.
        ASSERT_TRUE(WaitFor([&] { return pms_.Count("GWYLogin") > 0; })) << RunLog();
        ASSERT_TRUE(WaitLog("handle action 'GWYLoginResult'")) << RunLog();
    }
    // This cast holds only because StartRun installs a TRecordingGui before the run starts.
    TRecordingGui& Gui() { return static_cast<TRecordingGui&>(*interface_->Gui); }
    // The InterfaceError requests the fake PMS received.
    std::vector<std::string> InterfaceErrors()
    {
        std::vector<std::string> found;
        // Scans every request the fake PMS has received so far, in arrival order, so front() is
        // the earliest InterfaceError.
        const int count = pms_.Count();
        for (int index = 0; index < count; ++index) {
            const std::string request = pms_.Request(index);
            if (request.find("<InterfaceError>") != std::string::npos)
                found.push_back(request);
        }
        return found;
    }

    TPmsPeer pms_;
};

TEST_F(InterfaceErrorWiringTest, AnInterfaceErrorOrderRaisesTheGuiEventAndCarriesTheTrivialName)
{
    ASSERT_TRUE(pms_.Running());
    StartAgainstPms();
    TDispatcher* const dispatcher = interface_->GetFrameworkDispatcher();
    ASSERT_NE(dispatcher, nullptr);
    TMessages* const messages = dispatcher->GetMessages();
    ASSERT_NE(messages, nullptr);
    // Counting before the append means events raised during activation are not credited to the
    // order. The test only requires the count to grow.
    const size_t eventsBefore = Gui().Count(TGwyErrorMessageAutomate::kGuiEvent);

    EXPECT_NE(0, messages->Append(TGwyErrorMessageAutomate::kMessage, TGwyErrorMessageAutomate::kNumber, 1, 1, 0,
                                  "<Flags><EM>printer offline</EM></Flags>", xstring(), 0, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !InterfaceErrors().empty(); })) << RunLog();
    const std::string sent = InterfaceErrors().front();
    const std::string name = interface_->GetInstanceName();
    ASSERT_FALSE(name.empty());
    // The name and the text from the order's EM flag must appear next to each other, in this
    // order.
    EXPECT_NE(sent.find("<TrivialName>" + name + "</TrivialName><Message>printer offline</Message>"),
              std::string::npos)
        << sent;
    EXPECT_GT(Gui().Count(TGwyErrorMessageAutomate::kGuiEvent), eventsBefore);
}

} // namespace
