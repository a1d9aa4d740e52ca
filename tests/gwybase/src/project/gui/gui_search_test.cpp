/*
 * Drives the GUI's log search from end to end. Each test builds files under the fixture's folder,
 * asks for a search through the proxy endpoint on a raw connection, and checks the JSON it gets
 * back. A search answers twice on one connection: first an interim status, then, only after a 100,
 * the final JSON body. TSearchFixture::Search retries on 503, and SearchAnswer reads the second
 * answer. Hits asks for the hit text of one file through an ordinary request. The archives are
 * built by running python3, and progress events are read from a second page of the admin on its
 * own tab.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_channel_support.h"
#include "gui_test_support.h"
#include "platform/time_scale.h"
#include "project/gui/gui/gui_logsearch.h"

namespace {

using guitest::TGUIFixture;
using guitest::TWsPage;

// Eleven characters long; the archive offsets in the first test are worked out from that length.
constexpr const char* Needle = "needle-4711";

void Write(const std::string& path, const std::string& text)
{
    // ofstream does not create folders, so the missing parents are made first; binary mode writes
    // the text byte for byte.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The log entry the search looks for in archives: the program's name with ".log".
std::string LogEntry()
{
    // Reads the running executable's name through Linux's /proc and drops everything from the
    // first dot on, so gui_test.bin gives gui_test.log.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    return program.substr(0, program.find('.')) + ".log";
}

// Runs python3 with the script; true on success.
bool Python(const std::string& script)
{
    // The script's name carries the process id, so test processes running side by side do not
    // share one file; it is removed whatever the outcome.
    const std::string file = std::filesystem::temp_directory_path() / ("gwy_py_" + std::to_string(::getpid()) + ".py");
    std::ofstream(file) << script;
    // Output is discarded, and only an exit status of 0 from system counts as success, so a
    // missing python3 fails the calling ASSERT.
    const int result = std::system(("python3 '" + file + "' >/dev/null").c_str());
    std::filesystem::remove(file);
    return result == 0;
}

// Holds the admin session that every search uses by default, with helpers for the two-part search
// answer and for the hits endpoint.
class TSearchFixture : public TGUIFixture {
public:
    TSearchFixture()
    {
        // An empty id means the log-in failed; EXPECT only records that, so the test goes on and
        // fails on its requests instead.
        Admin = Login("admin", AdminPassword, "tab-search");
        EXPECT_FALSE(Admin.empty());
        // Used once, as a page does: a session never used lapses after the idle limit, which
        // the tests' time scale shortens.
        Request("GET", "/gwy/api/v1/gwy.json", {"x-gwy-session: " + Admin});
    }
    // A search: the interim answer's status and the final JSON answer.
    Json::Value Search(const std::string& query, int* interim = nullptr, const std::string& session = "")
    {
        // A busy GUI answers 503 (Retry-After); ask again as a page does.
        for (int attempt = 0;; ++attempt) {
            // Each attempt opens a new connection. The session header is the fixture's admin
            // unless a test passes its page's session, as the progress test does so that its page
            // gets the events.
            webtest::TPeer peer = webtest::TPeer::ConnectTo(Port());
            EXPECT_TRUE(peer.Send("GET /gwy/api/v1/proxy/search/?" + query + " HTTP/1.1\r\nx-gwy-session: " +
                                  (session.empty() ? Admin : session) + "\r\n\r\n"));
            const std::string first = webtest::ReadAnswer(peer);
            // The status code starts at byte 9, after "HTTP/1.1 "; an answer of 12 bytes or fewer
            // counts as status 0.
            const int status = first.size() > 12 ? std::atoi(first.c_str() + 9) : 0;
            // After 20 retries a 503 is passed on, so SearchAnswer sets interim to 503 and returns
            // a null value.
            if (status == 503 && attempt < 20)
                continue;
            return SearchAnswer(peer, status, interim);
        }
    }
    // Reports the interim status and, only for 100, reads the final answer from the same
    // connection and parses the body after the blank line; any other status yields a null value,
    // which the checks read as false, empty or 0.
    static Json::Value SearchAnswer(const webtest::TPeer& peer, int status, int* interim)
    {
        if (interim)
            *interim = status;
        if (status != 100)
            return Json::Value();
        const std::string text = webtest::ReadAnswer(peer);
        Json::Value value;
        Json::Reader().parse(text.substr(text.find("\r\n\r\n") + 4), value);
        return value;
    }
    // An ordinary request with the admin session, answering the matching lines of the file named
    // in the query.
    Json::Value Hits(const std::string& query)
    {
        return Request("GET", "/gwy/api/v1/proxy/search/hits/?" + query, {"x-gwy-session: " + Admin}).Json();
    }

    std::string Admin;
};

// Finds the entry whose file path ends with name, so the absolute folder prefix need not be known;
// the result points into answer, which must outlive it, and nullptr means no entry matched.
const Json::Value* FileOf(const Json::Value& answer, const std::string& name)
{
    for (const Json::Value& file : answer["files"])
        if (file["file"].asString().size() >= name.size() &&
            file["file"].asString().compare(file["file"].asString().size() - name.size(), name.size(), name) == 0)
            return &file;
    return nullptr;
}

TEST(TGUISearchTest, FindsLinesInLogsAndOffsetsInsideZippedArchivesWithProgress)
{
    TSearchFixture fixture;
    // A second page of the admin on another tab; 101 is the switching-protocols answer that opens
    // its socket, and its session is passed to the search so the progress events reach it.
    TWsPage page(fixture, "admin", TGUIFixture::AdminPassword, "tab-progress");
    ASSERT_EQ(page.Status, 101);
    Write(fixture.Folder.File("logs/main.log"), std::string("first\nthe ") + Needle + " here\nthird\n" + Needle);
    Write(fixture.Folder.File("logs/notes.dat"), Needle);
    // The archive's log: a match at offset 0, one across the first block boundary, and a
    // second archive member of another name that is not searched.
    std::string entry = std::string(Needle) + std::string(65536 - 5 - 11, 'x');
    // With the 11-character needle, the first copy plus 65520 x's makes 65531 bytes, so the second
    // copy spans bytes 65531 to 65541 and crosses the 65536 mark.
    const size_t across = entry.size();
    entry += std::string(Needle) + "\n" + std::string(1000, 'y') + "\n";
    Write(fixture.Folder.File("entry.txt"), entry);
    std::filesystem::create_directories(fixture.Folder.File("logs/2026"));
    // Only the member named by LogEntry is searched; other.log holds the needle too but must add
    // no matches to the archive.
    ASSERT_TRUE(Python("import zipfile\n"
                       "with zipfile.ZipFile('" + fixture.Folder.File("logs/2026/log.zip") + "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    z.write('" + fixture.Folder.File("entry.txt") + "', '" + LogEntry() + "')\n"
                       "    z.writestr('other.log', '" + Needle + "')\n"));

    int interim = 0;
    const Json::Value answer = fixture.Search("f=logs&p=" + std::string(Needle), &interim, page.Session);
    EXPECT_EQ(interim, 100);
    EXPECT_TRUE(answer["success"].asBool()) << answer;
    EXPECT_EQ(answer["pattern"].asString(), Needle);
    const Json::Value* log = FileOf(answer, "/logs/main.log");
    ASSERT_NE(log, nullptr) << answer;
    EXPECT_TRUE((*log)["lineOffset"].asBool());
    // The matches of a plain log are line numbers counted from 1, marked by lineOffset.
    ASSERT_EQ((*log)["match"].size(), 2u) << *log;
    EXPECT_EQ((*log)["match"][0].asInt(), 2);
    EXPECT_EQ((*log)["match"][1].asInt(), 4); // the last line has no line end
    const Json::Value* zip = FileOf(answer, "/logs/2026/log.zip");
    ASSERT_NE(zip, nullptr) << answer;
    EXPECT_TRUE((*zip)["processed"].asBool());
    // The matches of an archive are byte offsets into the uncompressed member, and uc_size is that
    // member's size.
    EXPECT_TRUE((*zip)["byteOffset"].asBool());
    EXPECT_EQ((*zip)["uc_size"].asUInt64(), entry.size());
    ASSERT_EQ((*zip)["match"].size(), 2u) << *zip;
    EXPECT_EQ((*zip)["match"][0].asUInt64(), 0u);
    EXPECT_EQ((*zip)["match"][1].asUInt64(), across);
    const Json::Value* other = FileOf(answer, "/logs/notes.dat");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE((*other)["processed"].asBool());
    const uint64_t logSize = std::filesystem::file_size(fixture.Folder.File("logs/main.log"));
    // The total, compared as a string, counts main.log and the uncompressed size of the searched
    // member only, not notes.dat or other.log.
    EXPECT_EQ(answer["totalSize"].asString(), std::to_string(logSize + entry.size()));

    // The page heard of the progress, the last event after every entry.
    Json::Value progress;
    // Events are read until one reports every listed file as searched, or until none arrives
    // within the wait given to ReadEvent; earlier events may carry smaller counts.
    do
        progress = page.ReadEvent(2010);
    while (!progress.isNull() && progress["searched"].asUInt() < answer["files"].size());
    ASSERT_FALSE(progress.isNull());
    EXPECT_EQ(progress["searched"].asUInt(), answer["files"].size());
    EXPECT_EQ(progress["totalSize"].asString(), answer["totalSize"].asString());

    // The hits of the archive and of the log, with their text.
    const Json::Value zipHits = fixture.Hits("f=logs/2026/log.zip&p=" + std::string(Needle));
    EXPECT_TRUE(zipHits["success"].asBool()) << zipHits;
    ASSERT_EQ(zipHits["files"][0]["data"].size(), 1u) << zipHits;
    EXPECT_EQ(zipHits["files"][0]["data"][0]["line"].asInt(), 1);
    const Json::Value logHits = fixture.Hits("f=logs/main.log&p=the");
    ASSERT_EQ(logHits["files"][0]["data"].size(), 1u) << logHits;
    EXPECT_EQ(logHits["files"][0]["data"][0]["data"].asString(), std::string("the ") + Needle + " here");
    // A file without a hit still answers success, with one null entry in files.
    const Json::Value none = fixture.Hits("f=logs/main.log&p=absent");
    EXPECT_TRUE(none["success"].asBool());
    ASSERT_EQ(none["files"].size(), 1u);
    EXPECT_TRUE(none["files"][0].isNull());
}

TEST(TGUISearchTest, FoldersOutsideAreRefusedAndMissingOnesAnswer102)
{
    TSearchFixture fixture;
    int interim = 0;
    // Absolute, parent and climbing-back paths are each refused: the search with an interim 403
    // and no body, the hits endpoint with event 102.
    for (const char* folder : {"/etc", "..", "logs/../.."}) {
        fixture.Search(std::string("f=") + folder + "&p=root", &interim);
        EXPECT_EQ(interim, 403) << folder;
        EXPECT_EQ(fixture.Hits(std::string("f=") + folder + "/passwd&p=root")["event"].asInt(), 102) << folder;
    }
    std::filesystem::create_directories(fixture.Folder.File("logs"));
    Write(fixture.Folder.File("secret/s.log"), "x\n");
    // A symlink inside logs that points outside must not be followed, so s.log stays out of the
    // result.
    std::filesystem::create_symlink(fixture.Folder.File("secret"), fixture.Folder.File("logs/link"));
    const Json::Value linked = fixture.Search("f=logs&p=x");
    EXPECT_TRUE(linked["success"].asBool()) << linked;
    EXPECT_EQ(FileOf(linked, "s.log"), nullptr) << linked;
    // A missing folder inside logs is accepted with an interim 100 and then answered with event
    // 102 in the final JSON.
    const Json::Value missing = fixture.Search("f=logs/none&p=x", &interim);
    EXPECT_EQ(interim, 100);
    EXPECT_EQ(missing["event"].asInt(), 102) << missing;
    // Two searches one after the other are each answered on their own connection.
    Write(fixture.Folder.File("logs/a.log"), "x\n");
    EXPECT_TRUE(fixture.Search("f=logs&p=x")["success"].asBool());
    EXPECT_TRUE(fixture.Search("f=logs&p=x")["success"].asBool());
}

TEST(TGUISearchTest, TheTimeBudgetEndsALongSearch)
{
    TSearchFixture fixture;
    std::string big;
    // 400000 lines of 35 bytes make 14,000,000 bytes per file with no match, far more than the
    // shrunken budget allows.
    for (int i = 0; i < 400000; ++i)
        big += "a line of the log without the word\n";
    Write(fixture.Folder.File("logs/a.log"), big);
    Write(fixture.Folder.File("logs/b.log"), big);
    // The budget becomes 1 ms. The search is asked of the GUI itself, as its background task
    // does: the web server's own time limits would shrink as much and cut the request short.
    platform::SetTimeScale(1.0 / 180000);
    // Called on the GUI object itself, with no web server in the path.
    const Json::Value answer = fixture.Gui->SearchLogFiles("f=logs&p=needle", 0, nullptr);
    // Reset right after the call, so the checks and the fixture's teardown run at the normal
    // scale.
    platform::SetTimeScale(0);
    // Running out of time answers event 107 and drops the files list altogether rather than
    // returning part of it.
    EXPECT_EQ(answer["event"].asInt(), 107) << answer;
    EXPECT_FALSE(answer.isMember("files"));
}

TEST(TGUISearchTest, GzipLogsAreUnpackedIntoTheCacheAndNeverOutsideIt)
{
    TSearchFixture fixture;
    Write(fixture.Folder.File("src/gwy.log"), std::string("one\n") + Needle + "\n");
    Write(fixture.Folder.File("src/evil.log"), "evil");
    std::filesystem::create_directories(fixture.Folder.File("logs"));
    // Besides the real log, the tarball holds one member whose name climbs out with .. and one
    // with an absolute path; unpacking must write neither outside the cache.
    ASSERT_TRUE(Python("import tarfile\n"
                       "with tarfile.open('" + fixture.Folder.File("logs/log.tar.gz") + "', 'w:gz') as t:\n"
                       "    t.add('" + fixture.Folder.File("src/gwy.log") + "', 'gwy.log')\n"
                       "    t.add('" + fixture.Folder.File("src/evil.log") + "', '../../escaped.log')\n"
                       "    t.add('" + fixture.Folder.File("src/evil.log") + "', '/tmp/gwy_absolute_escape.log')\n"));
    const Json::Value answer = fixture.Search("f=logs&p=" + std::string(Needle));
    const Json::Value* gz = FileOf(answer, "/logs/log.tar.gz");
    ASSERT_NE(gz, nullptr) << answer;
    EXPECT_TRUE((*gz)["processed"].asBool());
    ASSERT_EQ((*gz)["match"].size(), 1u) << *gz;
    EXPECT_EQ((*gz)["match"][0].asInt(), 2);
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("escaped.log")));
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("cache/escaped.log")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/gwy_absolute_escape.log"));
}

} // namespace

namespace {

TEST(TGUISearchTest, TheUnpackCacheKeepsOnlyTheNewestFolders)
{
    TSqlTestFolder folder;
    const std::string cache = folder.File("cache/");
    for (size_t i = 0; i < gui_search::MaxCacheFolders + 4; ++i) {
        std::filesystem::create_directories(cache + std::to_string(i));
        // Folder i is stamped 100-i hours ago, so folder 0 is the oldest and the highest number is
        // the newest.
        std::filesystem::last_write_time(cache + std::to_string(i),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(100 - i));
    }
    // With MaxCacheFolders+4 folders present, trimming must delete exactly the four oldest, 0 to
    // 3.
    gui_search::TrimCache(cache);
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        // Every folder that is left must be numbered 4 or higher.
        EXPECT_GE(std::stoul(entry.path().filename().string()), 4u) << entry.path();
        ++left;
    }
    EXPECT_EQ(left, gui_search::MaxCacheFolders);
}

} // namespace
