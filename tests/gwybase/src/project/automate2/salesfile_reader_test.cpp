// The reader on real files: records to orders, one transaction per file, archive names,
// and what happens to files that fail.
#include "gwybase/src/project/automate2/salesfile_fixture.h"
#include "project/automate/flagsxml.h"

namespace {

std::string Stamp(const char* date, const char* time)
{
    return std::to_string(xtime(std::string(date) + time, "DD.MM.YYHH:mm:SS").value);
}

} // namespace

TEST_F(TSalesFileTest, RecordsOfASettledInvoiceBecomeItsOrders)
{
    WriteSalesFile("9300,911,3;211,'R1';901,28.12.18;902,14:05:30\r\n"
                   "9301,102,17;11,'2/12,50';22,12,50;201,'Beer'\r\n"
                   "9302,101,1;111,12,50\r\n");
    uint32_t retries = 4;
    ASSERT_TRUE(reader->ReadPostings(retries));
    EXPECT_EQ(retries, 0u);
    const std::string common = "<Flags><OL>3</OL><IN>R1</IN><TS>" + Stamp("28.12.18", "14:05:30") + "</TS><PR>1</PR>";
    EXPECT_EQ(Commands(), (std::vector<std::string>{
                              common + "<PG>17</PG><TX>2</TX><WP>12,50</WP><PT>Beer</PT><SQ>1</SQ></Flags>",
                              common + "<WP>-12,50</WP><PM>1</PM><SQ>2</SQ></Flags>"}));
    EXPECT_EQ(xtime(std::stoll(Stamp("28.12.18", "14:05:30"))).Format("%Y.%m.%d %H:%M:%S"), "2018.12.28 14:05:30");
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
    EXPECT_TRUE(host.HasLine(6, "automate: 2.1 process record: \"9302,101,1;111,12,50\""));
    EXPECT_TRUE(host.HasLine(6, "automate: 2.1 local postings.pms file deleted"));
}

// Header and line fields that are read, left out or that drop what they belong to.
struct TRecordCase {
    const char* Name;
    const char* File;
    std::vector<std::string> Commands;
};

class TSalesFileRecordTest : public TSalesFileTest, public testing::WithParamInterface<TRecordCase> {};

TEST_P(TSalesFileRecordTest, GivesTheseOrders)
{
    WriteSalesFile(GetParam().File);
    ASSERT_TRUE(Read());
    EXPECT_EQ(Commands(), GetParam().Commands);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TSalesFileRecordTest,
    testing::Values(
        TRecordCase{"DroppedInvoiceTakesItsLinesAndTheNextStartsAfresh",
                    "9300,211,A;302,1\n9301,102,1;11,5,00\n9302,101,1;111,5,00\n"
                    "9300,211,B\n9301,102,2;11,1,00\n9302,101,1;111,1,00\n",
                    {"<Flags><IN>B</IN><PR>1</PR><PG>2</PG><TX>99</TX><WP>1,00</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>B</IN><PR>1</PR><WP>-1,00</WP><PM>1</PM><SQ>2</SQ></Flags>"}},
        TRecordCase{"TimeStampNeedsDateAndTime", "9300,211,C;901,28.12.18\n9301,102,1;11,2\n9302,101,1;111,2\n",
                    {"<Flags><IN>C</IN><PR>1</PR><PG>1</PG><TX>99</TX><WP>2</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>C</IN><PR>1</PR><WP>-2</WP><PM>1</PM><SQ>2</SQ></Flags>"}},
        TRecordCase{"LinesBeforeAHeaderAndLinesWithoutAmountOrGroupAreIgnored",
                    "9301,102,1;11,3,00\n9300,211,D\n9301,102,1;11,0;121,1\n9301,11,4,00\n9301,102,3;11,2,00;"
                    "21,0;23,1,00;24,2,00\n9302,101,0;111,2,00\n9302,101,1;111,2,00\n",
                    {"<Flags><IN>D</IN><PR>1</PR><PG>3</PG><TX>3</TX><WP>2,00</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>D</IN><PR>1</PR><WP>-2,00</WP><PM>1</PM><SQ>2</SQ></Flags>"}},
        // Expense lines replace the header's expense total.
        TRecordCase{"ExpenseLinesReplaceTheHeadersExpenses",
                    "9300,211,E;401,9,00;402,1,00\n9301,102,1;11,5,00\n9301,121,1;11,2,00;201,'Tip'\n"
                    "9302,101,1;111,8,00\n",
                    {"<Flags><IN>E</IN><PR>1</PR><PG>1</PG><TX>99</TX><WP>5,00</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>E</IN><PR>1</PR><XP>1</XP><WP>2,00</WP><PT>Tip</PT><SQ>2</SQ></Flags>",
                     "<Flags><IN>E</IN><PR>1</PR><GT>1</GT><WP>1,00</WP><SQ>3</SQ></Flags>",
                     "<Flags><IN>E</IN><PR>1</PR><WP>-8,00</WP><PM>1</PM><SQ>4</SQ></Flags>"}},
        // A 9200 invoice goes to its guest; without 101 it is dropped with its lines; a
        // payment after it still belongs to the open 9300 invoice.
        TRecordCase{"TransferredInvoicesGoToTheirGuest",
                    "9300,211,F\n9301,102,1;11,3,00\n9200,211,G;112,4,00\n9201,102,1;11,4,00\n"
                    "9200,211,H;101,77;112,4,00\n9201,102,2;11,4,00\n9302,101,1;111,3,00\n",
                    {"<Flags><RN>77</RN><IN>H</IN><PR>1</PR><PG>2</PG><TX>99</TX><WP>4,00</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>F</IN><PR>2</PR><PG>1</PG><TX>99</TX><WP>3,00</WP><SQ>1</SQ></Flags>",
                     "<Flags><IN>F</IN><PR>2</PR><WP>-3,00</WP><PM>1</PM><SQ>2</SQ></Flags>"}},
        TRecordCase{"BlankLinesOnly", "\n  \r\n\n", {}}),
    [](const testing::TestParamInfo<TRecordCase>& info) { return info.param.Name; });

// Two files read in the same second get the numbers 1 and 2; each archive holds its file.
TEST_F(TSalesFileTest, ArchivesOfOneSecondTakeTheNextFreeNumber)
{
    const std::string first = "9300,211,A\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n";
    const std::string second = "9300,211,B\n9301,102,1;11,2,00\n9302,101,1;111,2,00\n";
    WriteSalesFile(first);
    ASSERT_TRUE(Read());
    WriteSalesFile(second);
    ASSERT_TRUE(Read());
    EXPECT_EQ(Archived(), (std::vector<std::string>{"postings.20181228_140530_1.txt.gz",
                                                    "postings.20181228_140530_2.txt.gz"}));
    XFileSystem files;
    const std::string unpacked = db.Folder.File("unpacked.txt");
    ASSERT_TRUE(files.GunzipFile(ArchiveFolder() + "postings.20181228_140530_2.txt.gz", unpacked, false));
    EXPECT_EQ(Contents(unpacked), second);
    EXPECT_EQ(Orders().size(), 4u);
}

TEST_F(TSalesFileTest, WithoutBackupTheFileIsDeletedUnarchived)
{
    reader = MakeReader(false);
    WriteSalesFile("");
    ASSERT_TRUE(Read());
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
    EXPECT_TRUE(Archived().empty());
}

TEST_F(TSalesFileTest, NoLocalFileIsDone)
{
    ASSERT_TRUE(Read());
    EXPECT_TRUE(host.Lines.empty());
}

// The file stays after a failed transaction and is posted once when read again, with
// new transfer numbers; its discrepancy message is stored once too.
TEST_F(TSalesFileTest, FailedCommitKeepsTheFileForTheNextTry)
{
    WriteSalesFile("9300,211,A\n9301,102,1;11,3,33\n9301,102,1;11,3,33\n9301,102,1;11,3,33\n"
                   "9302,103,5;101,3;111,10,00\n9300,211,B\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n");
    db.Connection().Exec("CREATE TRIGGER refuse BEFORE INSERT ON 'Messages' WHEN NEW.Command LIKE '%<IN>B</IN>%' "
                         "BEGIN SELECT RAISE(ABORT,'refused'); END;");
    uint32_t retries = 2;
    EXPECT_FALSE(reader->ReadPostings(retries));
    EXPECT_EQ(retries, 2u);
    EXPECT_TRUE(std::filesystem::exists(LocalFile()));
    EXPECT_TRUE(Orders().empty());
    EXPECT_TRUE(host.HasLine(4, "automate: 2.1 local postings.pms file not deleted, database transaction failed (try #3)"));
    EXPECT_EQ(Posting().PendingCount(), 0u);

    db.Connection().Exec("DROP TRIGGER refuse;");
    ASSERT_TRUE(Read());
    const std::vector<TStoredOrder> orders = Orders();
    ASSERT_EQ(orders.size(), 6u);
    EXPECT_EQ(orders[0].ResNo, 5);
    // The failed try stored no transfer number: the next one takes the same numbers.
    EXPECT_NE(orders[0].Command.find("<PR>1</PR>"), std::string::npos);
    EXPECT_EQ(orders[3].MessageID, 1);
    EXPECT_NE(orders[5].Command.find("<PR>2</PR>"), std::string::npos);
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='~' AND Key='TransferNumber';"), "2");
}

// The same bytes again (a restart after the commit, before the deletion) post nothing.
TEST_F(TSalesFileTest, FileAlreadyCommittedIsArchivedWithoutPosting)
{
    const std::string text = "9300,211,A\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n";
    WriteSalesFile(text);
    ASSERT_TRUE(Read());
    WriteSalesFile(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(Orders().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
    EXPECT_EQ(Archived().size(), 2u);
    EXPECT_TRUE(host.HasLine(4, "local postings.pms file already posted"));
    // Another file is posted as usual.
    WriteSalesFile(text + "\n");
    ASSERT_TRUE(Read());
    EXPECT_EQ(Orders().size(), 4u);
}

// A file that cannot be opened is moved aside and reported instead of throwing at every
// start.
TEST_F(TSalesFileTest, UnreadableFileIsMovedAsideAndReported)
{
    std::filesystem::create_directory(LocalFile());
    ASSERT_TRUE(Read());
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
    EXPECT_EQ(Archived(), (std::vector<std::string>{"postings.20181228_140530_1.unreadable"}));
    EXPECT_TRUE(host.HasLine(4, "automate: 2.1 local postings.pms file access denied"));
    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_NE(host.Errors[0].find("postings.20181228_140530_1.unreadable"), std::string::npos);
    EXPECT_TRUE(Orders().empty());
}

// An over-long record refuses its invoice; the others are posted and the file is kept
// aside, never deleted, also when it comes again.
TEST_F(TSalesFileTest, OverLongRecordRefusesItsInvoiceAndKeepsTheFile)
{
    const std::string text = "9300,211,A\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n"
                             "9300,211,B\n9301,102,1;11,2,00;201,'" + std::string(1100, 'x') + "'\n"
                             "9301,102,1;11,3,00\n9302,101,1;111,5,00\n"
                             "9300,211,C\n9301,102,1;11,4,00\n9302,101,1;111,4,00\n";
    WriteSalesFile(text);
    ASSERT_TRUE(Read());
    const std::vector<std::string> commands = Commands();
    ASSERT_EQ(commands.size(), 4u);
    for (const std::string& command : commands)
        EXPECT_EQ(command.find("<IN>B</IN>"), std::string::npos) << command;
    EXPECT_TRUE(host.HasLine(2, "process record refused, "));
    EXPECT_EQ(Archived(), (std::vector<std::string>{"postings.20181228_140530_1.refused.txt"}));
    EXPECT_EQ(Contents(ArchiveFolder() + "postings.20181228_140530_1.refused.txt"), text);
    EXPECT_EQ(host.Errors.size(), 1u);

    WriteSalesFile(text);
    ASSERT_TRUE(Read());
    EXPECT_EQ(Orders().size(), 4u);
    EXPECT_EQ(Archived().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(LocalFile()));
}

// A creator's exception leaves the reader; the file stays and nothing is pending.
TEST_F(TSalesFileTest, InactivePostingObjectLeavesTheFileInPlace)
{
    WriteSalesFile("9300,211,A\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n");
    Posting().Deactivate();
    uint32_t retries = 0;
    EXPECT_THROW(reader->ReadPostings(retries), TMyException);
    EXPECT_TRUE(std::filesystem::exists(LocalFile()));
    EXPECT_EQ(Posting().PendingCount(), 0u);
    host.Posting = nullptr;
    EXPECT_THROW(reader->ReadPostings(retries), TMyException);
}

// A database reset that drops the table of committed files does not block posting.
TEST_F(TSalesFileTest, CommittedFilesTableIsMadeAgainWhenItWent)
{
    WriteSalesFile("9300,211,A\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n");
    ASSERT_TRUE(Read());
    ASSERT_EQ(db.Connection().Exec("DROP TABLE 'Postings.Files';"), SQLite::kOk);
    WriteSalesFile("9300,211,B\n9301,102,1;11,1,00\n9302,101,1;111,1,00\n");
    ASSERT_TRUE(Read());
    EXPECT_EQ(Orders().size(), 4u);
    EXPECT_EQ(db.Value("SELECT count(*) FROM 'Postings.Files';"), "1");
}
