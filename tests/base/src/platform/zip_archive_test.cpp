#include "platform/zip_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"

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
    std::ofstream(folder.File("main.log"), std::ios::binary) << content;
    std::ofstream(folder.File("small.txt"), std::ios::binary) << "x";
    {
        platform::TZipWriter writer;
        ASSERT_TRUE(writer.Create(folder.File("a.zip")));
        EXPECT_TRUE(writer.AddFile(folder.File("main.log"), "Main.LOG"));
        EXPECT_TRUE(writer.AddFile(folder.File("small.txt"), "sub/small.txt"));
        EXPECT_FALSE(writer.AddFile(folder.File("missing"), "missing"));
        EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(std::system(("unzip -tq " + folder.File("a.zip") + " >/dev/null").c_str()), 0);

    platform::TZipReader reader;
    ASSERT_TRUE(reader.Open(folder.File("a.zip")));
    EXPECT_FALSE(reader.Locate("other.log"));
    ASSERT_TRUE(reader.Locate("main.log")); // ignoring case
    EXPECT_EQ(reader.EntrySize(), content.size());
    ASSERT_TRUE(reader.OpenEntry());
    std::string read;
    char block[4096];
    for (int64_t got; (got = reader.ReadBlock(block, sizeof block)) > 0;)
        read.append(block, size_t(got));
    EXPECT_EQ(read, content);
    ASSERT_TRUE(reader.Locate("SUB/SMALL.TXT"));
    ASSERT_TRUE(reader.ExtractTo(folder.File("out.txt")));
    std::ifstream extracted(folder.File("out.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(extracted), {}), "x");
    EXPECT_FALSE(platform::TZipReader().Open(folder.File("main.log")));
}

} // namespace
