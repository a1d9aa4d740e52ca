// SQL import files: which files run, one transaction, missing tables made on the fly, the
// error log, and the ".done" names.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "gwybase/src/project/instance/instance_fixture.h"

namespace {

class InstanceImportTest : public InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        Connected();
        // Pos.Shifts is dropped so that the missing-table test finds it absent and can check that
        // the import creates it.
        instance_->GetMasterDatabase()->GetConnection()->DropTable("Pos.Shifts");
        // The folder is set to owner-only because the import refuses a folder that group or others
        // can write to; the refusal test changes the mode and then sets it back to 0700.
        std::filesystem::create_directory(Import());
        ::chmod(Import().c_str(), 0700);
    }

    std::string Import() const { return Data() + "import/"; }
    void WriteFile(const std::string& name, const std::string& content) const
    {
        // Binary mode keeps "\r\n" and a lone "\r" exactly as written, and the splitting test
        // depends on those bytes.
        std::ofstream(Import() + name, std::ios::binary) << content;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Import() + name); }
    std::string Config(const std::string& key) const
    {
        // group_concat joins every row stored under the key with '|', so two inserts under one key
        // read as "1|2". No rows gives an empty value, which is returned as "(none)" so it can be
        // told apart from a stored value.
        const std::string value = Value("SELECT group_concat(Value,'|') FROM 'Interface.Config' WHERE "
                                        "Section='Import' AND Key='" + key + "';");
        return value.empty() ? "(none)" : value;
    }
};

} // namespace

// Only the exact lower-case suffix ".import" runs. "b.txt", "c.IMPORT" and "d.import.done" are
// left unrun and keep their names. A directory called "e.import" is skipped and is not renamed.
TEST_F(InstanceImportTest, OnlyFilesEndingInImportRunAndGetTheirDoneName)
{
    WriteFile("a.import", "INSERT INTO 'Interface.Config' VALUES('Import','a','1');");
    WriteFile("b.txt", "INSERT INTO 'Interface.Config' VALUES('Import','b','1');");
    WriteFile("c.IMPORT", "INSERT INTO 'Interface.Config' VALUES('Import','c','1');");
    WriteFile("d.import.done", "INSERT INTO 'Interface.Config' VALUES('Import','d','1');");
    std::filesystem::create_directory(Import() + "e.import");
    instance_->ImportQueries();

    EXPECT_EQ("1", Config("a"));
    for (const char* key : {"b", "c", "d"})
        EXPECT_EQ("(none)", Config(key)) << key;
    EXPECT_FALSE(Exists("a.import"));
    EXPECT_TRUE(Exists("a.import.done"));
    EXPECT_TRUE(Exists("b.txt") && Exists("c.IMPORT") && Exists("d.import.done"));
    EXPECT_TRUE(std::filesystem::is_directory(Import() + "e.import"));
    EXPECT_TRUE(WaitForLine(6, "database execute querys from 'a.import'"));
    EXPECT_FALSE(Exists("error.log"));
}

TEST_F(InstanceImportTest, PiecesAreSplitAtCarriageReturnsAndCommentsSkipped)
{
    // Pieces are split at '\r'. Surrounding blanks and newlines are trimmed, and a piece that
    // starts with '#' is skipped whole. So the 'x' insert after the semicolon on the indented
    // comment line never runs, leaving "1|2".
    WriteFile("lines.import", "# a comment\r\n"
                              "INSERT INTO 'Interface.Config' VALUES('Import','lines','1');\r\n"
                              "   \r\n"
                              "\n\n   # indented comment; INSERT INTO 'Interface.Config' VALUES('Import','lines','x');\r"
                              "   INSERT INTO 'Interface.Config' VALUES('Import','lines','2');   \r\n");
    instance_->ImportQueries();
    EXPECT_EQ("1|2", Config("lines"));
    EXPECT_FALSE(Exists("error.log"));
}

TEST_F(InstanceImportTest, EmptyFolderStillOpensAndCommitsTheTransaction)
{
    // The trace shows that exactly one BEGIN and one COMMIT are issued even when there is no file
    // to run.
    TStatementTrace trace(Handle());
    instance_->ImportQueries();
    EXPECT_EQ((std::vector<std::string>{"BEGIN TRANSACTION;", "COMMIT TRANSACTION;"}), trace.Statements());
}

TEST_F(InstanceImportTest, MissingListedTableIsCreatedAndTheStatementRunsOnce)
{
    // The insert before the statement on the missing table is stored once.
    WriteFile("shifts.import", "INSERT INTO 'Interface.Config' VALUES('Import','before','1'); "
                               "INSERT INTO 'Pos.Shifts'(Shift,FromTime,ToTime) VALUES(3,'0600','1400'); "
                               "INSERT INTO 'Interface.Config' VALUES('Import','after','1');");
    instance_->ImportQueries();
    EXPECT_EQ("1", Config("before"));
    EXPECT_EQ("1", Config("after"));
    // The count of 1 shows that the statement on the missing table ran once, after the table was
    // created.
    EXPECT_EQ("1", Value("SELECT count(*) FROM 'Pos.Shifts' WHERE Shift=3;"));
    EXPECT_FALSE(Exists("error.log"));
    EXPECT_TRUE(Exists("shifts.import.done"));
}

TEST_F(InstanceImportTest, FailuresGoToTheErrorLogUnderOneHeader)
{
    // A failing statement does not stop the statements after it: "one" is still stored, and both
    // files still get their ".done" names.
    WriteFile("1.import", "BAD STATEMENT;\r\nINSERT INTO 'Interface.Config' VALUES('Import','one','1');");
    WriteFile("2.import", "INSERT INTO 'Nowhere' VALUES(1);\rSELECT abs(-9223372036854775807 - 1);");
    TStatementTrace trace(Handle());
    instance_->ImportQueries();

    // The statement that overflows is traced twice: it fails, is tried a second time, and is then
    // logged.
    EXPECT_EQ(2u, trace.Count("SELECT abs(")) << "a failing statement is tried twice";
    EXPECT_EQ("1", Config("one"));
    EXPECT_TRUE(Exists("1.import.done") && Exists("2.import.done"));
    const std::string log = ReadText(Import() + "error.log");
    // The log starts with '\r' and has one timestamped header for the whole run. After it, each
    // failed statement is followed by its "  -> message" line, and every line ends in '\r', across
    // both files.
    const std::regex block("\r# \\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2} #\r"
                           "BAD STATEMENT;\r  -> near \"BAD\": syntax error\r"
                           "INSERT INTO 'Nowhere' VALUES\\(1\\);\r  -> no such table: Nowhere\r"
                           "SELECT abs\\(-9223372036854775807 - 1\\);\r  -> integer overflow\r");
    EXPECT_TRUE(std::regex_match(log, block)) << log;

    // A second run with a failure appends a block of its own.
    WriteFile("3.import", "BAD AGAIN;");
    instance_->ImportQueries();
    const std::string second = ReadText(Import() + "error.log");
    // The first run's block must still stand unchanged at offset 0; the second header is then
    // searched for after it.
    EXPECT_EQ(0u, second.find(log));
    EXPECT_NE(std::string::npos, second.find(" #\rBAD AGAIN;\r  -> near \"BAD\": syntax error\r", log.size()));
}

TEST_F(InstanceImportTest, FolderWritableByOthersIsRefusedAndItsScriptSetAside)
{
    // Mode 0770 makes the folder writable by the group and 0707 makes it writable by others; each
    // is refused.
    for (const mode_t mode : {mode_t{0770}, mode_t{0707}}) {
        WriteFile("a.import", "INSERT INTO 'Interface.Config' VALUES('Import','a','1');");
        ::chmod(Import().c_str(), mode);
        instance_->ImportQueries();
        EXPECT_EQ("(none)", Config("a"));
        EXPECT_FALSE(Exists("a.import"));
        // The refused script is renamed to ".refused" instead of being run or marked done.
        EXPECT_TRUE(Exists("a.import.refused"));
        EXPECT_FALSE(Exists("a.import.done"));
    }
    EXPECT_TRUE(WaitForLine(2, "database import refused, folder '" + Import() + "' is writable by other users"));
    EXPECT_TRUE(WaitForLine(4, "database import: 'a.import' set aside as 'a.import.refused'"));
    // Once the folder is the owner's again, a later import does not run the set-aside script.
    ::chmod(Import().c_str(), 0700);
    // The ".refused" name no longer ends in ".import", so the script stays unrun even after the
    // folder is the owner's again.
    instance_->ImportQueries();
    EXPECT_EQ("(none)", Config("a"));
    EXPECT_TRUE(Exists("a.import.refused"));
}

TEST_F(InstanceImportTest, ImportCommandRunsTheFilesOnAConnectedDatabase)
{
    WriteFile("cmd.import", "INSERT INTO 'Interface.Config' VALUES('Import','cmd','1');");
    // Trigger 11126 runs the import on the connected database and returns true.
    EXPECT_TRUE(instance_->TriggerFunction(11126));
    EXPECT_EQ("1", Config("cmd"));
    EXPECT_TRUE(Exists("cmd.import.done"));
}

TEST_F(InstanceImportTest, ConnectingRunsTheImport)
{
    // The instance is dropped so that Connected() builds a new one; the file written before
    // connecting is imported while it connects.
    instance_.reset();
    WriteFile("start.import", "INSERT INTO 'Interface.Config' VALUES('Import','start','1');");
    Connected();
    EXPECT_EQ("1", Config("start"));
    EXPECT_TRUE(Exists("start.import.done"));
}
