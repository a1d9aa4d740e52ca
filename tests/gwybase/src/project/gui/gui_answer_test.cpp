/*
 * Tests that SetAnswer fills an answer's members by its code, sending unknown codes to event -1
 * and keeping other members, and that GetJson takes single-quoted JSON only from text.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include "generic/http/httpincoming.h"
#include "project/gui/gui/gui_answer.h"

namespace {

// Writes the value on one line; jsoncpp keeps object members sorted by key, so the expected
// strings list them alphabetically.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

TEST(TGUIAnswerTest, CodesFillTheirMembers)
{
    const struct {
        int32_t code;
        std::string expected;
    } cases[] = {
        {100, R"({"event":100,"note":"Invalid session.","success":false})"},
        {106, R"({"event":106,"note":"Xmpp not connected.","success":false})"},
        {1000, R"({"data":[],"event":1000,"success":true,"total":0})"},
        {1002, R"({"data":[],"event":1002,"success":false,"total":0})"},
        {1005, R"({"event":1005,"note":"Database pre-processor failed.","success":false})"},
        {999, R"({"event":-1,"note":"Unspecified error.","success":false})"},
        {0, R"({"event":-1,"note":"Unspecified error.","success":false})"},
        {-5, R"({"event":-1,"note":"Unspecified error.","success":false})"},
    };
    // Codes 999, 0 and -5 have no entry of their own, so each gives event -1 with the generic
    // note.
    for (const auto& c : cases) {
        Json::Value answer;
        SetAnswer(answer, c.code, false);
        EXPECT_EQ(Compact(answer), c.expected) << c.code;
    }
}

TEST(TGUIAnswerTest, OtherMembersStayAndDataIsEmptied)
{
    Json::Value answer;
    answer["mine"] = "kept";
    answer["data"].append(1);
    answer["total"] = 1;
    SetAnswer(answer, 1000, false);
    EXPECT_EQ(Compact(answer), R"({"data":[],"event":1000,"mine":"kept","success":true,"total":0})");
}

TEST(TGUIAnswerTest, SingleQuotesParseOnlyFromText)
{
    const std::string raw = "POST /x HTTP/1.1\r\nContent-Length: 7\r\n\r\n{'a':1}";
    THttpIncoming request(raw.data(), uint32_t(raw.size()));
    ASSERT_TRUE(request.Decode(true, false));
    Json::Value value = "untouched";
    // The request body holds the same single-quoted text, yet GetJson fails on it and leaves the
    // value as it was.
    EXPECT_FALSE(GetJson(&request, value));
    EXPECT_EQ(value.asString(), "untouched");
    EXPECT_FALSE(GetJson(nullptr, value));
    xstring text = "{'a':1}";
    ASSERT_TRUE(GetJson(text, value));
    EXPECT_EQ(value["a"].asInt(), 1);
    // Parsing from text rewrites the caller's string in place to double quotes.
    EXPECT_EQ(text, "{\"a\":1}");
}

} // namespace
