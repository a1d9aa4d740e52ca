/*
 * Exercises the GUI server's file routes for the admin session that TFilesFixture logs in:
 * downloads with byte ranges, date checks and HEAD; confinement of files and listings to the
 * working folders; multipart uploads into download/; upload role checks; and streaming a
 * one-gigabyte file in bounded memory. Pattern gives content whose bytes depend on their position,
 * so a wrong offset shows up in a body comparison. Head and the gigabyte test use raw
 * webtest::TPeer connections, so they can read the answer head without taking the whole body.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_channel_support.h"
#include "gui_test_support.h"

namespace {

using guitest::TAnswer;
using guitest::TGUIFixture;
using guitest::TWsPage;

// The file to fetch is appended after f=.
constexpr const char* FileRoute = "/gwy/api/v1/proxy/get/file/x?f=";

std::string Pattern(size_t count)
{
    std::string text(count, ' ');
    // Letters A to W repeat every 23 bytes; for example, position 24 holds 'B'.
    for (size_t i = 0; i < count; ++i)
        text[i] = char('A' + i % 23);
    return text;
}

void Write(const std::string& path, const std::string& text)
{
    // Parent folders are created first, so a file can be written anywhere under the test folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class TFilesFixture : public TGUIFixture {
public:
    TFilesFixture()
    {
        // One admin login serves every Get of the fixture.
        Admin = Login("admin", AdminPassword, "tab-files");
        EXPECT_FALSE(Admin.empty());
    }
    // headers is taken by value, so adding the session header leaves the caller's vector
    // untouched.
    TAnswer Get(const std::string& target, std::vector<std::string> headers = {}, const std::string& method = "GET")
    {
        headers.push_back("x-gwy-session: " + Admin);
        return Request(method, target, headers);
    }
    // The head of an answer only, from a raw connection.
    std::string Head(const std::string& request)
    {
        // Head sends the request exactly as given, on a fresh connection to the fixture's port.
        webtest::TPeer peer = webtest::TPeer::ConnectTo(Port());
        EXPECT_TRUE(peer.Send(request));
        return webtest::ReadHead(peer);
    }

    std::string Admin;
};

TEST(TGUIFilesTest, DownloadsHonourRangesDatesAndHead)
{
    TFilesFixture fixture;
    const std::string content = Pattern(1000);
    Write(fixture.Folder.File("logs/main.log"), content);
    const std::string target = std::string(FileRoute) + "logs/main.log";

    struct TCase {
        const char* Range;
        int Status;
        const char* ContentRange;
        size_t From;
        size_t Count;
    };
    // Last positions are inclusive; a suffix range is the last bytes.
    const TCase cases[] = {
        {"", 200, "", 0, 1000},
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=100-200", 206, "bytes 100-200/1000", 100, 101},
        {"bytes=0-1", 206, "bytes 0-1/1000", 0, 2},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=999-", 206, "bytes 999-999/1000", 999, 1},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=200-100", 416, "bytes */1000", 0, 0},
        {"bytes=1001-", 416, "bytes */1000", 0, 0},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        // Several ranges, or none that reads, are ignored.
        {"bytes=0-1,5-6", 200, "", 0, 1000},
        {"bytes=x-1", 200, "", 0, 1000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Range);
        std::vector<std::string> headers;
        if (*c.Range)
            headers.push_back(std::string("Range: ") + c.Range);
        const TAnswer answer = fixture.Get(target, headers);
        EXPECT_EQ(answer.Status, c.Status);
        EXPECT_EQ(answer.Header("Content-Range"), c.ContentRange);
        EXPECT_EQ(answer.Body, content.substr(c.From, c.Count));
        // Content-Length matches the bytes sent for 200 and 206; it is not checked for 416.
        if (c.Status != 416) {
            EXPECT_EQ(answer.Header("Content-Length"), std::to_string(c.Count));
        }
    }
    const TAnswer whole = fixture.Get(target);
    const std::string modified = whole.Header("Last-Modified");
    ASSERT_FALSE(modified.empty());
    // Sending back the file's own Last-Modified date answers 304.
    EXPECT_EQ(fixture.Get(target, {"If-Modified-Since: " + modified}).Status, 304);
    // A page that holds the first 600 bytes of the unchanged file asks for the rest.
    const TAnswer rest =
        fixture.Get(target, {"If-Modified-Since: " + modified, "x-gwy-file-offset: 600", "Range: bytes=600-"});
    EXPECT_EQ(rest.Status, 206);
    EXPECT_EQ(rest.Body, content.substr(600));

    // HEAD answers 200 with the full Content-Length of 1000, read from the head alone.
    const std::string head = fixture.Head("HEAD " + target + " HTTP/1.1\r\nx-gwy-session: " + fixture.Admin + "\r\n\r\n");
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(head.find("Content-Length: 1000\r\n"), std::string::npos) << head;

    // The type follows the extension unless a download is asked for.
    Write(fixture.Folder.File("cache/page.html"), "<p>x</p>");
    EXPECT_EQ(fixture.Get(std::string(FileRoute) + "cache/page.html").Header("Content-Type"), "text/html");
    // dl=1 turns the HTML type into a plain download type.
    EXPECT_EQ(fixture.Get(std::string(FileRoute) + "cache/page.html&dl=1").Header("Content-Type"),
              "application/octet-stream");
}

TEST(TGUIFilesTest, FilesOutsideTheWorkingFoldersAreRefused)
{
    TFilesFixture fixture;
    Write(fixture.Folder.File("logs/main.log"), "line\n");
    Write(fixture.Folder.File("logs/empty.log"), "");
    // logs/out points outside the working folders, so any path through it must be refused.
    std::filesystem::create_symlink("/etc", fixture.Folder.File("logs/out"));
    struct TCase {
        std::string File;
        int Status;
    };
    // Parent steps, absolute paths outside the folders and the symlink answer 403. An absolute
    // path inside logs/ is served. A missing or empty name answers 404, while a folder or an empty
    // file answers 503.
    const TCase cases[] = {
        {"../data.gwy", 403},
        {"data.gwy", 403},
        {"/etc/passwd", 403},
        {"logs/../data.gwy", 403},
        {"logs/out/passwd", 403},
        {"logs/../../../etc/passwd", 403},
        {fixture.Folder.File("logs/main.log"), 200},
        {"logs/main.log", 200},
        {"logs/missing.log", 404},
        {"", 404},
        {"logs", 503},
        {"logs/empty.log", 503},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TAnswer answer = fixture.Get(std::string(FileRoute) + c.File);
        EXPECT_EQ(answer.Status, c.Status);
        // No answer may contain text of the system password file.
        EXPECT_EQ(answer.Body.find("root:"), std::string::npos);
        if (c.Status == 404) {
            // A 404 body quotes the requested name back.
            EXPECT_EQ(answer.Body, "not found '" + c.File + "'");
        }
    }
    // Listings are confined the same way.
    const Json::Value logs = fixture.Get("/gwy/api/v1/proxy/get/folder/?f=logs&m=main").Json();
    EXPECT_TRUE(logs["success"].asBool()) << logs;
    ASSERT_EQ(logs["data"][0]["children"].size(), 1u) << logs;
    EXPECT_EQ(logs["data"][0]["children"][0]["name"].asString(), "main.log");
    // Each folder outside logs/ answers 102 on both listing routes.
    for (const char* folder : {"/etc", "..", "logs/out"}) {
        const Json::Value refused = fixture.Get(std::string("/gwy/api/v1/proxy/get/folder/?f=") + folder).Json();
        EXPECT_EQ(refused["event"].asInt(), 102) << folder << refused;
        const Json::Value local = fixture.Get(std::string("/gwy/api/v1/proxy/get/local/path/?node=") + folder).Json();
        EXPECT_EQ(local["event"].asInt(), 102) << folder << local;
    }
    const Json::Value roots = fixture.Get("/gwy/api/v1/proxy/get/local/path/").Json();
    EXPECT_TRUE(roots["success"].asBool());
    ASSERT_EQ(roots["data"].size(), 1u) << roots; // only logs/ exists
    // The one root is reported by its absolute path.
    EXPECT_EQ(roots["data"][0]["id"].asString(), fixture.Folder.File("logs/"));
}

std::string UploadBody(const std::string& name, const std::string& data)
{
    // UploadBody builds one multipart part named "file", with the boundary XyZ that the request's
    // Content-Type declares.
    return "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
}

TEST(TGUIFilesTest, UploadsLandAsPlainNamesInTheDownloadFolder)
{
    TFilesFixture fixture;
    TWsPage page(fixture, "admin", TGUIFixture::AdminPassword, "tab-up");
    // Status 101 means the page's websocket was accepted, giving it a session that can receive
    // events.
    ASSERT_EQ(page.Status, 101);
    const auto upload = [&](const std::string& name, const std::string& data) {
        return fixture
            .Request("POST", "/gwy/api/v1/upload/",
                     {"x-gwy-session: " + page.Session, "Content-Type: multipart/form-data; boundary=XyZ"},
                     UploadBody(name, data))
            .Status;
    };
    const std::string download = fixture.Folder.File("download/");
    // Uploads are named with the session's random tag: the listed name never shows the secret id.
    const std::string tag = fixture.UploadTag(page.Session);
    ASSERT_FALSE(tag.empty());
    EXPECT_NE(tag, page.Session);
    const std::string prefix = tag + ".";

    // Folder parts of the uploaded name are dropped: the file lands as tag-dot-gui.gwy in
    // download/, nothing reaches update/, and the page reads event 93.
    EXPECT_EQ(upload("../update/gui.gwy", "content"), 200);
    EXPECT_TRUE(std::filesystem::exists(download + prefix + "gui.gwy"));
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("update/gui.gwy")));
    EXPECT_EQ(page.ReadEvent(93)["s"].asString(), page.Session);

    // A backslash path keeps only data.export, which is stored as data.import with its content
    // unchanged; the page reads event 94.
    EXPECT_EQ(upload("C:\\tmp\\data.export", "DELETE FROM x;"), 200);
    std::ifstream script(download + prefix + "data.import");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(script), {}), "DELETE FROM x;");
    EXPECT_EQ(page.ReadEvent(94)["s"].asString(), page.Session);

    // A rename that fails is reported: a folder holds the stored name.
    std::filesystem::create_directories(download + prefix + "held.import/inside");
    EXPECT_EQ(upload("held.import", "x"), 500);
    std::filesystem::remove_all(download + prefix + "held.import");

    // other.zip is stored under its plain name, without the tag prefix.
    EXPECT_EQ(upload("other.zip", "zip"), 200);
    EXPECT_TRUE(std::filesystem::exists(download + "other.zip"));

    // Names without an allowed form, hidden names and bare parent steps answer 403.
    for (const char* refused : {"update.txt", ".hidden.zip", "../", "..", "noextension"})
        EXPECT_EQ(upload(refused, "x"), 403) << refused;

    // With the limit at 4 bytes, a 5-byte upload answers 413 and leaves no file.
    fixture.Config.SetValue("WebAccess", "UploadLimit", "4");
    EXPECT_EQ(upload("big.zip", "12345"), 413);
    EXPECT_FALSE(std::filesystem::exists(download + "big.zip"));
    // No partial or temporary file stays behind, and nothing lands outside download/.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(download)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        ++files;
    }
    // Three files remain: the tagged gui.gwy, the tagged data.import and other.zip.
    EXPECT_EQ(files, 3u);
    for (const auto& entry : std::filesystem::directory_iterator(download))
        EXPECT_EQ(entry.path().filename().string().find(page.Session), std::string::npos) << entry.path();
    // update/ is either absent or empty.
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("update/")) &&
                 !std::filesystem::is_empty(fixture.Folder.File("update/")));
}

TEST(TGUIFilesTest, ImportAndUpdateUploadsNeedAnAccountWithAllRoles)
{
    TFilesFixture fixture;
    // The web account holds neither the upload right nor the update and import rights.
    const std::string web = fixture.Login("web", TGUIFixture::WebPassword, "tab-web");
    ASSERT_FALSE(web.empty());
    // Each of these names is refused with 403 for the web account.
    for (const char* name : {"gui.gwy", "a.import", "a.export"}) {
        const TAnswer answer = fixture.Request(
            "POST", "/gwy/api/v1/upload/", {"x-gwy-session: " + web, "Content-Type: multipart/form-data; boundary=XyZ"},
            UploadBody(name, "x"));
        EXPECT_EQ(answer.Status, 403) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(fixture.Folder.File("download/gui.gwy")));
}

int64_t ResidentBytes()
{
    // VmRSS is given in kB, so its number is scaled to bytes; where the line is not found the
    // result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

TEST(TGUIFilesTest, AGigabyteDownloadStreamsWithinBoundedMemory)
{
    // 2^30 bytes, one gigabyte.
    constexpr uint64_t Size = uint64_t(1) << 30;
    TFilesFixture fixture;
    const std::string path = fixture.Folder.File("logs/big.log");
    std::filesystem::create_directories(fixture.Folder.File("logs"));
    {
        const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_NE(file, -1);
        // The file is truncated to Size-4 bytes, then TAIL is written at the end, making it
        // exactly Size bytes with four known last bytes.
        ASSERT_EQ(::ftruncate(file, off_t(Size - 4)), 0); // sparse: zeros without disk use
        ASSERT_EQ(::pwrite(file, "TAIL", 4, off_t(Size - 4)), 4);
        ::close(file);
    }
    webtest::TPeer peer = webtest::TPeer::ConnectTo(fixture.Port());
    ASSERT_TRUE(peer.Send("GET " + std::string(FileRoute) + "logs/big.log HTTP/1.1\r\nx-gwy-session: " +
                          fixture.Admin + "\r\n\r\n"));
    std::string head;
    // The head is read one byte at a time so that no body bytes are taken along with it.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = peer.Read(1);
        ASSERT_FALSE(byte.empty());
        head += byte;
    }
    EXPECT_NE(head.find("Content-Length: " + std::to_string(Size) + "\r\n"), std::string::npos) << head;
    // The memory baseline is taken after the head arrived and before the body streams.
    const int64_t before = ResidentBytes();
    int64_t most = before;
    uint64_t received = 0;
    std::vector<char> buffer(1 << 20);
    std::string last;
    while (received < Size) {
        const size_t got = peer.ReadSome(buffer.data(), buffer.size());
        if (got == 0)
            break;
        received += got;
        // Once the count passes Size-4 the chunk holds tail bytes; they are gathered and trimmed
        // to the last four below.
        if (received > Size - 4)
            last = (last + std::string(buffer.data(), got)).substr(0);
        // True only for a chunk that crosses a 64 MiB boundary: a chunk of 1000 bytes that ends
        // 136 bytes past the boundary leaves a remainder of 136, below 1000, so memory is sampled
        // about every 64 MiB.
        if (received % (64 << 20) < got)
            most = std::max(most, ResidentBytes());
    }
    if (last.size() > 4)
        last = last.substr(last.size() - 4);
    most = std::max(most, ResidentBytes());
    EXPECT_EQ(received, Size);
    EXPECT_EQ(last, "TAIL");
    // Resident memory may grow by less than 32 MiB while the whole gigabyte streams.
    EXPECT_LT(most - before, int64_t(32) << 20);
}

} // namespace
