// A listing read over HTTP is written as text while it is read: the same bytes as the
// answer's value tree written compactly, and the pieces it is kept in are handed out in order.
#include <gtest/gtest.h>

#include <json/writer.h>

#include <string>

#include "gui_data_support.h"
#include "project/gui/gui/gui_data_listing.h"

namespace gui_listing_test {

using guitest::TDataFixture;

// The table behind "pos/articles/" with a column of each declared type, and rows of the
// values whose text form is easy to get wrong.
void FillArticles(TDataFixture& fixture)
{
    fixture.Exec("CREATE TABLE 'Pos.Articles'(Number INTEGER, Price FLOAT, Name TEXT, Extra, Tag CHAR);");
    fixture.Exec("INSERT INTO 'Pos.Articles' VALUES"
                 "(1, 2.5, 'Plain', 7, 'a'),"
                 "(-7, 0.1, 'Quote \" back\\slash / tab\t', 'x1', 12),"
                 "(5000000000, -3, 'Zimmer 12 \xE2\x80\x93 M\xC3\xBCller \xF0\x9F\x98\x80', NULL, NULL),"
                 "('abc', NULL, NULL, 4294967294, ''),"
                 "(NULL, 1e300, 'line\nend\x01', -1, 'z');");
}

// The compact text of a value, as the web answers are written.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, value);
}

TEST(TGUIDataListingTest, ListingTextIsTheBytesTheValueTreeGave)
{
    TDataFixture fixture({});
    FillArticles(fixture);
    const guitest::TAnswer answer =
        fixture.Request("GET", "/gwy/api/v1/db/pos/articles/", {"x-gwy-session: " + fixture.Admin});
    EXPECT_EQ(answer.Status, 200);
    const std::string expected =
        R"({"data":[)"
        R"({"Extra":7,"Name":"Plain","Number":1,"Price":2.5,"Tag":"a","rowid":1},)"
        R"({"Extra":0,"Name":"Quote \" back\\slash / tab\t","Number":-7,"Price":0.10000000000000001,"Tag":"12","rowid":2},)"
        R"({"Extra":0,"Name":"Zimmer 12 \u2013 M\u00fcller \ud83d\ude00","Number":"5000000000","Price":-3.0,"Tag":"","rowid":3},)"
        R"({"Extra":4294967294,"Name":"","Number":0,"Price":0.0,"Tag":"","rowid":4},)"
        R"({"Extra":-1,"Name":"line\nend\u0001","Number":0,"Price":1.0000000000000001e+300,"Tag":"z","rowid":5})"
        R"(],"success":true,"total":5})";
    EXPECT_EQ(answer.Body, expected);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=\"utf-8\"");
    EXPECT_EQ(answer.Header("Cache-Control"), "private, no-store, must-revalidate, no-cache");
    EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY");
}

// Many rows, read over HTTP and through the WebSocket's value tree: the same text.
TEST(TGUIDataListingTest, LongListingMatchesTheTreeAndEmptyOrUnknownReadsAnswerAsBefore)
{
    TDataFixture fixture({});
    FillArticles(fixture);
    fixture.Exec("INSERT INTO 'Pos.Articles' SELECT Number+1, Price*3, Name || ' more', Extra, Tag FROM "
                 "'Pos.Articles';");
    fixture.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                 "INSERT INTO 'Pos.Articles' SELECT i, i/7.0, printf('Article %d', i), i%3, NULL FROM n;");
    const auto treeText = [&](const std::string& path) {
        Json::Value message;
        message["path"] = path;
        fixture.Gui->DbGet(nullptr, message);
        message.removeMember("path");
        return Compact(message);
    };
    const std::string body =
        fixture.Request("GET", "/gwy/api/v1/db/pos/articles/", {"x-gwy-session: " + fixture.Admin}).Body;
    EXPECT_GT(body.size(), 3000u * 60);
    EXPECT_EQ(body, treeText("pos/articles/"));
    // Reads the text path leaves to the tree: no rows, no table, not registered.
    fixture.Exec("CREATE TABLE 'Pos.Outlets'(Client INTEGER, Outlet INTEGER, Description TEXT);");
    for (const char* path : {"pos/outlets/", "encoders/", "nothing/here/"}) {
        const std::string read =
            fixture.Request("GET", std::string("/gwy/api/v1/db/") + path, {"x-gwy-session: " + fixture.Admin}).Body;
        EXPECT_EQ(read, treeText(path)) << path;
    }
}

TEST(TGUIDataListingTest, PiecesAreReadOutInOrderAcrossTheirBounds)
{
    gui_data::TTextPieces pieces;
    std::string written;
    for (int i = 0; written.size() < 2 * gui_data::TTextPieces::PieceBytes + 100; ++i) {
        const std::string part = "<" + std::to_string(i) + std::string(size_t(i % 5000), 'x') + ">";
        pieces.Append(part);
        written += part;
    }
    pieces.Stream() << 'e' << 42;
    written += "e42";
    EXPECT_EQ(pieces.Size(), written.size());
    EXPECT_EQ(pieces.Text(), written);
    std::string read;
    char buffer[70000];
    for (int64_t got; (got = pieces.Read(buffer, sizeof buffer)) > 0;)
        read.append(buffer, size_t(got));
    EXPECT_EQ(read, written);
    EXPECT_EQ(pieces.Read(buffer, sizeof buffer), 0);
}

} // namespace gui_listing_test
