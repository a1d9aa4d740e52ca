#pragma once
// A PBX posting automate against the fake PMS, with a call-charge calculator on the same
// database; orders are rows inserted into 'Messages' from outside, as a telephone system's
// interface leaves them.
#include <map>
#include <memory>
#include <string>

#include "gwybase/src/project/automate3/posting_automate_fixture.h"
#include "gwybase/src/project/callcalculation/callcalc_fixture.h"
#include "project/automate3/pbx_posting_automate.h"

class TPbxPostingTest : public TPostingAutomateTest {
protected:
    static constexpr uint32_t kPhoneTaa = 310;

    void SetUp() override
    {
        TPostingAutomateTest::SetUp();
        ASSERT_EQ(db.Connection().Exec("INSERT OR REPLACE INTO 'Mappings.Device' (Device,TAA,Description) "
                                       "VALUES (7," + std::to_string(kPhoneTaa) + ",'Phones');"),
                  0);
        calcHost.Config = db.Config.get();
        calcHost.Master = db.Master.get();
        calculator = std::make_unique<TCallCalculation>(calcHost);
        services.Calculator = calculator.get();
    }

    void TearDown() override
    {
        TPostingAutomateTest::TearDown();
        services.Calculator = nullptr;
        calculator.reset();
    }

    TPbxPostingAutomate& MakePbx() { return Make<TPbxPostingAutomate>(1); }

    // The "PbxPosting" section replaced by these values and read again, as after a change.
    void Settings(const std::map<std::string, std::string>& values)
    {
        db.Config->Delete("PbxPosting", "");
        for (const auto& [key, value] : values)
            db.Config->SetValue("PbxPosting", key, value);
        calculator->Activate(false);
    }

    // A PBX order inserted into the table; the queue takes it as a waiting head.
    int32_t InsertOrder(const std::string& flags, int32_t resNo = 0)
    {
        int64_t ref = 0;
        TMessages::TRowEdit edit;
        edit.Statement = "INSERT INTO 'Messages' (Client,TimeStamp,MessageID,MessageType,Command,Flags,Automate,"
                         "AutomateClass,QueueClient,ResNo,ExecuteTime) "
                         "VALUES (1,'2026.01.10 14:30:00.000',19,'PBX posting',?,'',31,1,0,?,0);";
        edit.StatementParams = {flags, int64_t{resNo}};
        edit.InTransaction = [&](SQLite::TSQLBaseConnection& connection) {
            ref = connection.LastInsertRowId();
            return true;
        };
        EXPECT_TRUE(Queue().EditRows(edit)) << flags;
        return static_cast<int32_t>(ref);
    }

    void SetOccupants(const Json::Value& occupants, int fail = 0, int state = 1)
    {
        Json::Value answers;
        answers["occupants"] = occupants;
        answers["fail"] = fail;
        answers["state"] = state;
        SetPosting(answers);
    }

    // The n-th charge request's SOAP body as the PMS received it; empty when none came.
    std::string Charge(int n = 0)
    {
        const int index = IndexOf("PostCharge", n);
        return index < 0 ? std::string() : Body(index);
    }

    // The request body the link sends around one request element.
    static std::string Envelope(const std::string& request)
    {
        return "<?xml version=\"1.0\"?>\r<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
               "envelope/\">\r<SOAP-ENV:Body>\r" +
               request + "\r</SOAP-ENV:Body>\r</SOAP-ENV:Envelope>\r\n";
    }

    TCallCalcHost calcHost;
    std::unique_ptr<TCallCalculation> calculator;
};
