// Requests that two readers could read apart, sent with raw sockets to both HTTP listeners of
// the built program, its web server and its own SOAP server: a request line or field value
// holding CR, LF or NUL and a chunked body that breaks its framing are answered 400 alone and
// closed, and nothing they carry is stored or run; the same requests in good form are served.
// A SOAP call whose element is not the function its SOAPAction names runs nothing.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rezezez/src/project/main/soap_door_support.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace strict_head {

using namespace std::string_literals;

using web_program::kAdmin;
using web_program::kAdminPassword;
constexpr char kDataRoute[] = "/gwy/api/v1/db/mappings/device/";
const std::string kEmptyEnvelope = "<SOAP-ENV:Body>\r\n</SOAP-ENV:Body>";

std::string Hex(size_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

struct TForm {
    std::string Name;
    std::string Bytes;
};

// The request (head: request line and field lines, without a length and the empty line) in
// forms whose framing two readers could read apart.
std::vector<TForm> BrokenForms(const std::string& head, const std::string& body)
{
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string size = Hex(body.size());
    const size_t lineEnd = head.find("\r\n");
    return {
        {"LF in a field value", head + "X-A: a\nTransfer-Encoding: chunked\r\n" + length + body},
        {"CR in a field value", head + "X-A: a\rTransfer-Encoding: chunked\r\n" + length + body},
        {"NUL in a field value", head + "X-A: a\0b\r\n"s + length + body},
        {"LF in the request line", head.substr(0, lineEnd) + "\nX-A: a" + head.substr(lineEnd) + length + body},
        {"no size line", chunked + body + "\r\n0\r\n\r\n"},
        {"size zz", chunked + "zz\r\n" + body + "\r\n0\r\n\r\n"},
        {"size 0x", chunked + "0x" + size + "\r\n" + body + "\r\n0\r\n\r\n"},
        {"size -1", chunked + "-1\r\n" + body + "\r\n0\r\n\r\n"},
        {"data longer than its size", chunked + Hex(body.size() - 5) + "\r\n" + body + "\r\n0\r\n\r\n"},
        {"LF in a chunk extension", chunked + size + ";x\nab\r\n" + body + "\r\n0\r\n\r\n"},
        {"LF in a trailer field", chunked + size + "\r\n" + body + "\r\n0\r\nX-T: a\nY: b\r\n\r\n"},
    };
}

// The request in good forms: chunks with an extension and a trailer field, and a length beside
// a field value holding a tab and a byte above ASCII.
std::vector<TForm> GoodForms(const std::string& head, const std::string& body, const std::string& otherBody)
{
    return {
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + Hex(10) + ";part=1\r\n" + body.substr(0, 10) +
                        "\r\n" + Hex(body.size() - 10) + "\r\n" + body.substr(10) + "\r\n0\r\nX-T: 1\r\n\r\n"},
        {"length", head + "X-A: a\tb\xe4\r\nContent-Length: " + std::to_string(otherBody.size()) + "\r\n\r\n" +
                       otherBody},
    };
}

class StrictHeadProgramTest : public web_program::TWebProgramTest {
protected:
    // The program with an all-roles account, listening on its web port and its SOAP port, its
    // log-in at the PMS done.
    void StartListening()
    {
        StartWeb();
        ASSERT_TRUE(WaitFor([&] { return soap_door::FindStationPort(Log(), soapPort_); })) << Log();
        ASSERT_TRUE(WaitFor([&] { return LogCount("handle action 'GWYLoginResult'") > 0; })) << Log();
    }

    // Sends the bytes on a connection of their own: 400 is the only answer, and the
    // connection is closed.
    static void ExpectRefused(int port, const TForm& form)
    {
        webtest::TPeer peer = webtest::TPeer::ConnectTo(port);
        ASSERT_TRUE(peer.Send(form.Bytes)) << form.Name;
        const std::string answer = webtest::ReadAnswer(peer);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << form.Name << "\n" << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << form.Name << "\n" << answer;
        EXPECT_EQ(peer.Read(1 << 16), "") << form.Name;
        EXPECT_TRUE(peer.WaitClosed()) << form.Name;
    }

    // The PMS was asked about the reservation.
    bool PmsAsked(int resNo)
    {
        for (int index = 0; index < pms_.Count(); ++index)
            if (pms_.Request(index).find("<ResNo>" + std::to_string(resNo) + "</ResNo>") != std::string::npos)
                return true;
        return false;
    }

    // The answer of the call on the SOAP port, asked again while automates held by start-up
    // work answer "still busy".
    std::string Served(const std::string& call)
    {
        std::string answer;
        EXPECT_TRUE(WaitFor([&] {
            return (answer = soap_door::Exchange(soapPort_, call)).find("still busy") == std::string::npos;
        })) << answer;
        return answer;
    }

    int soapPort_ = 0;
};

// A check-in of the PMS for the reservation in room 101, its call element named call.
std::string CheckInBody(int resNo, const std::string& call = "AuthorizationSwitch")
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><" + call +
           "><AuthorizationInfo><ResNo>" + std::to_string(resNo) + "</ResNo><GRXHotel>1</GRXHotel><RoomNo>101"
           "</RoomNo><RoomType>0</RoomType><Check>1</Check><StationID>5</StationID></AuthorizationInfo></" + call +
           "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string SoapHead(const std::string& action)
{
    return "POST /hv_soap HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: \"" + action +
           "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
}

std::string WithLength(const std::string& head, const std::string& body)
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(StrictHeadProgramTest, WebServerRefusesHeadsAndChunksThatCanBeReadApartAndStoresNothing)
{
    StartListening();
    const guitest::TWsPage page(*this, kAdmin, kAdminPassword, "held");
    ASSERT_EQ(page.Status, 101);
    const std::vector<std::string> session = {"x-gwy-session: " + page.Session};
    const auto rows = [&] { return Rows(session).size(); };
    const Json::ArrayIndex before = rows();
    const std::string head = "POST " + std::string(kDataRoute) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + session[0] + "\r\n";
    const auto insert = [](int device) {
        return R"({"insert":{"Device":)" + std::to_string(device) + R"(,"TAA":710,"Description":"Strict"}})";
    };
    for (const TForm& form : BrokenForms(head, insert(70)))
        ExpectRefused(Port(), form);
    EXPECT_EQ(rows(), before);

    for (const TForm& form : GoodForms(head, insert(71), insert(72))) {
        webtest::TPeer peer = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(peer.Send(form.Bytes)) << form.Name;
        const std::string answer = webtest::ReadAnswer(peer);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << form.Name << "\n" << answer;
        EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << form.Name << "\n" << answer;
    }
    EXPECT_EQ(rows(), before + 2);
}

TEST_F(StrictHeadProgramTest, SoapServerRefusesHeadsAndChunksThatCanBeReadApartAndRunsNothing)
{
    StartListening();
    const std::string head = SoapHead("AuthorizationSwitch");
    for (const TForm& form : BrokenForms(head, CheckInBody(4720)))
        ExpectRefused(soapPort_, form);

    for (const TForm& form : GoodForms(head, CheckInBody(4721), CheckInBody(4722))) {
        const std::string answer = Served(form.Bytes);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200") && answer.find(kEmptyEnvelope) != std::string::npos)
            << form.Name << "\n" << answer;
    }
    // The good forms' check-ins ask the PMS; none of the refused ones was carried out.
    EXPECT_TRUE(WaitFor([&] { return PmsAsked(4721) && PmsAsked(4722); })) << Log();
    EXPECT_FALSE(PmsAsked(4720));
    EXPECT_EQ(LogCount("resno: 4720"), 0u) << Log();
    EXPECT_EQ(LogCount("unknown soapaction"), 0u) << Log();
    EXPECT_EQ(LogCount("shutdown interface"), 0u) << Log();
}

TEST_F(StrictHeadProgramTest, SoapCallOtherThanItsActionGetsFault1003AndRunsNothing)
{
    StartListening();
    const struct {
        const char* action;
        const char* call;
    } mismatched[] = {
        {"TriggerLogin", "TestMessage"}, {"TriggerLogin", "AuthorizationSwitch"},
        {"TestMessage", "TriggerLogin"}, {"TestMessage", "AuthorizationSwitch"},
        {"AuthorizationSwitch", "TestMessage"},
    };
    for (const auto& c : mismatched) {
        const std::string answer = Served(WithLength(SoapHead(c.action), CheckInBody(4730, c.call)));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.action << " / " << c.call << "\n" << answer;
        EXPECT_NE(answer.find("<faultcode>1003</faultcode>"), std::string::npos)
            << c.action << " / " << c.call << "\n" << answer;
        EXPECT_EQ(answer.find("<TriggerLogin"), std::string::npos) << c.action << " / " << c.call << "\n" << answer;
    }

    // The calls that match are served as before: the test answer, the log-in, the check-in.
    const std::string test = Served(WithLength(SoapHead("TestMessage"), "<TestMessage/>"));
    EXPECT_NE(test.find(kEmptyEnvelope), std::string::npos) << test;
    const int logins = pms_.Count("GWYLogin");
    const std::string login = Served(WithLength(SoapHead("TriggerLogin"), CheckInBody(4731, "TriggerLogin")));
    EXPECT_NE(login.find("<TriggerLogin"), std::string::npos) << login;
    EXPECT_TRUE(WaitFor([&] { return pms_.Count("GWYLogin") > logins; })) << Log();
    const std::string checkIn = Served(WithLength(SoapHead("AuthorizationSwitch"), CheckInBody(4732)));
    EXPECT_NE(checkIn.find(kEmptyEnvelope), std::string::npos) << checkIn;
    EXPECT_TRUE(WaitFor([&] { return PmsAsked(4732); })) << Log();
    EXPECT_FALSE(PmsAsked(4730));
    EXPECT_EQ(LogCount("resno: 4730"), 0u) << Log();
}

} // namespace strict_head
