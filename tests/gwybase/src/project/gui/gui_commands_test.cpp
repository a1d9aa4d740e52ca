/*
 * Drives the GUI command channel end to end: a page opened over the websocket sends messages
 * tagged with event 16 and reads the reply, while a fake instance stands in for the host and
 * records what each command asked of it. The snapshot test holds the archive task inside
 * GetCpuLoad behind a gate. This lets it send a second request while the first is still running,
 * then release the gate and inspect the resulting zip with unzip and sqlite3. The second test runs
 * a table of command messages, then clears the instance's flags to see how each command answers
 * without its objects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "generic/task/scheduler.h"
#include "gui_channel_support.h"
#include "gui_data_support.h"

namespace {

using guitest::TGUIFixture;
using guitest::TWsPage;

// Creates any missing parent folders first, so nested paths such as logs/postings/p1.txt can be
// written into a fresh test folder; the stream is closed at the end of the statement.
void Write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An instance with a scheduler, a CPU probe and the objects the commands use.
class TCommandInstance : public guitest::TFakeInstance {
public:
    using TFakeInstance::TFakeInstance;

    // The snapshot task asks for the load first: it waits there while the test holds LoadProbe.
    int32_t GetCpuLoad() override
    {
        LoadProbe.Pass();
        return CpuLoad;
    }
    xstring GetStationNumber() override { return Station; }
    TScheduler* GetScheduler() override { return Scheduler.get(); }
    // The && short-circuits, so the counter only grows while Dispatcher is set; with Dispatcher
    // false nothing is counted and false is returned.
    bool SendAuthorizationSwitches() override { return Dispatcher && ++Switches; }
    bool GetProductGroupMapping(uint32_t group, uint32_t tax, uint32_t outlet, uint32_t shift, int64_t& taa) override
    {
        // Packs the four ids into one decimal number so a test can read back which were passed:
        // group 1, tax 4, outlet 2, shift 3 gives 1000 + 400 + 20 + 3 = 1423.
        taa = group * 1000 + tax * 100 + outlet * 10 + shift;
        return Posting;
    }
    bool GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet, int64_t& pms) override
    {
        // Same packing for payments: payment 5, sub-payment 1, outlet 2 gives 500 + 10 + 2 = 512.
        pms = payment * 100 + subPayment * 10 + outlet;
        return Posting;
    }
    bool HasCallCalculation() override { return Calls; }
    bool CalculateCall(uint32_t line, const std::string& number, int64_t start, uint32_t duration,
                       TCallCharge& charge) override
    {
        LastCall = std::to_string(line) + " " + number + " " + std::to_string(start) + " " + std::to_string(duration);
        charge = {"0.00", "day", "local"};
        return Calls;
    }
    // Writes a small file at the requested path so the export test can see that it exists.
    void ExportCallCharges(const std::string& file) override { std::ofstream(file) << "DELETE FROM x;"; }

    // Atomic because the snapshot task reads it on another thread while the test thread changes
    // it.
    std::atomic<int32_t> CpuLoad{5};
    sockettest::TGate LoadProbe;
    std::string Station;
    std::unique_ptr<TScheduler> Scheduler = std::make_unique<TScheduler>(nullptr);
    bool Dispatcher = false;
    int Switches = 0;
    bool Posting = true;
    bool Calls = true;
    std::string LastCall;
};

class TCommandFixture : public TGUIFixture {
public:
    // Builds its own GUI on Commands rather than on the base instance; Commands is a member, so it
    // is fully constructed before this body runs.
    TCommandFixture() : TGUIFixture(false)
    {
        Gui = std::make_unique<TGUI>(&Commands);
        EXPECT_TRUE(Gui->Initialize());
    }
    ~TCommandFixture()
    {
        // Opens the gate first so a snapshot task still blocked in GetCpuLoad can return, then
        // destroys the scheduler before the GUI is shut down.
        Commands.LoadProbe.Open();
        Commands.Scheduler.reset();
        Gui->Shutdown();
        Gui.reset();
    }
    // Takes the folder, configuration and master database of the base fixture, which already exist
    // because the base is constructed first.
    TCommandInstance Commands{Folder.Path(), &Config, &Master};
};

Json::Value Command(TWsPage& page, Json::Value message)
{
    // Every command travels as event 16, and the reply is read back as event 16 on the same page.
    message["event"] = 16;
    page.Send(message);
    return page.ReadEvent(16);
}

std::string Shell(const std::string& command) { return guitest::Shell(command); }

TEST(TGUICommandsTest, SnapshotArchiveHoldsTheLogsBackupsAndDatabaseAndPassesUnzip)
{
    TCommandFixture fixture;
    const std::string logs = fixture.Folder.File("logs/");
    Write(logs + "2026-12-01/data.zip", "backup");
    Write(logs + "log.zip", "archived logs");
    Write(logs + "postings/p1.txt", "posting");
    Write(logs + "other.log", "not taken");
    Write(logs + "main.log", "the current log\n");
    fixture.Commands.Station = "7";
    TWsPage page(fixture, "admin", TGUIFixture::AdminPassword, "tab-snap");
    ASSERT_EQ(page.Status, 101);

    Json::Value snapshot(Json::objectValue);
    snapshot["cmd"] = 2001;
    // With the gate closed the snapshot task stops inside GetCpuLoad, so the first request is
    // accepted but cannot finish yet.
    fixture.Commands.LoadProbe.Close();
    EXPECT_TRUE(Command(page, snapshot)["success"].asBool());
    // A second one while the first is running is refused.
    ASSERT_TRUE(fixture.Commands.LoadProbe.WaitForWaiter());
    const Json::Value busy = Command(page, snapshot);
    EXPECT_FALSE(busy["success"].asBool());
    EXPECT_EQ(busy["note"].asString(), "Interface busy.");
    // Releasing the gate lets the archive be built; its result arrives later as a separate event
    // 2001.
    fixture.Commands.LoadProbe.Open();

    const Json::Value done = page.ReadEvent(2001, 10000);
    ASSERT_TRUE(done["success"].asBool()) << done;
    EXPECT_EQ(done["s"].asString(), page.Session);
    EXPECT_EQ(done["name"].asString(), "analyse.Rezezez.7.zip");
    EXPECT_TRUE(done["dl"].asBool());
    const std::string archive = done["file"].asString();
    EXPECT_EQ(archive, fixture.Folder.File("cache/analyse.zip"));
    // The size is sent as a decimal string and must equal the size of the file on disk.
    EXPECT_EQ(done["st_size"].asString(), std::to_string(std::filesystem::file_size(archive)));
    EXPECT_NE(Shell("unzip -t '" + archive + "'").find("No errors detected"), std::string::npos);
    const std::string listing = Shell("unzip -Z1 '" + archive + "'");
    // Each name is searched with a trailing newline because unzip -Z1 prints one member per line,
    // so a longer name that merely starts with the member cannot match.
    for (const char* member : {"2026-12-01/data.zip", "log.zip", "postings/p1.txt", "data.gwy", "Rezezez.log"})
        EXPECT_NE(listing.find(std::string(member) + "\n"), std::string::npos) << member << "\n" << listing;
    EXPECT_EQ(listing.find("other.log"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("cache/data.db")));
    // The database copy opens and holds the configuration table.
    Shell("cd '" + fixture.Folder.File("cache") + "' && unzip -o -q analyse.zip data.gwy");
    EXPECT_NE(Shell("sqlite3 '" + fixture.Folder.File("cache/data.gwy") + "' .tables").find("Interface.Config"),
              std::string::npos);

    // A busy machine gets no archive.
    fixture.Commands.CpuLoad = 80;
    // Calls the archive callback directly with the numeric session; the gate is open now, so
    // GetCpuLoad returns 80 at once.
    fixture.Gui->cbArchive(std::stoull(page.Session));
    const Json::Value refused = page.ReadEvent(2001);
    EXPECT_FALSE(refused["success"].asBool());
    EXPECT_EQ(refused["note"].asString(), "System is too busy.");
}

TEST(TGUICommandsTest, CommandsCheckTheirMembersAndTheInstanceObjects)
{
    TCommandFixture fixture;
    TWsPage page(fixture, "admin", TGUIFixture::AdminPassword, "tab-cmd");
    ASSERT_EQ(page.Status, 101);
    const auto run = [&](const std::string& json) {
        Json::Value message;
        EXPECT_TRUE(Json::Reader().parse(json, message)) << json;
        return Command(page, message);
    };
    struct TCase {
        const char* Json;
        const char* Note; // "" for success
        const char* Data;
    };
    // A cmd given as text, below or above the range, or negative is an invalid resource; product
    // group fields take precedence over payment fields, as the 1423 case with pm and sp shows; a
    // negative payment, a numeric date or only an outlet is refused.
    const TCase cases[] = {
        {R"({})", "Invalid resource.", ""},
        {R"({"cmd":"2000"})", "Invalid resource.", ""},
        {R"({"cmd":1999})", "Invalid resource.", ""},
        {R"({"cmd":2004})", "Invalid resource.", ""},
        {R"({"cmd":-2000})", "Invalid resource.", ""},
        {R"({"cmd":2000})", "Not supported.", ""},
        {R"({"cmd":2002,"pg":1,"ol":2,"sf":3,"tx":4})", "", "1423"},
        {R"({"cmd":2002,"pg":1,"ol":2,"sf":3,"tx":4,"pm":9,"sp":9})", "", "1423"},
        {R"({"cmd":2002,"pm":5,"ol":2,"sp":1})", "", "512"},
        {R"({"cmd":2002,"pm":-5,"ol":2,"sp":1})", "Invalid resource.", ""},
        {R"({"cmd":2002,"dn":12345,"dr":"60","dt":"2026-12-12 10:30"})", "", "0.00"},
        {R"({"cmd":2002,"dn":"0049","dr":60,"dt":20261212})", "Invalid resource.", ""},
        {R"({"cmd":2002,"ol":2})", "Invalid resource.", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Json);
        const Json::Value answer = run(c.Json);
        // A case must succeed exactly when its note is empty.
        EXPECT_EQ(answer["success"].asBool(), *c.Note == '\0') << answer;
        EXPECT_EQ(answer["note"].asString(), c.Note);
        if (*c.Data) {
            EXPECT_EQ(answer["data"].isString() ? answer["data"].asString() : answer["data"].asString(), c.Data);
        }
    }
    EXPECT_EQ(fixture.Commands.LastCall.substr(0, 8), "0 12345 ");
    // The answer echoes the request's dt as time.
    EXPECT_EQ(run(R"({"cmd":2002,"dn":1,"dr":1,"dt":"2026-12-12 10:30"})")["time"].asString(), "2026-12-12 10:30");
    EXPECT_EQ(run(R"({"cmd":2000})")["hint"].asString(), "Interface not activated");
    // With Dispatcher set, command 2000 succeeds and SendAuthorizationSwitches runs once.
    fixture.Commands.Dispatcher = true;
    EXPECT_TRUE(run(R"({"cmd":2000})")["success"].asBool());
    EXPECT_EQ(fixture.Commands.Switches, 1);

    const Json::Value exported = run(R"({"cmd":2003})");
    EXPECT_TRUE(exported["success"].asBool());
    EXPECT_EQ(exported["name"].asString(), "cc.export");
    EXPECT_EQ(exported["file"].asString(), fixture.Folder.File("cache/cc.import"));
    EXPECT_TRUE(std::filesystem::exists(fixture.Folder.File("cache/cc.import")));

    // Without the objects.
    fixture.Commands.Posting = false;
    fixture.Commands.Calls = false;
    // With Posting false the product group mapping answers Invalid resource, while the payment
    // mapping answers Not supported.
    EXPECT_EQ(run(R"({"cmd":2002,"pg":1,"ol":2,"sf":3,"tx":4})")["note"].asString(), "Invalid resource.");
    EXPECT_EQ(run(R"({"cmd":2002,"pm":5,"ol":2,"sp":1})")["note"].asString(), "Not supported.");
    const Json::Value noCalls = run(R"({"cmd":2002,"dn":"1","dr":1,"dt":"2026-12-12 10:30"})");
    EXPECT_EQ(noCalls["note"].asString(), "Not supported.");
    EXPECT_EQ(noCalls["hint"].asString(), "Callcalculation not activated");
    EXPECT_EQ(run(R"({"cmd":2003})")["note"].asString(), "Not supported.");
}

} // namespace
