#pragma once
// The fixture of the web program tests: the built program with an all-roles account, its web
// server on a free port, a page whose WebSocket holds a session, and raw HTTP exchanges.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gwybase/src/project/gui/gui_channel_support.h"
#include "rezezez/src/project/automate/road_fixture.h"

namespace web_program {

constexpr char kAdmin[] = "admin";
constexpr char kAdminPassword[] = "Adm1n-Bounds";
constexpr char kDataRoute[] = "/gwy/api/v1/db/mappings/device/";
constexpr uint64_t kMiB = uint64_t(1) << 20;

class TWebProgramTest : public road_test::RoadFixture, public guitest::TWebClient {
protected:
    int Port() const override { return port_; }

    // The program with an all-roles account, its web server on a free port and the extra
    // statements run on its data, started and listening.
    // With errorFile named, the program's standard error goes there.
    // environment is added to the program's (with errorFile named or not).
    void StartWeb(const std::string& statements = "", const std::string& errorFile = "",
                  const std::vector<std::string>& environment = {})
    {
        std::ofstream(Data() + "/accounts.txt")
            << kAdmin << ";" << guitest::StoredHash(kAdmin, kAdminPassword) << ";Administrator;0xFFFF;4\n";
        Prepare();
        // A request has the longest time-out there is (the default leaves 0.3 s at the time
        // scale, which a slow build can miss); statements may set another.
        Sql("DELETE FROM 'Interface.Config' WHERE Section='WebAccess' AND Key IN ('Port','BodyLimit','RequestTimeout');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','Port','0');"
            "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('WebAccess','RequestTimeout','86400');" +
            statements);
        if (errorFile.empty() && environment.empty() && programPath_ == GWY_PROGRAM_PATH) {
            Start();
        } else {
            std::vector<std::string> variables{road_test::kTimeScale};
            variables.insert(variables.end(), environment.begin(), environment.end());
            startLines_ = LogCount(kStartLine);
            NoteLaunch();
            program_ = std::make_unique<TProgramProcess>(std::vector<std::string>{"-c", "--f", Data()}, Work(),
                                                         folder_.File("out"), variables, programPath_, errorFile);
            ASSERT_TRUE(program_->Started());
        }
        ASSERT_TRUE(WaitWebPort(port_)) << Log();
    }

    // The session of a page whose WebSocket stays open: a session without one goes stale
    // after 1.2 s unused at the time scale, which slow steps of a slow build can pass.
    std::string HeldSession()
    {
        page_ = std::make_unique<guitest::TWsPage>(*this, kAdmin, kAdminPassword, "held");
        EXPECT_EQ(page_->Status, 101);
        return page_->Session;
    }

    // The rows the data route reads. A busy answer (503: the database is held a moment) is
    // asked again, as a page would; any other answer but 200 fails the test.
    Json::Value Rows(const std::vector<std::string>& headers) const
    {
        const guitest::TAnswer answer = RequestWhileBusy("GET", kDataRoute, headers);
        EXPECT_EQ(answer.Status, 200) << answer.Head << answer.Body;
        return answer.Json()["data"];
    }

    // One request on a connection that stays open, and its answer.
    static guitest::TAnswer Ask(const webtest::TPeer& peer, const std::string& method, const std::string& target,
                                std::vector<std::string> headers, const std::string& body = "")
    {
        if (!body.empty())
            headers.push_back("Content-Length: " + std::to_string(body.size()));
        EXPECT_TRUE(peer.Send(Head(method, target, headers) + body));
        return Parse(webtest::ReadAnswer(peer));
    }

    static std::string Head(const std::string& method, const std::string& target,
                            const std::vector<std::string>& headers)
    {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const std::string& header : headers)
            head += header + "\r\n";
        return head + "\r\n";
    }

    // Sends the head, then up to bodyBytes of body in pieces until an answer is there or a
    // send fails; the answer.
    static guitest::TAnswer Offer(const webtest::TPeer& peer, const std::string& head, uint64_t bodyBytes)
    {
        EXPECT_TRUE(peer.Send(head));
        const std::string piece(kMiB, 'x');
        for (uint64_t sent = 0; sent < bodyBytes && !peer.WaitReadable(0); sent += piece.size())
            if (!peer.Send(piece.substr(0, size_t(std::min<uint64_t>(piece.size(), bodyBytes - sent)))))
                break;
        return Parse(webtest::ReadAnswer(peer));
    }

    // An answer's head alone, up to its empty line: that of a HEAD, whose body never comes.
    static guitest::TAnswer ReadHead(const webtest::TPeer& peer) { return Parse(webtest::ReadHead(peer)); }

    // Sends a request that no page answers (404) behind what the connection sent before; the
    // next answer that comes, "" when the program closed the connection first. An answer owed
    // to nothing sent before comes ahead of the 404.
    static std::string AnswerAfterMarker(const webtest::TPeer& peer)
    {
        peer.Send(Head("GET", "/gwy/no-such-page", {}));
        return webtest::ReadAnswer(peer);
    }

    static guitest::TAnswer Parse(const std::string& text)
    {
        guitest::TAnswer answer;
        const size_t end = text.find("\r\n\r\n");
        answer.Head = text.substr(0, end);
        answer.Body = end == std::string::npos ? std::string() : text.substr(end + 4);
        answer.Status = text.size() > 12 ? std::atoi(text.c_str() + 9) : 0;
        return answer;
    }

    int port_ = 0;
    std::unique_ptr<guitest::TWsPage> page_;
    // The program StartWeb runs (a test may link it into a folder of its own).
    std::string programPath_ = GWY_PROGRAM_PATH;
};

} // namespace web_program
