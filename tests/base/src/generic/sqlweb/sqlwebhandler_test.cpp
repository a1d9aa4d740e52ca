/*
 * Tests the web content store, which imports a folder into an SQLite table, decides per file
 * whether to store it gzipped, and serves the stored rows as HTTP answers. Each file's row is
 * found by a hash of its web path. The answers carry entity tags, cache headers and content types.
 * The fixture opens a store in a temp folder with a web folder beside it. Serve builds a raw
 * request, decodes it, and passes it with a 404 response for ServeFile to fill in; Rows reads the
 * table back. TLoggedStore keeps every log line so tests can check what was logged. The later
 * tests cover the request hook, read-only opening, attached content files and the separate build
 * step.
 */
#include "generic/sqlweb/sqlwebhandler.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <random>

#include "generic/crypto/murmurhash3.h"
#include "generic/http/httpincoming.h"
#include "generic/http/httpoutgoingresponse.h"
#include "generic/sqlweb/webbuild.h"
#include "web_test_support.h"

namespace {

using webtest::WriteFile;

// windowBits 31 (15 + 16) makes zlib accept only a gzip header and trailer. A body that is not one
// whole gzip stream, or that inflates past the 1 MiB buffer, never reaches Z_STREAM_END, so it
// yields the text "(not gzip)" and the comparison fails visibly.
std::string Gunzip(const std::string& data)
{
    z_stream stream{};
    inflateInit2(&stream, 31);
    std::string output(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    const int result = inflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? output : std::string("(not gzip)");
}

// Seeded generator: the same seed gives the same bytes on every run, so the compression cases
// below are repeatable. Each byte is the low byte of one draw, which leaves the data almost
// incompressible.
std::string Random(size_t length, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string text(length, '\0');
    for (char& ch : text)
        ch = char(generator());
    return text;
}

// Builds repetitive script lines, which deflate well, and cuts them to exactly length bytes.
std::string Script(size_t length)
{
    std::string text;
    for (int i = 0; text.size() < length; ++i)
        text += "function f" + std::to_string(i) + "(a){return a+" + std::to_string(i % 97) + ";}\n";
    return text.substr(0, length);
}

// What one ServeFile call produced. Header returns "(none)" for a missing header, so tests can
// check that a header is absent by comparing strings.
struct TAnswer {
    bool served = false;
    std::string startLine;
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? "(none)" : found->second;
    }
};

// A content store whose log lines are kept as "level text".
class TLoggedStore : public TSQLWebHandler {
public:
    std::vector<std::string> Lines;
    // Lines are kept in call order, with the level first, for example "7 database not found: …".
    void Log(const xstring& text, int level) override { Lines.push_back(std::to_string(level) + " " + text); }
};

// A content store in a temp folder, with a web folder beside it.
class TStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Web = Folder.Path() + "/web";
        std::filesystem::create_directories(Web + "/js");
        ASSERT_TRUE(Store.OpenContent(Folder.File("gui.gwy"), false));
    }

    TAnswer Serve(const std::string& method, const std::string& path, const std::string& headers = "")
    {
        // Each extra header must end in "\r\n"; the final "\r\n" ends the head, and no body is
        // sent.
        const std::string text = method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
        THttpIncoming request(text.data(), uint32_t(text.size()));
        EXPECT_TRUE(request.Decode(true, false));
        THttpOutgoingResponse response(404, std::string(), "text/html", 0);
        TAnswer answer;
        // served records ServeFile's return value; the response starts as a 404 and keeps that
        // status unless ServeFile replaces it.
        answer.served = Store.ServeFile(request, response, TWebConnection{7, 1});
        answer.startLine = response.GetStartLine();
        answer.headers = response.GetHeaderTags();
        if (response.GetBodyData())
            answer.body.assign(response.GetBodyData(), response.GetBodyLength());
        return answer;
    }

    // Rows as name -> {path, flags, crc}.
    std::map<std::string, std::vector<std::string>> Rows()
    {
        std::map<std::string, std::vector<std::string>> rows;
        SQLite::TSQLResult result = Store.Query("SELECT name,path,flags,crc,hash,size FROM 'filesystem';");
        for (bool more = result.First(); more; more = result.Next())
            rows[result.Get(0)] = {result.Get(1), result.Get(2), result.Get(3), result.Get(4), result.Get(5)};
        return rows;
    }

    // sqlite3_total_changes counts every row inserted, updated or deleted since the file was
    // opened, so an unchanged count proves that an import wrote nothing.
    int Changes() { return sqlite3_total_changes(Store.Handle()); }

    bool Import() { return Store.ImportDirectory(Web, "/gwy/", false); }

    TSqlTestFolder Folder;
    std::string Web;
    TLoggedStore Store;
};

// Murmur with seed 0 over the raw bytes, the value the tests expect in the hash and crc columns
// and in ETag.
uint32_t Murmur(const std::string& text)
{
    return XHash().MurmurHash3(text.data(), int32_t(text.size()), 0);
}

TEST_F(TStoreTest, ImportStoresRowsByTheHashOfTheWebPath)
{
    const std::string page = "<html><body>gui</body></html>";
    const std::string script = Script(10 * 1024);
    WriteFile(Web + "/index.html", page);
    WriteFile(Web + "/js/app.js", script);
    ASSERT_TRUE(Import());
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["index.html"][0], "/gwy/");
    EXPECT_EQ(rows["app.js"][0], "/gwy/js/");
    // The hash column is keyed by the prefix plus the relative path ("/gwy/index.html"), while the
    // path column holds only the folder part ("/gwy/js/").
    EXPECT_EQ(rows["index.html"][3], std::to_string(Murmur("/gwy/index.html")));
    EXPECT_EQ(rows["app.js"][3], std::to_string(Murmur("/gwy/js/app.js")));
    EXPECT_EQ(rows["app.js"][2], std::to_string(Murmur(script)));
    // size is the length before compression: the script is stored gzipped, yet size equals
    // script.size().
    EXPECT_EQ(rows["app.js"][4], std::to_string(script.size()));

    // The script compressed well: stored gzip and served so, to any client.
    EXPECT_EQ(rows["app.js"][1], "2");
    const TAnswer answer = Serve("GET", "/gwy/js/app.js");
    EXPECT_TRUE(answer.served);
    EXPECT_EQ(answer.startLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.Header("Content-Type"), "application/x-javascript");
    EXPECT_EQ(answer.Header("Content-Encoding"), "gzip");
    // The ETag is the crc column, the hash of the uncompressed content, and not a hash of the gzip
    // bytes that are sent.
    EXPECT_EQ(answer.Header("ETag"), rows["app.js"][2]);
    EXPECT_NE(answer.Header("Last-Modified"), "(none)");
    EXPECT_EQ(Gunzip(answer.body), script);
}

TEST_F(TStoreTest, SecondImportOfAnUnchangedFolderChangesNothing)
{
    WriteFile(Web + "/index.html", "<html>one</html>");
    WriteFile(Web + "/js/app.js", Script(4000));
    WriteFile(Web + "/js/gone.js", Script(500));
    ASSERT_TRUE(Import());
    const auto before = Rows();
    const int changes = Changes();
    ASSERT_TRUE(Import());
    EXPECT_EQ(Changes(), changes);
    EXPECT_EQ(Rows(), before);

    // One file changed, one deleted: one row replaced (same hash, new crc), one deleted.
    WriteFile(Web + "/index.html", "<html>two</html>");
    std::filesystem::remove(Web + "/js/gone.js");
    ASSERT_TRUE(Import());
    auto after = Rows();
    ASSERT_EQ(after.size(), 2u);
    // The path is unchanged, so the path hash stays the same while the content hash changes; the
    // row is replaced rather than added.
    EXPECT_EQ(after["index.html"][3], before.at("index.html")[3]);
    EXPECT_NE(after["index.html"][2], before.at("index.html")[2]);
    EXPECT_EQ(after["app.js"], before.at("app.js"));
    EXPECT_EQ(Changes(), changes + 2);
}

// An empty or missing folder is no reason to delete the stored content.
TEST_F(TStoreTest, EmptyOrMissingFolderKeepsTheContent)
{
    WriteFile(Web + "/index.html", "<html>kept</html>");
    ASSERT_TRUE(Import());
    std::filesystem::remove(Web + "/index.html");
    std::filesystem::remove(Web + "/js");
    // Both an emptied folder and a missing one make the import return false, and the row from the
    // first import stays and is still served.
    EXPECT_FALSE(Import());
    EXPECT_FALSE(Store.ImportDirectory(Folder.Path() + "/missing", "/gwy/", false));
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_TRUE(Serve("GET", "/gwy/index.html").served);
}

TEST_F(TStoreTest, ImportSkipsTheKindsItDoesNotTake)
{
    // Each of these names, and the file in the .git folder, ends up without a row, as does the
    // zero-byte empty.html. Only taken.html is stored.
    const char* skipped[] = {"Thumbs.db", ".htaccess", "!old.html", "org.eclipse.core.resources.prefs",
                             "logo.svg", "font.ttf", "empty.html", "logo.svgz"};
    for (const char* name : skipped)
        WriteFile(Web + "/" + name, std::string(name) == "empty.html" ? "" : "content of the file");
    std::filesystem::create_directories(Web + "/.git");
    WriteFile(Web + "/.git/config", "[core]");
    WriteFile(Web + "/taken.html", "<p>taken</p>");
    ASSERT_TRUE(Import());
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, "taken.html");
    // A skipped file is not served either, so ServeFile returns false.
    EXPECT_FALSE(Serve("GET", "/gwy/empty.html").served);
}

TEST_F(TStoreTest, EmptiedFileLosesItsRow)
{
    WriteFile(Web + "/page.html", "<p>content</p>");
    ASSERT_TRUE(Import());
    WriteFile(Web + "/page.html", "");
    WriteFile(Web + "/other.html", "<p>other</p>");
    // Re-importing after the file was emptied removes its row, so the empty page is no longer
    // served.
    ASSERT_TRUE(Import());
    const auto rows = Rows();
    EXPECT_EQ(rows.count("page.html"), 0u);
    EXPECT_FALSE(Serve("GET", "/gwy/page.html").served);
}

// Small files, archives and files that compress by less than 10 percent are stored as they
// are; the gzip header and trailer count against the saving.
TEST_F(TStoreTest, CompressionOnlyWhereItPays)
{
    const struct {
        std::string name;
        std::string content;
        std::string flags;
    } cases[] = {
        {"small.txt", std::string(63, 'a'), "0"},
        {"enough.txt", std::string(64, 'a'), "2"},
        {"archive.zip", std::string(4000, 'z'), "0"},
        {"data.RAW", std::string(4000, 'r'), "0"},
        {"saves9.bin", Random(10000, 1) + std::string(950, '\0'), "0"},
        {"saves12.bin", Random(10000, 2) + std::string(1400, '\0'), "2"},
        {"text.css", Script(10 * 1024), "2"},
    };
    for (const auto& c : cases)
        WriteFile(Web + "/" + c.name, c.content);
    ASSERT_TRUE(Import());
    auto rows = Rows();
    for (const auto& c : cases) {
        EXPECT_EQ(rows[c.name][1], c.flags) << c.name;
        const TAnswer answer = Serve("GET", "/gwy/" + c.name);
        // Only gzipped rows are served with Content-Encoding gzip; raw rows are served as the
        // exact stored bytes.
        EXPECT_EQ(c.flags == "2" ? Gunzip(answer.body) : answer.body, c.content) << c.name;
        EXPECT_EQ(answer.Header("Content-Encoding"), c.flags == "2" ? "gzip" : "(none)") << c.name;
    }
}

TEST_F(TStoreTest, EntityTagsAnswer304)
{
    WriteFile(Web + "/index.html", "<html>tagged</html>");
    ASSERT_TRUE(Import());
    const TAnswer first = Serve("GET", "/gwy/index.html");
    const std::string tag = first.Header("ETag");
    // The tag is the bare decimal Murmur hash of the content, with no quotes.
    ASSERT_EQ(tag, std::to_string(Murmur("<html>tagged</html>")));

    const struct {
        std::string header;
        // A match needs the same bare number. The header name may be lower case and may have extra
        // spaces after the colon, but a quoted tag or a different number gets a full 200 answer.
        std::string status;
    } cases[] = {
        {"If-None-Match: " + tag + "\r\n", "HTTP/1.1 304 Not Modified"},
        {"if-none-match:   " + tag + "\r\n", "HTTP/1.1 304 Not Modified"},
        {"If-None-Match: \"" + tag + "\"\r\n", "HTTP/1.1 200 OK"},
        {"If-None-Match: 12345\r\n", "HTTP/1.1 200 OK"},
        {"", "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases) {
        const TAnswer answer = Serve("GET", "/gwy/index.html", c.header);
        EXPECT_EQ(answer.startLine, c.status) << c.header;
        EXPECT_TRUE(answer.served) << c.header;
        if (c.status.find("304") != std::string::npos) {
            EXPECT_EQ(answer.body, "");
            // A 304 answer has an empty body and no Content-Type.
            EXPECT_EQ(answer.Header("Content-Type"), "(none)");
        } else {
            EXPECT_EQ(answer.Header("ETag"), tag);
        }
    }
    // HEAD follows the same rule.
    EXPECT_EQ(Serve("HEAD", "/gwy/index.html", "If-None-Match: " + tag + "\r\n").startLine,
              "HTTP/1.1 304 Not Modified");
}

TEST_F(TStoreTest, ContentTypeByExtension)
{
    const struct {
        std::string name;
        std::string type;
        bool complains;
    } cases[] = {
        {"page.htm", "text/html", false},   {"pic.PNG", "image/png", false},
        {"pic.gif", "image/gif", false},    {"pic.jpg", "image/jpeg", false},
        {"pic.jpeg", "application/octet-stream", true},
        {"a.woff2", "application/octet-stream", false},
        {"noextension", "(none)", false},   {"notes.md", "application/octet-stream", true},
    };
    for (const auto& c : cases)
        WriteFile(Web + "/" + c.name, "bytes of " + c.name);
    std::filesystem::create_directories(Web + "/v1.2");
    WriteFile(Web + "/v1.2/plain", "in a folder with a point");
    ASSERT_TRUE(Import());
    for (const auto& c : cases) {
        Store.Lines.clear();
        testing::internal::CaptureStderr();
        const TAnswer answer = Serve("GET", "/gwy/" + c.name);
        // Nothing goes to stderr for any case; complaints go only through Log.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(answer.Header("Content-Type"), c.type) << c.name;
        // For a name with no point, rfind gives npos and npos + 1 wraps to 0, so the whole name is
        // taken; that case expects no complaint, so the value is not checked.
        const std::string extension = c.name.substr(c.name.rfind('.') + 1);
        const std::vector<std::string> complaint{"7 no mime type defined for: " + extension};
        EXPECT_EQ(Store.Lines, c.complains ? complaint : std::vector<std::string>{}) << c.name;
    }
    // A point in a folder name is no extension.
    EXPECT_EQ(Serve("GET", "/gwy/v1.2/plain").Header("Content-Type"), "(none)");
}

TEST_F(TStoreTest, MethodsOtherThanGetAndHeadAre501)
{
    WriteFile(Web + "/index.html", "<html></html>");
    ASSERT_TRUE(Import());
    const TAnswer post = Serve("POST", "/gwy/index.html");
    // POST is not served: the response becomes 501 with a plain-text type and an empty body.
    EXPECT_FALSE(post.served);
    EXPECT_EQ(post.startLine, "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(post.Header("Content-Type"), "text/plain; charset=us-ascii");
    EXPECT_EQ(post.body, "");
}

// HEAD gives the headers of GET: the Content-Length of the stored bytes, no body.
TEST_F(TStoreTest, HeadAnswersWithTheStoredLength)
{
    const std::string script = Script(8000);
    WriteFile(Web + "/js/app.js", script);
    ASSERT_TRUE(Import());
    const TAnswer get = Serve("GET", "/gwy/js/app.js");
    const TAnswer head = Serve("HEAD", "/gwy/js/app.js");
    EXPECT_EQ(head.startLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.body, "");
    // The length is that of the stored gzip bytes as sent to GET, not the script's 8000 bytes.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(head.Header("ETag"), get.Header("ETag"));
}

// Pages are never kept by the browser (Back after a log-out asks the server again); scripts,
// styles and pictures are, with their entity tag.
TEST_F(TStoreTest, PagesAreNotStoredByTheBrowser)
{
    WriteFile(Web + "/index.html", "<html>app</html>");
    WriteFile(Web + "/login.htm", "<html>log-in</html>");
    WriteFile(Web + "/js/app.js", Script(100));
    std::filesystem::create_directories(Web + "/css");
    WriteFile(Web + "/css/gwy.css", "body{}");
    ASSERT_TRUE(Import());
    const struct {
        const char* method;
        const char* path;
        const char* cacheControl;
    } cases[] = {
        {"GET", "/gwy/index.html", "private, no-store, must-revalidate, no-cache"},
        {"HEAD", "/gwy/index.html", "private, no-store, must-revalidate, no-cache"},
        {"GET", "/gwy/login.htm", "private, no-store, must-revalidate, no-cache"},
        {"GET", "/gwy/js/app.js", "(none)"},
        {"GET", "/gwy/css/gwy.css", "(none)"},
    };
    for (const auto& c : cases) {
        const TAnswer answer = Serve(c.method, c.path);
        EXPECT_EQ(answer.startLine, "HTTP/1.1 200 OK") << c.method << " " << c.path;
        EXPECT_EQ(answer.Header("Cache-Control"), c.cacheControl) << c.method << " " << c.path;
        EXPECT_NE(answer.Header("ETag"), "(none)") << c.method << " " << c.path;
    }
}

// Names reach the SQL only as bound values: a quote in a file name is stored and served.
TEST_F(TStoreTest, QuoteInAFileNameIsStored)
{
    WriteFile(Web + "/it's.html", "<p>quoted</p>");
    WriteFile(Web + "/x'); DROP TABLE filesystem; --.html", "<p>not sql</p>");
    ASSERT_TRUE(Import());
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Serve("GET", "/gwy/it's.html").body, "<p>quoted</p>");
    // A second import still finds two rows, so the quoted names match their stored rows instead of
    // being added again.
    ASSERT_TRUE(Import());
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(TStoreTest, HookAnswersFirstAndMayRewriteThePath)
{
    struct THookStore : TSQLWebHandler {
        // The hook runs before the stored lookup. Returning true sends its answer, which still
        // gets the no-store Cache-Control. Returning false lets the lookup go on with the path as
        // the hook left it, so "/gwy/" serves index.html.
        bool OnHttpRequest(THttpIncoming&, xstring& path, const xstring& query, THttpOutgoingResponse& answer,
                           const TWebConnection&) override
        {
            if (path == "/gwy/api") {
                answer = THttpOutgoingResponse(200, "api " + query, "text/plain", 0);
                return true;
            }
            if (path == "/gwy" || path == "/gwy/")
                path = "/gwy/index.html";
            return false;
        }
    } store;
    ASSERT_TRUE(store.OpenContent(Folder.File("hook.gwy"), false));
    WriteFile(Web + "/index.html", "<html>index</html>");
    // The prefix is given without a trailing slash and the file is still served under
    // "/gwy/index.html".
    ASSERT_TRUE(store.ImportDirectory(Web, "/gwy", false));
    const auto serve = [&](const std::string& path) {
        const std::string text = "GET " + path + " HTTP/1.1\r\n\r\n";
        THttpIncoming request(text.data(), uint32_t(text.size()));
        request.Decode(true, false);
        THttpOutgoingResponse response(404, std::string(), "text/html", 0);
        store.ServeFile(request, response, TWebConnection{1, 1});
        return response;
    };
    const THttpOutgoingResponse api = serve("/gwy/api?x=1");
    EXPECT_EQ(std::string(api.GetBodyData(), api.GetBodyLength()), "api x=1");
    EXPECT_EQ(api.GetHeaderTags().at("Cache-Control"), "private, no-store, must-revalidate, no-cache");
    const THttpOutgoingResponse page = serve("/gwy/");
    EXPECT_EQ(std::string(page.GetBodyData(), page.GetBodyLength()), "<html>index</html>");
}

TEST_F(TStoreTest, NotFoundLinesAreRateLimitedAndGoToTheLog)
{
    testing::internal::CaptureStderr();
    // 100 distinct missing paths in a row; none is served and none writes to stderr.
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(Serve("GET", "/gwy/missing" + std::to_string(i) + ".js").served);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    size_t lines = 0;
    for (const std::string& line : Store.Lines)
        lines += line.rfind("7 database not found: ", 0) == 0;
    // Only NotFoundLinesPerWindow of the 100 misses produce a "database not found" line, and the
    // first miss is the first one logged.
    EXPECT_EQ(lines, size_t(TSQLWebHandler::NotFoundLinesPerWindow));
    ASSERT_FALSE(Store.Lines.empty());
    EXPECT_EQ(Store.Lines.front(), "7 database not found: 0 /gwy/missing0.js");
}

TEST_F(TStoreTest, OpenNeedsTheTableWhenReadOnly)
{
    const std::string other = Folder.File("other.gwy");
    {
        SQLite::TSQLConnection plain;
        ASSERT_EQ(plain.Open(other, false), SQLite::kOk);
        ASSERT_EQ(plain.Exec("CREATE TABLE t (x);"), SQLite::kOk);
    }
    TSQLWebHandler readOnly;
    // Opening read-only fails for an SQLite file without the content table and for a missing file,
    // and leaves the handler closed.
    EXPECT_FALSE(readOnly.OpenContent(other, true));
    EXPECT_FALSE(readOnly.IsOpen());
    EXPECT_FALSE(readOnly.OpenContent(Folder.File("missing.gwy"), true));

    // The store's own file opens read-only, serves, and refuses an import.
    WriteFile(Web + "/index.html", "<html>ro</html>");
    ASSERT_TRUE(Import());
    Store.Close();
    TSQLWebHandler served;
    // Store is closed first so the same file can be opened again, this time read-only; import is
    // then refused.
    ASSERT_TRUE(served.OpenContent(Folder.File("gui.gwy"), true));
    EXPECT_TRUE(served.IsReadOnly());
    EXPECT_FALSE(served.ImportDirectory(Web, "/gwy/", false));
    // IsModified is false only when the path is stored with exactly the given content hash; a
    // different hash or an unknown path counts as modified.
    EXPECT_FALSE(served.IsModified("/gwy/index.html", Murmur("<html>ro</html>")));
    EXPECT_TRUE(served.IsModified("/gwy/index.html", 1));
    EXPECT_TRUE(served.IsModified("/gwy/other.html", Murmur("<html>ro</html>")));
}

// An attached content file is preferred for the paths it holds; detached, the main one
// serves again. An import keeps the attachment.
TEST_F(TStoreTest, AttachedContentIsPreferred)
{
    WriteFile(Web + "/index.html", "<html>main</html>");
    WriteFile(Web + "/only.html", "<html>only main</html>");
    ASSERT_TRUE(Import());
    const std::string extraWeb = Folder.Path() + "/extra";
    std::filesystem::create_directories(extraWeb);
    WriteFile(extraWeb + "/index.html", "<html>attached</html>");
    ASSERT_TRUE(WebBuild::BuildContent(extraWeb, Folder.File("extra.gwy")));

    // An alias containing a space is refused with kError; a second attach while one is already
    // attached fails with code 6.
    EXPECT_EQ(Store.Attach(Folder.File("extra.gwy"), "bad alias"), SQLite::kError);
    ASSERT_EQ(Store.Attach(Folder.File("extra.gwy"), "update"), SQLite::kOk);
    EXPECT_TRUE(Store.IsAttached());
    EXPECT_EQ(Store.Attach(Folder.File("extra.gwy"), "again"), 6);
    // Paths held by the attached file are served from it; paths it lacks fall back to the main
    // content. IsModified also compares against the attached content.
    EXPECT_EQ(Serve("GET", "/gwy/index.html").body, "<html>attached</html>");
    EXPECT_EQ(Serve("GET", "/gwy/only.html").body, "<html>only main</html>");
    EXPECT_FALSE(Store.IsModified("/gwy/index.html", Murmur("<html>attached</html>")));

    // An import into the main content keeps the attachment; only Detach brings the main file's
    // index.html back.
    ASSERT_TRUE(Import());
    EXPECT_TRUE(Store.IsAttached());
    EXPECT_EQ(Store.Detach(), SQLite::kOk);
    EXPECT_EQ(Serve("GET", "/gwy/index.html").body, "<html>main</html>");
    EXPECT_FALSE(Store.IsModified("/gwy/index.html", Murmur("<html>main</html>")));
}

TEST(WebBuildTest, BuildsTheContentFileFromAFolder)
{
    TSqlTestFolder folder;
    const std::string web = folder.Path() + "/web";
    std::filesystem::create_directories(web + "/css");
    WriteFile(web + "/index.html", "<html>built</html>");
    WriteFile(web + "/css/site.css", Script(2000));
    const std::string file = folder.File("gui.gwy");
    // Building twice into the same file succeeds, so a build can run over an existing content
    // file.
    ASSERT_TRUE(WebBuild::BuildContent(web, file));
    ASSERT_TRUE(WebBuild::BuildContent(web, file));
    TSQLWebHandler store;
    ASSERT_TRUE(store.OpenContent(file, true));
    uint32_t size = 0;
    std::unique_ptr<char[]> data;
    // ReadStoredFile returns the content hash and fills data and size with the stored bytes; this
    // small page is compared byte for byte. The built style sheet only has to return a nonzero
    // hash, and a missing source folder makes the build fail.
    EXPECT_EQ(store.ReadStoredFile("/gwy/index.html", &data, &size, nullptr, false),
              Murmur("<html>built</html>"));
    EXPECT_EQ(std::string(data.get(), size), "<html>built</html>");
    EXPECT_NE(store.ReadStoredFile("/gwy/css/site.css", &data, &size, nullptr, false), 0u);
    EXPECT_FALSE(WebBuild::BuildContent(folder.Path() + "/missing", file));
}

} // namespace
