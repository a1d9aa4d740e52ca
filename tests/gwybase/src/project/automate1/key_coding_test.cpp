// The key-coding bases through small encoder subclasses: card requests of the PMS on the
// own SOAP server, queued card orders, and encodings with their lifetime and key report.
#include <gtest/gtest.h>

#include <atomic>

#include "generic/date/xtime.h"
#include "gwybase/src/project/halvik/http_caller.h"
#include "guest_pms_fixture.h"
#include "project/automate/flagsxml.h"
#include "project/automate1/key_coding_automates.h"

namespace {

// What the encoder subclasses were asked.
struct TEncoderLog {
    // The mutex guards Calls, because the automates call Note on their own threads while the test
    // reads the list through Taken.
    std::mutex Mutex;
    std::vector<std::string> Calls;
    // IsEncoderConnected reads this, and tests flip it to simulate a lost encoder link.
    std::atomic<bool> Connected{true};
    // Encoder answer: 0 success with KeyData, 1 failure, 2 no answer.
    std::atomic<int> Outcome{0};
    // These are the 14 characters that are logged only as a length, "(14 characters)".
    std::string KeyData = "KEY-0123456789";

    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back(call);
    }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // This returns a copy made under the lock, so the test can inspect it while the automates
        // keep writing.
        return Calls;
    }
};

// Encodes nothing: records the parameters and answers a waiting PMS caller.
class TTestCoder : public TVirtualCodingAutomate {
public:
    TTestCoder(TDispatcher& dispatcher, std::shared_ptr<TEncoderLog> log)
        : TVirtualCodingAutomate(dispatcher, 19, 1), Recorded(std::move(log))
    {
    }
    // Stop waits for the automate's thread before the members are destroyed, so no callback can
    // reach Recorded after it is gone.
    ~TTestCoder() override { Stop(platform::INFINITE); }

protected:
    void SendCodingRequest() override
    {
        // The command is recorded as the coder gets it, after the request was checked and
        // normalised.
        Recorded->Note("code " + BufferedCommand->ToString());
        // Outcome 2: the encoder does not answer; a wake-up sends again.
        if (Recorded->Outcome.exchange(0) == 2) {
            // An infinite timeout means only a wake-up moves the automate on from "packet sent".
            ChangeState(kPacketState, kInfinite);
            return;
        }
        // This answers the PMS caller still waiting on the server with Result 0, then ends the
        // order as done.
        NewRequestDocument("GetCardDataResult");
        Response->AddTag("\\", "Result", "0");
        SendResponse();
        ChangeToIdleState(REASON_DONE);
    }

private:
    std::shared_ptr<TEncoderLog> Recorded;
};

class TTestEncoder : public TEncoderNGAutomate {
public:
    TTestEncoder(TDispatcher& dispatcher, std::shared_ptr<TEncoderLog> log)
        : TEncoderNGAutomate(dispatcher, 1), Recorded(std::move(log))
    {
    }
    ~TTestEncoder() override { Stop(platform::INFINITE); }

protected:
    void OnStateTimeout(const xstring& stateName) override
    {
        Recorded->Note("timeout " + stateName);
        ChangeToIdleState(REASON_CLEANUP);
    }
    void ConnectEncoder() override { Recorded->Note("connect"); }
    bool IsEncoderConnected() override { return Recorded->Connected; }
    void SendEncoding() override
    {
        Recorded->Note("encode");
        // Here Outcome is only loaded and not reset, so it applies to every encoding until the
        // test changes it.
        switch (Recorded->Outcome.load()) {
        case 0:
            OnEncodingResult(true, xstring(), Recorded->KeyData);
            break;
        case 1:
            OnEncodingResult(false, xstring(), xstring());
            break;
        default:
            // Nothing ends this state except the 1000 ms timeout, which reaches OnStateTimeout
            // above.
            ChangeState(kResponseState, 1000);
            break;
        }
    }

private:
    std::shared_ptr<TEncoderLog> Recorded;
};

class TKeyCodingTest : public TGuestPmsTest {
protected:
    void SetUp() override
    {
        TGuestPmsTest::SetUp();
        // The factory captures the shared log, so every coder made for 19, and every encoder made
        // for 28 below, writes to the same Recorded the test reads.
        dispatcher->Makers[19] = [log = Recorded](TDispatcher& d, int32_t, int32_t) {
            return std::make_unique<TTestCoder>(d, log);
        };
        dispatcher->Makers[28] = [log = Recorded](TDispatcher& d, int32_t, int32_t) {
            return std::make_unique<TTestEncoder>(d, log);
        };
    }
    // The SOAP body of the answer to a GetCardData call with these elements.
    std::string CardData(const std::string& elements)
    {
        const std::string body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
                                 "soap/envelope/\"><SOAP-ENV:Body><GetCardData>" +
                                 elements + "</GetCardData></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // The request is posted to the link's own SOAP server as the PMS would send it, and the
        // call returns once the reply arrives.
        const halviktest::THttpReply reply = halviktest::CallHttp(
            static_cast<uint16_t>(pmsLink->GetServerPort()),
            halviktest::Request("POST", "/hv_soap", "SOAPAction: \"GetCardData\"\r\nContent-Type: text/xml\r\n", body));
        const std::string text = reply.Body();
        const size_t start = text.find("<SOAP-ENV:Body>");
        const size_t end = text.find("</SOAP-ENV:Body>");
        if (start == std::string::npos || end == std::string::npos)
            return reply.Bytes;
        // 15 is the length of "<SOAP-ENV:Body>", so inner starts right after that tag.
        std::string inner = text.substr(start + 15, end - start - 15);
        // Carriage returns are removed, so the comparison does not depend on line endings.
        inner.erase(std::remove(inner.begin(), inner.end(), '\r'), inner.end());
        return inner;
    }
    void Encode(const std::string& command, int32_t resNo = 4711)
    {
        Queue(28, 28, command, resNo);
        ASSERT_TRUE(WaitUntilNoOrder(28)) << AllLines();
    }
    static std::string Stamp(int64_t secondsFromNow)
    {
        // The stamp is in xtime units, so -31 gives a time 31 seconds ago.
        return std::to_string(xtime::Now() + secondsFromNow * xtime::OneSecond);
    }

    std::shared_ptr<TEncoderLog> Recorded = std::make_shared<TEncoderLog>();
};

TEST_F(TKeyCodingTest, CardRequestsAreCheckedAndNormalisedForTheEncoder)
{
    struct TCase {
        const char* Elements;
        const char* Answer;
    };
    const std::string ok = "<GetCardDataResult><Result>0</Result></GetCardDataResult>";
    // Letters, a month 13, an hour 24 or a wrong separator are no time: the parser alone
    // would read them as some other time and a card would be encoded with it.
    static const char* const kStampFault =
        "<Fault><faultcode>1005</faultcode><faultstring>timestamp invalid (CCYYMMDD and HHMM)</faultstring></Fault>";
    // The first two cases succeed. Spaces around the room and the date are trimmed, "09:30" is
    // accepted as 0930, and an arrivaldate of "soon" is left out of the command. Each missing or
    // malformed field has its own fault code: 1002 for the date, 1003 for the time and 1004 for
    // the room.
    const TCase cases[] = {
        {"<departuredate>20261214</departuredate><departuretime>0930</departuretime><roomno> 101 </roomno>"
         "<arrivaldate>20261210</arrivaldate>",
         ""},
        {"<departuredate> 20261214</departuredate><departuretime>09:30</departuretime><roomno>101</roomno>"
         "<arrivaldate>soon</arrivaldate>",
         ""},
        {"<departuretime>0930</departuretime><roomno>101</roomno>",
         "<Fault><faultcode>1002</faultcode><faultstring>no &apos;departuredate&apos; provided</faultstring></Fault>"},
        {"<departuredate>20261214</departuredate><roomno>101</roomno>",
         "<Fault><faultcode>1003</faultcode><faultstring>no &apos;departuretime&apos; provided</faultstring></Fault>"},
        {"<departuredate>20261214</departuredate><departuretime>0930</departuretime>",
         "<Fault><faultcode>1004</faultcode><faultstring>no &apos;roomno&apos; provided</faultstring></Fault>"},
        {"<departuredate>2026121</departuredate><departuretime>0930</departuretime><roomno>101</roomno>",
         "<Fault><faultcode>1002</faultcode><faultstring>contents of &apos;departuredate&apos; invalid (YYYYMMDD)"
         "</faultstring></Fault>"},
        {"<departuredate>20261214</departuredate><departuretime>930</departuretime><roomno>101</roomno>",
         "<Fault><faultcode>1003</faultcode><faultstring>contents of &apos;departuretime&apos; invalid (HHMM)</faultstring>"
         "</Fault>"},
        {"<departuredate>20261214</departuredate><departuretime>0930</departuretime><roomno>   </roomno>",
         "<Fault><faultcode>1004</faultcode><faultstring>contents of &apos;roomno&apos; empty</faultstring></Fault>"},
        {"<departuredate>abcdefgh</departuredate><departuretime>0930</departuretime><roomno>101</roomno>", kStampFault},
        {"<departuredate>20261314</departuredate><departuretime>0930</departuretime><roomno>101</roomno>", kStampFault},
        {"<departuredate>20261214</departuredate><departuretime>2460</departuretime><roomno>101</roomno>", kStampFault},
        {"<departuredate>20261214</departuredate><departuretime>09-30</departuretime><roomno>101</roomno>", kStampFault},

    };
    // The answer is written by the XML writer, which escapes apostrophes.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Elements);
        // Each call waits until coder 19.1 is absent or idle, so a request never meets a coder
        // still busy with the previous one.
        ASSERT_TRUE(WaitFor([&] {
            TAutomate* const coder = dispatcher->GetAutomate(19, 1);
            return !coder || coder->IsIdle(true);
        }, 10000));
        EXPECT_EQ(CardData(c.Elements), *c.Answer ? std::string(c.Answer) : ok);
    }
    // Only the two valid cases reached the coder. In both, the date and time are joined into a DP
    // of 202612140930.
    EXPECT_EQ(Recorded->Taken(), (std::vector<std::string>{
                                     "code <Flags><RM>101</RM><DP>202612140930</DP><AR>20261210</AR></Flags>",
                                     "code <Flags><RM>101</RM><DP>202612140930</DP></Flags>"}));
}

TEST_F(TKeyCodingTest, QueuedCardOrdersGoToTheEncoderWithTheirParameters)
{
    // A queued order reaches the coder with its flags unchanged, the card id included.
    Queue(34, 19, "<Flags><RM>101</RM><GC>GC-12345678</GC></Flags>");
    ASSERT_TRUE(WaitUntilNoOrder(19)) << AllLines();
    EXPECT_EQ(Recorded->Taken(),
              std::vector<std::string>{"code <Flags><RM>101</RM><GC>GC-12345678</GC></Flags>"});
}

TEST_F(TKeyCodingTest, AWakeUpSendsTheCardToTheEncoderAgain)
{
    Recorded->Outcome = 2;
    Queue(32, 19, "<Flags><RM>101</RM></Flags>");
    TAutomate* coder = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        coder = dispatcher->GetAutomate(19, 1);
        return coder && coder->GetStateNameNow() == "packet sent";
    }, 10000)) << AllLines();
    // Setting the wake event makes the coder give up on the unanswered send and send again.
    // Outcome is 0 by then, so the second send is answered.
    coder->GetWakeEvent().Set();
    ASSERT_TRUE(WaitUntilNoOrder(19)) << AllLines();
    EXPECT_EQ(Recorded->Taken().size(), 2u);
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 19.1 no response received, retry").size(), 1u);
}

TEST_F(TKeyCodingTest, AnEncodingWithKeyDataIsReportedToThePms)
{
    Encode("<Flags><RM>101</RM><DP>20261214113045</DP><MK>1</MK></Flags>");
    // The encoding's key report runs as a separate order on 29, so the test waits for that order
    // too.
    ASSERT_TRUE(WaitUntilNoOrder(29)) << AllLines();
    EXPECT_EQ(Sent("UpdateGuestKeys"),
              std::vector<std::string>{"<UpdateGuestKeys><ResNo>4711</ResNo><RoomNo>101</RoomNo><Expiry>202612141130"
                                       "</Expiry><Mobile>1</Mobile><ExpireOldKeys>1</ExpireOldKeys><ChipID>"
                                       "KEY-0123456789</ChipID></UpdateGuestKeys>"});
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 28.1 received keydata: (14 characters)").size(), 1u);
    const std::string lines = EveryLine();
    EXPECT_EQ(lines.find("KEY-0123"), std::string::npos) << lines;

    // Reservation 0: nothing to report, the order still ends well.
    Encode("<Flags><RM>101</RM><DP>20261214113045</DP></Flags>", 0);
    EXPECT_EQ(Sent("UpdateGuestKeys").size(), 1u);
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 28.1 change to 'idle state' (cleanup)").size(), 0u);
}

TEST_F(TKeyCodingTest, AFailedEncodingIsDroppedButAFailedDeletionStillReportsTheRemoval)
{
    Recorded->Outcome = 1;
    Encode("<Flags><RM>101</RM><DP>20261214113045</DP></Flags>");
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 28.1 encoding failed because of: Unknown reason").size(), 1u);
    // Outcome is still 1, yet UA 1 reports a removal without calling the encoder's result path.
    Encode("<Flags><UA>1</UA></Flags>");
    ASSERT_TRUE(WaitUntilNoOrder(29)) << AllLines();
    EXPECT_TRUE(Sent("UpdateGuestKeys").empty());
    EXPECT_EQ(Sent("RemoveGuestKeys"), std::vector<std::string>{"<RemoveGuestKeys><ResNo>4711</ResNo></RemoveGuestKeys>"});
}

TEST_F(TKeyCodingTest, AnOrderPastItsLifetimeIsDroppedWithoutTheEncoder)
{
    db.Config->SetValue("Config", "EncodingTimeout", "30");
    // A stamp 31 seconds old is past the 30-second EncodingTimeout, so the encoder is never
    // called.
    Encode("<Flags><RM>101</RM><GC>GC-12345678</GC><TS>" + Stamp(-31) + "</TS></Flags>");
    EXPECT_TRUE(Recorded->Taken().empty());
    const auto passed = instance.Recorded.LinesWith("automate: 28.1 encoding lifetime passed: <Flags><RM>101</RM>");
    ASSERT_EQ(passed.size(), 1u);
    // The 11-character card id is logged as 7 stars followed by its last 4 characters.
    EXPECT_NE(passed.front().find("<GC>*******5678</GC>"), std::string::npos) << passed.front();
}

TEST_F(TKeyCodingTest, TheEncoderLinkIsAwaitedWhileTheLifetimeAllows)
{
    Recorded->Connected = false;
    // No lifetime: the link-up wait ends, the order stays and starts over.
    Queue(28, 28, "<Flags><RM>101</RM></Flags>", 0);
    ASSERT_TRUE(instance.Recorded.WaitForLine("automate: 28.1 change to 'idle state' (timeout)")) << AllLines();
    Recorded->Connected = true;
    ASSERT_TRUE(WaitUntilNoOrder(28)) << AllLines();
    const std::vector<std::string> calls = Recorded->Taken();
    ASSERT_GE(calls.size(), 2u);
    // Each attempt begins with connect, and the last one, made once the link is up, encodes.
    EXPECT_EQ(calls.front(), "connect");
    EXPECT_EQ(calls.back(), "encode");

    // A lifetime shorter than the link-up wait and its margin ends the order.
    Recorded->Connected = false;
    // A TO of 10000 ms counted from now is shorter than the link-up wait plus its margin, so the
    // order ends at once.
    Encode("<Flags><RM>101</RM><TO>10000</TO><TS>" + Stamp(0) + "</TS></Flags>");
    EXPECT_EQ(instance.Recorded.LinesWith("automate: 28.1 encoding lifetime passed").size(), 1u) << AllLines();
}

TEST_F(TKeyCodingTest, AnEncoderThatDoesNotAnswerEndsInTheSubclassTimeout)
{
    Recorded->Outcome = 2;
    Encode("<Flags><RM>101</RM></Flags>");
    // The unanswered encoding times out in "response sent", which the subclass records before
    // cleaning up.
    EXPECT_EQ(Recorded->Taken(), (std::vector<std::string>{"encode", "timeout response sent"}));
}

} // namespace
