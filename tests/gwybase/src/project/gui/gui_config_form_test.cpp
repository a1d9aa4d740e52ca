/*
 * Checks the configuration form the GUI serves at a REST path. Each test logs in and fetches the
 * form as JSON, then looks into its nested meta structure: meta[0].items holds the tabs, and each
 * tab's items[0].items holds its fields. Whole forms are compared with golden JSON files kept
 * beside this source. Single items are picked out by id to see how stored values, account rights,
 * the function server switch and the posting object shape the form. The last tests call the form
 * compiler and row helpers of TGUI directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui_test_support.h"

namespace {

using guitest::TGUIFixture;

constexpr const char* ConfigPath = "/gwy/api/v1/interface/config/";

Json::Value GetForm(TGUIFixture& fixture, const std::string& session)
{
    return fixture.Request("GET", ConfigPath, {"x-gwy-session: " + session}).Json();
}

// Resolved against this source file's folder, so the golden files are found whatever the working
// directory is.
std::filesystem::path Golden(const std::string& name)
{
    return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}

// Compares with the golden file; GWY_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const Json::Value& form, const std::string& name)
{
    // When the variable is set the form is written first and then read back, so the comparison
    // below passes and the file becomes the new reference.
    if (std::getenv("GWY_UPDATE_GOLDEN")) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "  ";
        std::ofstream(Golden(name)) << Json::writeString(writer, form) << "\n";
    }
    std::ifstream file(Golden(name));
    // A missing golden file stops the test here and prints the path it looked for.
    ASSERT_TRUE(file.good()) << Golden(name);
    std::stringstream text;
    text << file.rdbuf();
    Json::Value golden;
    ASSERT_TRUE(Json::Reader().parse(text.str(), golden));
    // On a mismatch the form is printed in styled form so it can be compared with the file by
    // hand.
    EXPECT_EQ(form, golden) << Json::StyledWriter().write(form);
}

std::vector<std::string> TabLabels(const Json::Value& form)
{
    std::vector<std::string> labels;
    // Each entry of the first meta element is a tab; only its label is collected.
    for (const Json::Value& tab : form["meta"][0]["items"])
        labels.push_back(tab["label"].asString());
    return labels;
}

// The compiled item of an id, searched over all tabs; null when absent.
Json::Value FindItem(const Json::Value& form, const std::string& id)
{
    // Searches only each tab's first items group and returns the first item whose id matches.
    for (const Json::Value& tab : form["meta"][0]["items"])
        for (const Json::Value& item : tab["items"][0]["items"])
            if (item["id"].asString() == id)
                return item;
    return Json::Value();
}

TEST(TGUIConfigFormTest, WebAccountFormMatchesGolden)
{
    TGUIFixture fixture;
    const std::string web = fixture.Login("web", "web-secret");
    const Json::Value form = GetForm(fixture, web);
    // A web account gets the five ordinary tabs and no internal ones.
    EXPECT_EQ(TabLabels(form), (std::vector<std::string>{"General", "Advance", "PoS", "PoS Texts", "Service"}));
    ExpectGolden(form, "config_form_web.json");
}

TEST(TGUIConfigFormTest, AllRolesFormMatchesGoldenWithTheInternalTabs)
{
    TGUIFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    // The server stores the port it found; the form then shows the default.
    fixture.Config.Delete("WebAccess", "Port");
    const Json::Value form = GetForm(fixture, admin);
    EXPECT_EQ(TabLabels(form), (std::vector<std::string>{"General", "Advance", "PoS", "PoS Texts", "Service",
                                                         "Internal 1", "Internal 2"}));
    ExpectGolden(form, "config_form_admin.json");
    // Nothing written in between: the same document again.
    EXPECT_EQ(GetForm(fixture, admin), form);
}

TEST(TGUIConfigFormTest, InternalTabsNeedAllRightsAndALevelAboveOne)
{
    using guitest::StoredHash;
    // Each account line holds a name, a stored hash, an empty field, a rights mask and a level:
    // flat has all rights at level 1, most lacks one right at level 4, and top has all rights at
    // level 2, so only top gets the two internal tabs.
    TGUIFixture fixture(true, "flat;" + StoredHash("flat", "pw") + ";;0xFFFF;1\n" + "most;" +
                                  StoredHash("most", "pw") + ";;0xFFFE;4\n" + "top;" + StoredHash("top", "pw") +
                                  ";;0xFFFF;2\n");
    const struct {
        const char* Name;
        size_t Tabs;
    } cases[] = {{"flat", 5}, {"most", 5}, {"top", 7}};
    int tab = 0;
    for (const auto& c : cases) {
        // Each login uses its own tab name so the three sessions stay apart.
        const std::string session = fixture.Login(c.Name, "pw", "tab" + std::to_string(++tab));
        ASSERT_FALSE(session.empty()) << c.Name;
        EXPECT_EQ(TabLabels(GetForm(fixture, session)).size(), c.Tabs) << c.Name;
    }
}

TEST(TGUIConfigFormTest, StoredValuesAreReadByKind)
{
    TGUIFixture fixture;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    // Each stored text is written before the form is fetched and tests one way a kind reads its
    // value.
    fixture.Config.SetValue("ComServer", "Port", "9090 x");
    fixture.Config.SetValue("ComServer", "IP", "");
    fixture.Config.SetValue("System", "KeepBackupDays", "");
    fixture.Config.SetValue("Config", "TemplateGuestName", "$FN  $LN");
    fixture.Config.SetValue("Debug", "Port", "2323");
    fixture.Config.SetValue("System", "DailyBackup", "0");
    fixture.Config.SetValue("Debug", "SQLJournalMode", "2");
    const Json::Value form = GetForm(fixture, admin);
    const struct {
        const char* Id;
        Json::Value Value;
    } cases[] = {
        {"ComServer-Port", Json::Value(9090)}, // first word, as a number
        {"ComServer-IP", Json::Value("")},                 // an empty text stays empty
        {"System-KeepBackupDays", Json::Value(180)}, // an empty number gives the default
        {"Config-TemplateGuestName", Json::Value("$FN  $LN")},  // the whole text
        {"Debug-Port", Json::Value(2323)},
        {"System-DailyBackup", Json::Value(false)},
        {"Debug-SQLJournalMode", Json::Value(2)},
        {"System-StationNumber", Json::Value(11)}, // the instance's default
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindItem(form, c.Id)["value"], c.Value) << c.Id;
    // A required number stored empty is shown empty: the instance finds no station id there.
    fixture.Config.SetValue("System", "StationNumber", "");
    EXPECT_EQ(FindItem(GetForm(fixture, admin), "System-StationNumber")["value"], Json::Value(""));
}

TEST(TGUIConfigFormTest, FunctionServerItemsFollowTheSwitch)
{
    TGUIFixture fixture;
    const std::string web = fixture.Login("web", "web-secret");
    // With the switch off the function server items are not on the form at all.
    EXPECT_TRUE(FindItem(GetForm(fixture, web), "FunctionServer-IP").isNull());
    fixture.Config.SetValue("Debug", "FunctionServer", "1");
    const Json::Value form = GetForm(fixture, web);
    const Json::Value& general = form["meta"][0]["items"][0]["items"][0]["items"];
    std::vector<std::string> order;
    for (const Json::Value& item : general)
        order.push_back(item.isMember("id") ? item["id"].asString() : item["label"].asString());
    EXPECT_EQ(order, (std::vector<std::string>{"ComServer", "ComServer-IP", "ComServer-Port", "System-StationNumber",
                                               "rBox", "Communicator-IP", "Communicator-Port", "Function Server",
                                               "FunctionServer-Enabled", "FunctionServer-IP",
                                               "FunctionServer-Port"}));
    // The enable switch lists the items it toggles, including one that sits on the Advance tab at
    // index 3.
    EXPECT_EQ(FindItem(form, "FunctionServer-Enabled")["attr"][0]["data-x-enable"].asString(),
              "FunctionServer-IP FunctionServer-Port FunctionServer-InhouseInquiry");
    const Json::Value& advance = form["meta"][0]["items"][1]["items"][0]["items"];
    EXPECT_EQ(advance[3]["id"].asString(), "FunctionServer-InhouseInquiry");
    EXPECT_EQ(advance[4]["id"].asString(), "Config-ChargeShortestStay");
}

TEST(TGUIConfigFormTest, WithoutPostingObjectThePosTabsAreLeftOut)
{
    TGUIFixture fixture;
    // Clearing Posting on the instance drops both PoS tabs.
    fixture.Instance.Posting = false;
    const std::string admin = fixture.Login("admin", "Adm1n-secret");
    EXPECT_EQ(TabLabels(GetForm(fixture, admin)),
              (std::vector<std::string>{"General", "Advance", "Service", "Internal 1", "Internal 2"}));
}

TEST(TGUIConfigFormTest, UnknownKindGivesAnEmptyItemAndNoKey)
{
    TGUIFixture fixture;
    // Kind 9 is not one the meta compiler knows.
    const TConfigItem odd = {"9", "odd", "Config.Odd", "1", "0", "0", "0", "0"};
    Json::Value item;
    fixture.Gui->CompileMeta(item, odd, xstring("x"));
    // The unknown kind is logged exactly once and the output item stays null.
    EXPECT_EQ(fixture.Instance.CountLines("7 gui: meta compiler unknown object 9"), 1u);
    EXPECT_TRUE(item.isNull());
}

TEST(TGUIConfigFormTest, RowStylesAndHelpers)
{
    // MakeRow(2) gives a count plus one xcss entry per number from 1 to the count: xcss-1 pads its
    // first cell on the left only, xcss-2 pads both cells on both sides, and nothing exists past
    // the count.
    const Json::Value row = TGUI::MakeRow(2);
    EXPECT_EQ(row["count"].asUInt(), 2u);
    Json::Value first;
    Json::Reader().parse(R"([{"padding-left":"20px"},{"padding-left":"20px","padding-right":"30px"}])", first);
    Json::Value second;
    Json::Reader().parse(R"([{"padding-left":"20px","padding-right":"30px"},
                             {"padding-left":"20px","padding-right":"30px"}])",
                         second);
    EXPECT_EQ(row["xcss-1"], first);
    EXPECT_EQ(row["xcss-2"], second);
    EXPECT_FALSE(row.isMember("xcss-3"));
    // A count of zero gives no style entries at all.
    EXPECT_FALSE(TGUI::MakeRow(0).isMember("xcss-1"));
    Json::Value labels;
    // A plain label with empty second text and zero adds only the label and xtype keys.
    TGUI::AddLabel(labels, "plain", "", 0);
    EXPECT_EQ(labels["items"][0].getMemberNames(), (std::vector<std::string>{"label", "xtype"}));
}

} // namespace
