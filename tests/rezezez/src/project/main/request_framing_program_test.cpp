// How the built program's two HTTP listeners, its web server and its own SOAP server, frame a
// request, sent with raw sockets: a request is its head and exactly its Content-Length or its
// chunks (neither: no body), and the SOAP server answers the first request of a connection
// alone; a call whose body does not hold the element its SOAPAction names runs nothing; a
// chunk size over the bound and a request line that is no request line are answered at once
// and closed; and the PMS link reads the PMS's chunked answers.
#include <string>
#include <vector>

#include "rezezez/src/project/main/soap_door_support.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace request_framing {

using namespace std::string_literals;

using web_program::kAdmin;
using web_program::kAdminPassword;
using web_program::kDataRoute;

const std::string kEmptyEnvelope = "<SOAP-ENV:Body>\r\n</SOAP-ENV:Body>";
// Every request of the SOAP server may take the longest time there is: a connection that the
// program closes within a test's patience was not closed by its time-out.
const std::string kLongRequests =
    "DELETE FROM 'Interface.Config' WHERE Section='System' AND Key='StationRequestTimeout';"
    "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('System','StationRequestTimeout','86400');";

// A check-in of the PMS for the reservation in room 101.
std::string CheckInBody(int resNo)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><AuthorizationSwitch><AuthorizationInfo><ResNo>" + std::to_string(resNo) +
           "</ResNo><GRXHotel>1</GRXHotel><RoomNo>101</RoomNo><RoomType>0</RoomType><Check>1</Check>"
           "<StationID>5</StationID></AuthorizationInfo></AuthorizationSwitch></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string SoapHead(const std::string& action)
{
    return "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" + action +
           "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
}

std::string WithLength(const std::string& head, const std::string& body, size_t length)
{
    return head + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

std::string WithLength(const std::string& head, const std::string& body)
{
    return WithLength(head, body, body.size());
}

// Occurrences of text in answer.
size_t CountIn(const std::string& answer, const std::string& text)
{
    size_t count = 0;
    for (size_t at = answer.find(text); at != std::string::npos; at = answer.find(text, at + 1))
        ++count;
    return count;
}

class RequestFramingProgramTest : public web_program::TWebProgramTest {
protected:
    // The program listening on its web port and its SOAP port, its log-in at the PMS done.
    void StartListening()
    {
        StartWeb(kLongRequests);
        ASSERT_TRUE(WaitFor([&] { return soap_door::FindStationPort(Log(), soapPort_); })) << Log();
        ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    }

    // The PMS was asked about the reservation.
    bool PmsAsked(int resNo)
    {
        for (int index = 0; index < pms_.Count(); ++index)
            if (pms_.Request(index).find("<ResNo>" + std::to_string(resNo) + "</ResNo>") != std::string::npos)
                return true;
        return false;
    }

    // All that the SOAP server sends for the bytes, sent in one write, until it closes; asked
    // again while automates held by start-up work answer "still busy".
    std::string Served(const std::string& bytes)
    {
        std::string answer;
        EXPECT_TRUE(WaitFor([&] {
            return (answer = soap_door::Exchange(soapPort_, bytes)).find("still busy") == std::string::npos;
        })) << answer;
        return answer;
    }

    int soapPort_ = 0;
};

// The SOAP server takes a request's body as exactly its length: a stray byte or a second call
// behind it is no part of it and goes with the close; a body shorter than the bytes sent, or
// none announced, holds no call.
TEST_F(RequestFramingProgramTest, SoapRequestIsItsLengthAndBytesBehindItGoWithTheClose)
{
    StartListening();
    const std::string head = SoapHead("AuthorizationSwitch");
    const std::string strayByte = Served(WithLength(head, CheckInBody(4740)) + "X");
    EXPECT_NE(strayByte.find(kEmptyEnvelope), std::string::npos) << strayByte;
    EXPECT_EQ(CountIn(strayByte, "HTTP/1.1 "), 1u) << strayByte;

    const std::string pipelined = Served(WithLength(head, CheckInBody(4741)) + WithLength(head, CheckInBody(4742)));
    EXPECT_NE(pipelined.find(kEmptyEnvelope), std::string::npos) << pipelined;
    EXPECT_EQ(CountIn(pipelined, "HTTP/1.1 "), 1u) << pipelined;

    const std::string body = CheckInBody(4743);
    const std::string shortLength = Served(WithLength(head, body, body.size() - 58));
    EXPECT_NE(shortLength.find("<faultcode>1003</faultcode>"), std::string::npos) << shortLength;
    const std::string noLength = Served(head + "\r\n" + CheckInBody(4744));
    EXPECT_NE(noLength.find("<faultcode>1003</faultcode>"), std::string::npos) << noLength;
    const std::string login = Served(SoapHead("TriggerLogin") + "\r\n<TriggerLogin/>");
    EXPECT_NE(login.find("<faultcode>1003</faultcode>"), std::string::npos) << login;
    EXPECT_EQ(login.find("<TriggerLogin"), std::string::npos) << login;

    // The calls taken whole ran; nothing of the others did.
    EXPECT_TRUE(WaitFor([&] { return PmsAsked(4740) && PmsAsked(4741); })) << Log();
    for (const int resNo : {4742, 4743, 4744}) {
        EXPECT_FALSE(PmsAsked(resNo)) << resNo;
        EXPECT_EQ(LogCount("resno: " + std::to_string(resNo)), 0u) << resNo << "\n" << Log();
    }
    EXPECT_EQ(LogCount("unknown soapaction"), 0u) << Log();
}

// A call whose body holds no element of its SOAPAction's name (no body, no document, an
// envelope with an empty body) gets fault 1003, and nothing of it runs.
TEST_F(RequestFramingProgramTest, SoapCallWithoutItsElementGetsFault1003AndRunsNothing)
{
    StartListening();
    const std::string emptyEnvelope = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                      "<SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const char* const actions[] = {"TriggerLogin", "SyncStatus",      "TestMessage", "RoomStatus",
                                   "NewDay",       "AuthorizationSwitch", "PreAuthorizationSwitch", "Forecast"};
    const size_t received = LogCount("halvik: received function '");
    for (const char* action : actions)
        for (const std::string& body : {""s, "hello"s, emptyEnvelope}) {
            const std::string answer = Served(WithLength(SoapHead(action), body));
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << action << " / " << body << "\n" << answer;
            EXPECT_NE(answer.find("<faultcode>1003</faultcode>"), std::string::npos)
                << action << " / " << body << "\n" << answer;
            EXPECT_EQ(answer.find("<TriggerLogin"), std::string::npos) << action << " / " << body << "\n" << answer;
        }
    // A call that holds its element still runs, and only it.
    const std::string test = Served(WithLength(SoapHead("TestMessage"), "<TestMessage/>"));
    EXPECT_NE(test.find(kEmptyEnvelope), std::string::npos) << test;
    EXPECT_EQ(LogCount("halvik: received function '"), received) << Log();
    EXPECT_EQ(LogCount("unknown soapaction"), 0u) << Log();
}

struct TAtOnceCase {
    const char* Name;
    std::string Bytes;
    const char* Status;
};

// A chunk size over the bound (or beyond 64 bits), and a request line that is no request line
// or names a method not served, are answered at once and the connection closed, on both servers.
TEST_F(RequestFramingProgramTest, BadChunkSizesAndMethodsAreAnsweredAtOnceAndClosed)
{
    StartListening();
    const std::string session = "x-gwy-session: " + HeldSession() + "\r\n";
    const auto chunked = [](const std::string& head, const std::string& size) {
        return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + std::string(64, 'd');
    };
    const auto line = [](const std::string& requestLine) { return requestLine + "\r\nHost: 127.0.0.1\r\n\r\n"; };
    const struct {
        const char* Name;
        int Port;
        std::string Head;
    } servers[] = {
        {"web", Port(), "POST " + std::string(kDataRoute) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + session},
        {"soap", soapPort_, SoapHead("AuthorizationSwitch")},
    };
    for (const auto& server : servers) {
        const TAtOnceCase cases[] = {
            {"chunk size 2^64", chunked(server.Head, "10000000000000000"), "413"},
            {"chunk size 2^63", chunked(server.Head, "8000000000000000"), "413"},
            {"chunk size 2^32 and the data's length", chunked(server.Head, "100000040"), "413"},
            {"chunk size over the bound", chunked(server.Head, "1000001"), "413"},
            {"NUL in the method", line("GE\0T /gwy/alive HTTP/1.1"s), "400"},
            {"tab behind the method", line("GET\t/gwy/alive HTTP/1.1"), "400"},
            {"method no token", line("G(T /gwy/alive HTTP/1.1"), "400"},
            {"lower-case method", line("get /gwy/alive HTTP/1.1"), "501"},
            {"unknown method", line("BREW /gwy/alive HTTP/1.1"), "501"},
        };
        for (const TAtOnceCase& c : cases) {
            SCOPED_TRACE(std::string(server.Name) + ": " + c.Name);
            webtest::TPeer peer = webtest::TPeer::ConnectTo(server.Port);
            ASSERT_TRUE(peer.Send(c.Bytes));
            const std::string answer = webtest::ReadAnswer(peer);
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 "s + c.Status)) << answer;
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
            EXPECT_TRUE(peer.WaitClosed());
        }
    }
    EXPECT_EQ(LogCount("shutdown interface"), 0u) << Log();
}

// The PMS answers chunked, plainly, with chunk extensions and with trailer fields: the log-in
// and each check-in's enquiry are read. A chunked answer that breaks its framing is one
// unusable answer, asked again.
TEST_F(RequestFramingProgramTest, PmsAnswersInChunksAreRead)
{
    const auto chunkedAnswers = [&](const std::string& action, const std::vector<std::string>& forms) {
        Json::Value command = TPmsPeer::Message("chunked");
        command["action"] = action;
        command["forms"] = Json::Value(Json::arrayValue);
        for (const std::string& form : forms)
            command["forms"].append(form);
        ASSERT_TRUE(pms_.Command(command)["ok"].asBool());
    };
    Prepare();
    chunkedAnswers("*", {"trailers"});
    Start();
    ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    ASSERT_TRUE(WaitFor([&] { return soap_door::FindStationPort(Log(), soapPort_); })) << Log();
    const std::string head = SoapHead("AuthorizationSwitch");
    int resNo = 4750;
    for (const std::string form : {"plain", "ext", "trailers"}) {
        SCOPED_TRACE(form);
        chunkedAnswers("*", {form});
        const size_t read = LogCount("received <ValidResNo>");
        const std::string answer = Served(WithLength(head, CheckInBody(++resNo)));
        EXPECT_NE(answer.find(kEmptyEnvelope), std::string::npos) << answer;
        EXPECT_TRUE(WaitFor([&] { return LogCount("received <ValidResNo>") > read; })) << Log();
    }
    EXPECT_EQ(LogCount("received invalid data"), 0u) << Log();

    chunkedAnswers("ValidResNo", {"broken", "plain"});
    const int asked = pms_.Count("ValidResNo");
    const size_t read = LogCount("received <ValidResNo>");
    const std::string answer = Served(WithLength(head, CheckInBody(++resNo)));
    EXPECT_NE(answer.find(kEmptyEnvelope), std::string::npos) << answer;
    // The log is written behind the program's work: a late line of an earlier check-in may
    // meet the wait above, so the broken answer and the ask after it are waited for too.
    EXPECT_TRUE(WaitFor([&] { return LogCount("received <ValidResNo>") > read; })) << Log();
    EXPECT_TRUE(WaitFor([&] {
        return LogCount("received invalid data (err:1)") > 0 && pms_.Count("ValidResNo") >= asked + 2;
    })) << Log();
    EXPECT_EQ(LogCount("received invalid data (err:1)"), 1u) << Log();
    EXPECT_EQ(LogCount("received invalid data"), 1u) << Log();
    EXPECT_EQ(pms_.Count("ValidResNo"), asked + 2) << Log();
    EXPECT_EQ(LogCount("shutdown interface"), 0u) << Log();
}

} // namespace request_framing
