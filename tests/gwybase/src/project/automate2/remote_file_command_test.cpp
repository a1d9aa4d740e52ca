// The remote file commands: elements in their order, and the answer fields as the system
// reads them (missing and non-numeric texts as 0, no file for 0 and 4294967295).
#include <gtest/gtest.h>

#include "generic/xml/xmlwrapper.h"
#include "project/automate2/remote_file_command.h"

namespace {

// Build writes id, then ref, then the pairs in the order given. An empty value becomes a
// self-closing element and &, < and > are escaped. MOVE, LIST and OPEN give ids 211, 223 and 200.
TEST(TRemoteFileCommand, ElementsStandInTheirOrderWithEscapedValues)
{
    EXPECT_EQ(RemoteFile::Build(RemoteFile::MOVE, 257,
                                {{"source", "INHOUSE.PMS"}, {"target", "HOTEL.IMP"}, {"override", "1"}, {"move", "1"}}),
              "<dc><id>211</id><ref>257</ref><source>INHOUSE.PMS</source><target>HOTEL.IMP</target>"
              "<override>1</override><move>1</move></dc>");
    EXPECT_EQ(RemoteFile::Build(RemoteFile::LIST, 25601, {{"dir", ""}}), "<dc><id>223</id><ref>25601</ref><dir/></dc>")
        << "an empty remote folder";
    EXPECT_EQ(RemoteFile::Build(RemoteFile::OPEN, 1, {{"file", "a&b<c>.pms"}}),
              "<dc><id>200</id><ref>1</ref><file>a&amp;b&lt;c&gt;.pms</file></dc>");
}

// A fileno of -1 reads as 0xFFFFFFFF, a non-numeric or missing field reads as 0, and leading
// whitespace in remain is skipped. HasFile is false for both 0 and 0xFFFFFFFF.
TEST(TRemoteFileCommand, AnswerFieldsReadAsTheSystemReadsThem)
{
    struct TCase {
        const char* Document;
        uint32_t FileNo;
        bool HasFile;
        uint32_t Err;
        int64_t Remain;
    };
    const TCase cases[] = {
        {"<dc><id>200</id><fileno>7</fileno><err>0</err></dc>", 7, true, 0, 0},
        {"<dc><id>200</id><fileno>0</fileno><err>0</err></dc>", 0, false, 0, 0},
        {"<dc><id>200</id><fileno>4294967295</fileno><err>0</err></dc>", 0xFFFFFFFFu, false, 0, 0},
        {"<dc><id>200</id><fileno>-1</fileno><err>183</err></dc>", 0xFFFFFFFFu, false, 183, 0},
        {"<dc><id>205</id><fileno>x</fileno><remain>\t 12</remain></dc>", 0, false, 0, 12},
        {"<dc><id>205</id></dc>", 0, false, 0, 0},
    };
    for (const TCase& c : cases) {
        RemoteFile::TAnswer answer;
        ASSERT_TRUE(answer.Read(XXML(c.Document))) << c.Document;
        EXPECT_EQ(answer.FileNo, c.FileNo) << c.Document;
        EXPECT_EQ(answer.HasFile(), c.HasFile) << c.Document;
        EXPECT_EQ(answer.Err, c.Err) << c.Document;
        EXPECT_EQ(answer.Remain, c.Remain) << c.Document;
    }
    RemoteFile::TAnswer other;
    // Read returns false when the root is not dc.
    EXPECT_FALSE(other.Read(XXML("<other><id>200</id></other>")));
}

// Names are kept exactly as given, with path and case, and a file without an action attribute
// reads action 0.
TEST(TRemoteFileCommand, ListEntriesKeepNameAndAction)
{
    RemoteFile::TAnswer answer;
    ASSERT_TRUE(answer.Read(XXML("<dc><id>233</id><ref>0</ref><err>0</err><dir>c:/pos/</dir><lst>"
                                 "<file name=\"c:/pos/HOTEL.EXP\" action=\"3\"/><file name=\"hotel.imp\"/></lst></dc>")));
    EXPECT_EQ(answer.Id, 233);
    EXPECT_EQ(answer.Dir, "c:/pos/");
    ASSERT_EQ(answer.List.size(), 2u);
    EXPECT_EQ(answer.List[0].Name, "c:/pos/HOTEL.EXP");
    EXPECT_EQ(answer.List[0].Action, 3);
    EXPECT_EQ(answer.List[1].Name, "hotel.imp");
    EXPECT_EQ(answer.List[1].Action, 0);
}

} // namespace
