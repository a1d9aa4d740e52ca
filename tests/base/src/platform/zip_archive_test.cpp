/*
 * Tests TZipWriter and TZipReader against each other and against the system's unzip and zipinfo
 * tools. Each test writes files into a TSqlTestFolder, packs them inside a block so the writer is
 * closed before anything reads the archive, then checks integrity, lookup by name and by index,
 * block and whole reads, extraction, file modes, passwords with entry comments, and the refusal of
 * damaged data.
 */
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/platform/shell_output.h"

namespace {

std::string Lines(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " of the log\n";
    return text;
}

TEST(TZipArchiveTest, WrittenArchivePassesUnzipAndReadsBackInBlocks)
{
    TSqlTestFolder folder;
    const std::string content = Lines(20000);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // AddFile reads it.
    std::ofstream(folder.File("main.log"), std::ios::binary) << content;
    std::ofstream(folder.File("small.txt"), std::ios::binary) << "x";
    {
        platform::TZipWriter writer;
        ASSERT_TRUE(writer.Create(folder.File("a.zip")));
        EXPECT_TRUE(writer.AddFile(folder.File("main.log"), "Main.LOG"));
        EXPECT_TRUE(writer.AddFile(folder.File("small.txt"), "sub/small.txt"));
        // A missing source gives false, but the writer stays usable and Close still succeeds.
        EXPECT_FALSE(writer.AddFile(folder.File("missing"), "missing"));
        EXPECT_TRUE(writer.Close());
    }
    // unzip -t tests every entry; exit code 0 means the archive is sound.
    EXPECT_EQ(std::system(("unzip -tq '" + folder.File("a.zip") + "' >/dev/null").c_str()), 0);

    platform::TZipReader reader;
    ASSERT_TRUE(reader.Open(folder.File("a.zip")));
    EXPECT_FALSE(reader.Locate("other.log"));
    ASSERT_TRUE(reader.Locate("main.log")); // ignoring case
    EXPECT_EQ(reader.EntrySize(), content.size());
    ASSERT_TRUE(reader.OpenEntry());
    std::string read;
    char block[4096];
    // ReadBlock's count is appended until it returns 0 or less.
    for (int64_t got; (got = reader.ReadBlock(block, sizeof block)) > 0;)
        read.append(block, size_t(got));
    EXPECT_EQ(read, content);
    ASSERT_TRUE(reader.Locate("SUB/SMALL.TXT"));
    ASSERT_TRUE(reader.ExtractTo(folder.File("out.txt")));
    std::ifstream extracted(folder.File("out.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(extracted), {}), "x");
    // A plain text file is not accepted as an archive.
    EXPECT_FALSE(platform::TZipReader().Open(folder.File("main.log")));
}

mode_t Mode(const std::string& path)
{
    struct stat status{};
    // Keeps only the permission bits; 0 when stat fails, so a missing file never equals 0600.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

TEST(TZipArchiveTest, PasswordEntriesWithCommentsAreReadByUnzip)
{
    TSqlTestFolder folder;
    const std::string content = Lines(5000);
    std::ofstream(folder.File("table.export"), std::ios::binary) << content;
    std::ofstream(folder.File("empty.export"), std::ios::binary) << "";
    const std::string zip = folder.File("data.zip");
    {
        platform::TZipWriter writer;
        // The second argument is the password; the third of AddFile is the entry comment.
        ASSERT_TRUE(writer.Create(zip, "s3cret pass"));
        EXPECT_TRUE(writer.IsOpen());
        EXPECT_TRUE(writer.AddFile(folder.File("table.export"), "Table.export", "instance 1.0"));
        EXPECT_TRUE(writer.AddFile(folder.File("empty.export"), "empty.export", "instance 1.0"));
        EXPECT_TRUE(writer.Close());
        EXPECT_FALSE(writer.IsOpen());
    }
    // The archive is created readable and writable by its owner only.
    EXPECT_EQ(Mode(zip), mode_t(0600));
    int status = -1;
    EXPECT_EQ(Shell("unzip -P 's3cret pass' -p '" + zip + "' Table.export", &status), content);
    EXPECT_EQ(status, 0);
    Shell("unzip -P 's3cret pass' -tq '" + zip + "' >/dev/null", &status);
    EXPECT_EQ(status, 0);
    // With the wrong password unzip must not give the content and must exit non-zero.
    EXPECT_NE(Shell("unzip -P wrong -p '" + zip + "' Table.export 2>/dev/null", &status), content);
    EXPECT_NE(status, 0);
    // zipinfo -v prints each entry's details, among them its encryption and its comment.
    const std::string details = Shell("zipinfo -v '" + zip + "'", &status);
    EXPECT_NE(details.find("encrypted"), std::string::npos) << details;
    EXPECT_NE(details.find("instance 1.0"), std::string::npos) << details;
}

TEST(TZipArchiveTest, EntriesAreReachedByIndexAndReadWhole)
{
    TSqlTestFolder folder;
    // Index order is the order of AddFile, so Goto(i) must land on entries[i].
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"MD5", "0123456789abcdef0123456789abcdef"}, {"program", Lines(3000)}, {"note.txt", "n"}};
    {
        platform::TZipWriter writer;
        ASSERT_TRUE(writer.Create(folder.File("a.zip")));
        for (const auto& [name, bytes] : entries) {
            std::ofstream(folder.File(name), std::ios::binary) << bytes;
            ASSERT_TRUE(writer.AddFile(folder.File(name), name));
        }
        ASSERT_TRUE(writer.Close());
    }
    platform::TZipReader reader;
    ASSERT_TRUE(reader.Open(folder.File("a.zip")));
    for (size_t index = 0; index < entries.size(); ++index) {
        ASSERT_TRUE(reader.Goto(int(index))) << index;
        EXPECT_EQ(reader.EntryName(), entries[index].first);
        EXPECT_EQ(reader.EntrySize(), entries[index].second.size());
        std::vector<char> bytes;
        ASSERT_TRUE(reader.Read(bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), entries[index].second);
    }
    // One past the last index and a negative index both fail.
    EXPECT_FALSE(reader.Goto(int(entries.size())));
    EXPECT_FALSE(reader.Goto(-1));
    // Locate ignores case, but EntryName gives the name as it was stored.
    ASSERT_TRUE(reader.Locate("md5"));
    EXPECT_EQ(reader.EntryName(), "MD5");
    ASSERT_TRUE(reader.Locate("PROGRAM"));
    ASSERT_TRUE(reader.ExtractTo(folder.File("unpacked")));
    // Extracted files get the same owner-only mode as the archive.
    EXPECT_EQ(Mode(folder.File("unpacked")), mode_t(0600));
}

TEST(TZipArchiveTest, DamagedEntryIsNeitherReadNorExtracted)
{
    TSqlTestFolder folder;
    std::string content;
    // A linear congruential sequence picks the letters, so the text compresses poorly and its
    // compressed data reaches well past the damaged offset.
    for (uint32_t i = 0, x = 7; i < 200000; ++i, x = x * 1103515245u + 12345u)
        content += char('a' + (x >> 16) % 26);
    std::ofstream(folder.File("log"), std::ios::binary) << content;
    {
        platform::TZipWriter writer;
        ASSERT_TRUE(writer.Create(folder.File("a.zip")));
        ASSERT_TRUE(writer.AddFile(folder.File("log"), "log"));
        ASSERT_TRUE(writer.Close());
    }
    {
        // A byte in the middle of the compressed data.
        std::fstream file(folder.File("a.zip"), std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(30 + 3 + 50000);
        // XOR with a non-zero mask always changes the byte.
        const char byte = char(file.get() ^ 0x5a);
        file.seekp(30 + 3 + 50000);
        file.put(byte);
    }
    platform::TZipReader reader;
    ASSERT_TRUE(reader.Open(folder.File("a.zip")));
    ASSERT_TRUE(reader.Locate("log"));
    std::vector<char> bytes;
    // Read reports the damaged entry instead of handing out wrong bytes.
    EXPECT_FALSE(reader.Read(bytes));
    // An existing file with old content shows what a failed extraction leaves behind.
    std::ofstream(folder.File("out"), std::ios::binary) << "old";
    EXPECT_FALSE(reader.ExtractTo(folder.File("out")));
    // After the failed ExtractTo the target can no longer be opened, so neither partial nor old
    // content is left.
    EXPECT_FALSE(std::ifstream(folder.File("out")).good());
}

} // namespace
