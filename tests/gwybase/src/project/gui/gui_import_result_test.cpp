/*
 * Tests gui_import::FailedStatements and gui_import::DescribeRun against files in a temporary
 * folder. FailedStatements reads the CR-separated error log from a byte mark on and pairs each
 * statement line with the "  -> " error line after it. DescribeRun looks up each named script
 * under a prefix in the import folder. It sorts the scripts into done, not run and refused by
 * their suffix, adds the failures the log gained since the mark, and sets success.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/gui/gui/gui_import_result.h"

namespace {

// Binary mode keeps the CR line ends byte for byte, so sizes of the constants match file offsets.
// The default open truncates, which lets the first test shrink the log below its mark.
void WriteImportFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The error log of two runs, as the import writes it: lines ended by CR, a time header per run.
const std::string kEarlierRun = "\r# 2026.12.01 10:00:00 #\rDELETE FROM old;\r  -> no such table: old\r";
// This run holds two failed statements, which is why every case that logs it expects exactly two
// failures.
const std::string kThisRun = "\r# 2026.12.13 09:00:00 #\rINSERT INTO 'A' VALUES(1);\r  -> no such table: A\r"
                             "SELEC 1;\r  -> near \"SELEC\": syntax error\r";

TEST(TGUIImportResultTest, FailedStatementsAreThoseTheLogGainedSinceTheMark)
{
    TSqlTestFolder folder;
    const std::string log = folder.File("error.log");
    // The log does not exist yet: mark 0 gives an empty array rather than an error.
    EXPECT_EQ(gui_import::FailedStatements(log, 0).size(), 0u) << "no log, no failures";
    WriteImportFile(log, kEarlierRun + kThisRun);
    // The mark is the log's size before this run, so the earlier run's DELETE in the same file is
    // not reported.
    const Json::Value failures = gui_import::FailedStatements(log, kEarlierRun.size());
    ASSERT_EQ(failures.size(), 2u) << failures;
    EXPECT_EQ(failures[0]["statement"], "INSERT INTO 'A' VALUES(1);");
    EXPECT_EQ(failures[0]["error"], "no such table: A");
    EXPECT_EQ(failures[1]["statement"], "SELEC 1;");
    EXPECT_EQ(failures[1]["error"], "near \"SELEC\": syntax error");
    // A mark at the log's end means nothing was gained.
    EXPECT_EQ(gui_import::FailedStatements(log, kEarlierRun.size() + kThisRun.size()).size(), 0u);
    // A log that was emptied and written anew since the mark is read from its start.
    WriteImportFile(log, kThisRun);
    // The rewritten log (this run only) is now shorter than the mark, so it is read from offset 0
    // and both failures show again.
    EXPECT_EQ(gui_import::FailedStatements(log, kEarlierRun.size() + kThisRun.size()).size(), 2u);
}

TEST(TGUIImportResultTest, ARunReportsEachScriptAndSucceedsOnlyWhenAllRanCleanly)
{
    const struct {
        const char* name;
        std::vector<std::string> ran;      // left with ".done"
        std::vector<std::string> waiting;  // still in the folder
        std::string logged;                // what the error log gained
        bool success;
        std::vector<std::string> refused = {};  // set aside with ".refused"
    } cases[] = {
        {"one clean script", {"a.import"}, {}, "", true},
        {"a failed statement", {"a.import"}, {}, kThisRun, false},
        {"a script that did not run", {"a.import"}, {"b.import"}, "", false},
        {"no script at all", {}, {}, "", false},
        {"a refused script", {}, {}, "", false, {"c.import"}},
    };
    for (const auto& c : cases) {
        TSqlTestFolder folder;
        const std::string import = folder.Path() + "/";
        // Every case starts with the earlier run in the log and passes its size as the mark, so
        // only c.logged, appended below, can count as failed.
        WriteImportFile(import + "error.log", kEarlierRun);
        std::vector<std::string> scripts;
        for (const std::string& name : c.ran) {
            // On disk a script is the prefix "t1." plus its name plus a state suffix. The scripts
            // list holds bare names, so DescribeRun must find the state from the folder.
            WriteImportFile(import + "t1." + name + ".done", "");
            scripts.push_back(name);
        }
        for (const std::string& name : c.waiting) {
            WriteImportFile(import + "t1." + name, "");
            scripts.push_back(name);
        }
        for (const std::string& name : c.refused) {
            WriteImportFile(import + "t1." + name + ".refused", "");
            scripts.push_back(name);
        }
        std::ofstream(import + "error.log", std::ios::binary | std::ios::app) << c.logged;
        Json::Value message(Json::objectValue);
        gui_import::DescribeRun(import, "t1.", scripts, kEarlierRun.size(), message);
        EXPECT_EQ(message["success"].asBool(), c.success) << c.name;
        EXPECT_EQ(message["done"].size(), c.ran.size()) << c.name;
        // A refused script counts both in notRun and in refused. An empty script list reports no
        // failure yet still is not a success.
        EXPECT_EQ(message["notRun"].size(), c.waiting.size() + c.refused.size()) << c.name;
        EXPECT_EQ(message["refused"].size(), c.refused.size()) << c.name;
        EXPECT_EQ(message["failed"].size(), c.logged.empty() ? 0u : 2u) << c.name;
        if (!c.waiting.empty()) {
            EXPECT_EQ(message["notRun"][0], c.waiting.front()) << c.name;
        }
    }
}

} // namespace
