// The built program's web server while a page's console statement holds the database: an
// upload of each kind is answered busy (503, Retry-After) or stored, and a new client is
// answered meanwhile; the upload's head never holds the thread that serves the sockets.
// Once the statement has ended, the same uploads are stored. The import of uploaded scripts
// that a page asks for meanwhile is answered busy, and other pages are served beside it.
#include <filesystem>
#include <functional>
#include <string>

#include "rezezez/src/project/main/page_message.h"
#include "rezezez/src/project/main/web_program_fixture.h"

namespace {

using guitest::ConsoleLine;

const std::string kEndless =
    "select count(*) from (with recursive c(x) as (select 1 union all select x+1 from c) select x from c)";
// Logged once the page's statement has run a while: it holds the database from then on.
constexpr char kHoldsLine[] = "holds the database: its statement has run for";
constexpr char kInterruptedLine[] = "query interrupted";
constexpr int kConsoleEvent = 16;
constexpr char kUploadRoute[] = "/gwy/api/v1/upload/";
constexpr uint32_t kImportCommand = 11126;
constexpr int kBusyEvent = page_message::kBusyEvent;
constexpr int kDeviceListEvent = 12;
// A small script.
const std::string kScript = "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime,Description) VALUES(9,0,0,'x');\r\n";

class WebUploadBusyProgramTest : public web_program::TWebProgramTest {
protected:
    // The head and body of an upload of one file named name.
    static std::string UploadRequest(const std::string& session, const std::string& name)
    {
        const std::string body = "--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                                 "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + kScript +
                                 "\r\n--B0undary--\r\n";
        return Head("POST", kUploadRoute,
                    {"x-gwy-session: " + session, "Content-Type: multipart/form-data; boundary=B0undary",
                     "Content-Length: " + std::to_string(body.size())}) +
               body;
    }
    // Sends the page's console the line until done holds for a frame the page got (null while
    // none came). A page message may be dropped or answered busy (see page_message), and a line
    // that finds the interface or the database busy is answered so: the line is sent again
    // then, as an operator would.
    bool SendConsoleUntil(guitest::TWsPage& console, const std::string& line,
                          const std::function<bool(const Json::Value&)>& done) const
    {
        return page_message::SendUntilTaken(console, ConsoleLine(line), LogCounter(), done, [](const Json::Value& frame) {
            return frame["event"].asInt() == kConsoleEvent;
        });
    }
    // The page's console runs the endless statement; back once it holds the database.
    void HoldDatabase(guitest::TWsPage& console)
    {
        ASSERT_TRUE(SendConsoleUntil(console, "cd sql", [](const Json::Value& frame) {
            return frame["event"].asInt() == kConsoleEvent &&
                   frame["buffer"].asString().find("/sql/") != std::string::npos;
        })) << Log();
        const size_t before = LogCount(kHoldsLine);
        ASSERT_TRUE(SendConsoleUntil(console, kEndless, [&](const Json::Value&) {
            return LogCount(kHoldsLine) > before;
        })) << Log();
    }
    bool Stored(const std::string& name) const
    {
        for (const auto& entry : std::filesystem::directory_iterator(Data() + "/download"))
            if (entry.path().filename().string().ends_with(name))
                return true;
        return false;
    }
};

TEST_F(WebUploadBusyProgramTest, AnUploadWhileAStatementHoldsTheDatabaseHoldsNoOtherClient)
{
    // The statement runs until its page goes, far beyond any wait of the test.
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','86400');");
    const std::string session = HeldSession();
    auto console = std::make_unique<guitest::TWsPage>(*this, web_program::kAdmin, web_program::kAdminPassword,
                                                      "console");
    ASSERT_EQ(console->Status, 101);
    ASSERT_NO_FATAL_FAILURE(HoldDatabase(*console));

    for (const std::string name : {"held.import", "held.export", "held.zip"}) {
        const webtest::TPeer upload = webtest::TPeer::ConnectTo(Port());
        ASSERT_TRUE(upload.Send(UploadRequest(session, name)));
        // A new client is answered while the statement runs on.
        const guitest::TAnswer alive = Request("GET", "/gwy/alive");
        ASSERT_EQ(alive.Status, 200) << name << "\n" << alive.Head << Log();
        const guitest::TAnswer answer = Parse(webtest::ReadAnswer(upload));
        ASSERT_TRUE(answer.Status == 503 || answer.Status == 200) << name << "\n" << answer.Head;
        if (answer.Status == 503) {
            EXPECT_FALSE(answer.Header("Retry-After").empty()) << name << "\n" << answer.Head;
        }
        // And after it: the upload held nothing.
        EXPECT_EQ(Request("GET", "/gwy/alive").Status, 200) << name;
        EXPECT_EQ(LogCount(kInterruptedLine), 0u) << name << "\n" << Log();
    }

    // The statement ends with its page; the uploads are stored then.
    console.reset();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kInterruptedLine) > 0; })) << Log();
    for (const std::string name : {"held.import", "held.export", "held.zip"}) {
        guitest::TAnswer answer;
        ASSERT_TRUE(WaitFor([&] {
            const webtest::TPeer upload = webtest::TPeer::ConnectTo(Port());
            upload.Send(UploadRequest(session, name));
            answer = Parse(webtest::ReadAnswer(upload));
            return answer.Status != 503;
        })) << name;
        EXPECT_EQ(answer.Status, 200) << name << "\n" << answer.Head;
    }
    // An export is stored as a script to import.
    EXPECT_TRUE(Stored(".held.import"));
    EXPECT_TRUE(Stored("held.zip"));
}

TEST_F(WebUploadBusyProgramTest, AnImportAskedWhileAStatementHoldsTheDatabaseIsAnsweredBusyAndHoldsNoOtherPage)
{
    StartWeb("INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','StatementTimeLimit','86400');");
    std::filesystem::create_directories(Data() + "/download");
    HeldSession();
    auto console = std::make_unique<guitest::TWsPage>(*this, web_program::kAdmin, web_program::kAdminPassword,
                                                      "console");
    ASSERT_EQ(console->Status, 101);
    guitest::TWsPage other(*this, web_program::kAdmin, web_program::kAdminPassword, "other");
    ASSERT_EQ(other.Status, 101);
    ASSERT_NO_FATAL_FAILURE(HoldDatabase(*console));

    page_->Send(kImportCommand);
    // Another page is served while the import is asked for, and the page that asked is told
    // the interface is busy, while the statement runs on.
    // (The import is answered busy before it waits for the GUI's lock: a drop is the other
    // page's, and its question is asked again.)
    ASSERT_EQ(page_message::AskUntilAnswered(other, page_message::Event(kDeviceListEvent), kDeviceListEvent, LogCounter())
                  ["event"].asInt(), kDeviceListEvent) << Log();
    const Json::Value answer = page_->ReadEvent(kBusyEvent);
    EXPECT_EQ(answer["event"].asInt(), kBusyEvent) << answer << Log();
    EXPECT_EQ(LogCount(kInterruptedLine), 0u) << Log();
    console.reset();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kInterruptedLine) > 0; })) << Log();
}

} // namespace
