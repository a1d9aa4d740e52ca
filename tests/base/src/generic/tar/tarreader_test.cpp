/*
 * Exercises the incremental tar reader. TarInit sets up a stream and TarSetHeader names a caller
 * record to fill. Repeated TarProcess calls then consume NextIn/AvailIn, complete each header into
 * that record and hand out entry data as EntryData/EntryLength pointing into the input, returning
 * 2 once an entry is finished. Archives are assembled in memory from hand-made ustar blocks, so
 * the header fields, padding and end blocks are known exactly. The tests check that any split of
 * the input gives the same entries, the TotalIn and TotalData counters, base-256 sizes, directory
 * and end-block detection, and that TarEnd clears State.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "generic/tar/tarstream.h"

namespace {

// One ustar header block.
std::string HeaderBlock(const std::string& name, uint64_t size, char type, uint32_t time = 01234567,
                        bool base256 = false)
{
    // Fields sit at the ustar offsets: name 0, mode 100, uid 108, gid 116, size 124, mtime 136,
    // checksum 148, type 156, magic 257, version 263.
    std::string block(512, '\0');
    std::memcpy(&block[0], name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(&block[100], 8, "%07o", 0644);
    std::snprintf(&block[108], 8, "%07o", 0);
    std::snprintf(&block[116], 8, "%07o", 0);
    if (base256) {
        // Base-256 size: the high bit of the first size byte is set, and the value is written
        // big-endian into the last eight of the twelve size bytes (128 to 135).
        block[124] = char(0x80);
        for (int i = 0; i < 8; ++i)
            block[135 - i] = char((size >> (8 * i)) & 0xFF);
    } else {
        // Eleven octal digits plus the terminating zero fill the twelve-byte size field.
        std::snprintf(&block[124], 12, "%011llo", static_cast<unsigned long long>(size));
    }
    std::snprintf(&block[136], 12, "%011o", time);
    block[156] = type;
    std::memcpy(&block[257], "ustar", 6);
    std::memcpy(&block[263], "00", 2);
    // The checksum field counts as eight blanks while every byte of the block is summed, as ustar
    // requires. The sum is then written as six octal digits and a zero, leaving the last blank in
    // place.
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char ch : block)
        sum += ch;
    std::snprintf(&block[148], 8, "%06o", sum);
    return block;
}

std::string Entry(const std::string& name, const std::string& data, char type = '0', bool base256 = false)
{
    std::string entry = HeaderBlock(name, data.size(), type, 01234567, base256) + data;
    // Rounds up to whole 512-byte blocks: 100 data bytes give 512 + 512 bytes, no data gives only
    // the 512-byte header.
    entry.resize((entry.size() + 511) / 512 * 512, '\0');
    return entry;
}

std::string EndBlocks()
{
    // Two zero blocks end an archive, and the reader reports each one as its own entry.
    return std::string(1024, '\0');
}

struct TEntry {
    std::string name;
    uint64_t size = 0;
    uint64_t time = 0;
    // directory and end hold the results of TarIsDirectory and TarIsEndBlock, which return -1, 0
    // or 1.
    int directory = 0;
    int end = 0;
    std::string data;
    bool operator==(const TEntry&) const = default;
};

// Reads an archive handed in pieces of step bytes, the way the web interface unpacks uploads.
std::vector<TEntry> ReadArchive(const std::string& archive, size_t step, int flush = TarStopAfterHeader,
                                uint32_t* totalData = nullptr)
{
    TTarStream stream;
    EXPECT_EQ(TarInit(stream), 0);
    TTarHeader header{};
    // TarProcess fills this record; its Complete flag shows when a whole header has been read.
    EXPECT_EQ(TarSetHeader(stream, header), 0);
    std::vector<TEntry> entries;
    // open marks that the current header has been recorded, so each entry is pushed once while
    // Complete stays set during the calls that deliver its data.
    bool open = false;
    for (size_t at = 0; at < archive.size(); at += step) {
        stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data()) + at;
        stream.AvailIn = uint32_t(std::min(step, archive.size() - at));
        // TarProcess can return with input left, for example right after a header when stopping
        // there, so it is called until this piece is used up.
        while (stream.AvailIn) {
            const int result = TarProcess(stream, flush);
            EXPECT_TRUE(result == 0 || result == 2);
            if (header.Complete && !open) {
                // Block starts with the zero-terminated name field, so reading it as a C string
                // yields the entry name.
                entries.push_back({reinterpret_cast<const char*>(header.Block), header.Size, header.Time,
                                   TarIsDirectory(header), TarIsEndBlock(header), ""});
                open = true;
            }
            if (stream.EntryLength)
                entries.back().data.append(reinterpret_cast<const char*>(stream.EntryData), stream.EntryLength);
            if (result == 2)
                open = false;
        }
    }
    // Every input byte must be counted, end blocks included.
    EXPECT_EQ(stream.TotalIn, archive.size());
    if (totalData)
        *totalData = stream.TotalData;
    EXPECT_EQ(TarEnd(stream), 0);
    EXPECT_EQ(stream.State, nullptr);
    return entries;
}

} // namespace

TEST(TarReaderTest, EntriesDataAndEndBlocks)
{
    const std::string archive = Entry("dir/", "", '5') + Entry("dir/a.txt", std::string(100, 'a')) +
                                Entry("dir/b.bin", std::string(512, 'b')) + Entry("empty", "") +
                                Entry("dir/c", "ccc") + EndBlocks();
    uint32_t totalData = 0;
    // The whole archive in one piece, stopping after each header.
    const auto entries = ReadArchive(archive, archive.size(), TarStopAfterHeader, &totalData);
    // Seven entries: five members plus the two end blocks, each reported with end set to 1.
    ASSERT_EQ(entries.size(), 7u);
    const std::vector<TEntry> expected = {
        {"dir/", 0, 01234567, 1, 0, ""},
        {"dir/a.txt", 100, 01234567, 0, 0, std::string(100, 'a')},
        {"dir/b.bin", 512, 01234567, 0, 0, std::string(512, 'b')},
        {"empty", 0, 01234567, 0, 0, ""},
        {"dir/c", 3, 01234567, 0, 0, "ccc"},
        {"", 0, 0, 0, 1, ""},
        {"", 0, 0, 0, 1, ""},
    };
    EXPECT_EQ(entries, expected);
    // a.txt pads to 512, b.bin fills exactly 512 and c pads to 512; the directory and the empty
    // file add no data blocks.
    EXPECT_EQ(totalData, 512u + 512u + 512u); // data and padding, no headers
}

TEST(TarReaderTest, AnyPieceSizeGivesTheSameResult)
{
    // 70000 bytes span 137 blocks and end partway into the last one.
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    // "sub/" has type '0' but still counts as a directory because of its trailing slash.
    const std::string archive = Entry("one", "1") + Entry("big", big) + Entry("sub/", "", '0') +
                                Entry("last", std::string(511, 'z')) + EndBlocks();
    const auto whole = ReadArchive(archive, archive.size());
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[1].data, big);
    EXPECT_EQ(whole[2].directory, 1);
    // Steps of 1, 3, 511, 512, 513 and 4096 split headers, data and padding at every kind of
    // boundary.
    for (size_t step : {size_t(1), size_t(3), size_t(511), size_t(512), size_t(513), size_t(4096)})
        EXPECT_EQ(ReadArchive(archive, step), whole) << step;
    // Without stopping after the header the entries are the same.
    EXPECT_EQ(ReadArchive(archive, archive.size(), 0), whole);
    EXPECT_EQ(ReadArchive(archive, 1, 0), whole);
}

TEST(TarReaderTest, StepsOfOneEntry)
{
    const std::string archive = Entry("a", std::string(100, 'x')) + Entry("b", "");
    TTarStream stream;
    TarInit(stream);
    stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data());
    // The archive is 1536 bytes: "a" takes a header plus one padded data block, "b" a header only.
    // Only the first 300 bytes of the first header are given here.
    stream.AvailIn = 300;
    // Header only.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    // All 300 given bytes are taken into the partial header.
    EXPECT_EQ(stream.TotalIn, 512u - 212u);
    stream.AvailIn = uint32_t(archive.size() - 300);
    // The remaining input completes the header and the call stops right after it, with no data
    // yet.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(stream.EntryLength, 0u);
    EXPECT_EQ(stream.TotalIn, 512u);
    // Data, then the padding on its own.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(stream.EntryLength, 100u);
    EXPECT_EQ(stream.EntryData, reinterpret_cast<const uint8_t*>(archive.data()) + 512);
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(stream.EntryLength, 0u);
    EXPECT_EQ(stream.TotalIn, 1024u);
    EXPECT_EQ(stream.TotalData, 512u);
    // End of the entry; the next header is prepared without consuming.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 2);
    EXPECT_EQ(stream.TotalIn, 1024u);
    EXPECT_EQ(stream.EntryData, nullptr);
    // Zero-size entry: header, then 2 at once (the input is used up).
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(stream.AvailIn, 0u);
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 2);
    // A call without input delivers nothing.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 2);
    EXPECT_EQ(stream.EntryLength, 0u);
    TarEnd(stream);
}

TEST(TarReaderTest, Base256SizeAndOwnHeaderRecord)
{
    const std::string data(700, 'q');
    // 700 data bytes with the size stored in base-256 form.
    const std::string archive = Entry("gnu", data, '0', true) + EndBlocks();
    TTarStream stream;
    TarInit(stream);
    stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data());
    stream.AvailIn = uint32_t(archive.size());
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    // Without TarSetHeader, the header is read into the record State->Header points to.
    const TTarHeader& own = *stream.State->Header;
    EXPECT_EQ(own.Complete, 1);
    EXPECT_EQ(own.Size, 700u);
    // In the archive byte 135 holds 0xBC, the low byte of 700, yet the record's copy of the block
    // has it and byte 99 at zero, while Size still decodes to 700.
    EXPECT_EQ(own.Block[135], 0);
    EXPECT_EQ(own.Block[99], 0);
    // All 700 bytes are in the input, so they come out in one call.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(stream.EntryLength, 700u);
    TarEnd(stream);
}

TEST(TarReaderTest, FolderAndEndBlockTests)
{
    TTarHeader header{};
    // A record never filled reports -1 for both tests.
    EXPECT_EQ(TarIsDirectory(header), -1);
    EXPECT_EQ(TarIsEndBlock(header), -1);
    const struct {
        std::string block;
        int directory;
        int end;
    } cases[] = {
        {HeaderBlock("folder", 0, '5'), 1, 0},
        {HeaderBlock("folder/", 0, '0'), 1, 0},
        {HeaderBlock("file", 0, '0'), 0, 0},
        {HeaderBlock("", 0, '0'), 0, 0},
        {std::string(512, '\0'), 0, 1},
    };
    for (const auto& c : cases) {
        TTarStream stream;
        TarInit(stream);
        TTarHeader record{};
        TarSetHeader(stream, record);
        stream.NextIn = reinterpret_cast<const uint8_t*>(c.block.data());
        stream.AvailIn = 512;
        // One block is enough to complete the header when stopping after it.
        TarProcess(stream, TarStopAfterHeader);
        EXPECT_EQ(TarIsDirectory(record), c.directory);
        EXPECT_EQ(TarIsEndBlock(record), c.end);
        TarEnd(stream);
    }
}

TEST(TarReaderTest, NamesAreHandedOnAsTheyStand)
{
    // Parent references and absolute paths pass through unchanged; deciding what to do with them
    // is up to the caller.
    const std::string archive = Entry("../outside", "x") + Entry("/abs/path", "y") + EndBlocks();
    const auto entries = ReadArchive(archive, 100);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "../outside");
    EXPECT_EQ(entries[1].name, "/abs/path");
    // A name of the full 100 bytes is cut at 99 by the terminating zero.
    const auto longName = ReadArchive(Entry(std::string(100, 'n'), "") + EndBlocks(), 512);
    EXPECT_EQ(longName[0].name, std::string(99, 'n'));
}

TEST(TarReaderTest, SetHeaderDropsAPartlyReadHeader)
{
    const std::string archive = Entry("first", "1");
    TTarStream stream;
    TarInit(stream);
    TTarHeader record{};
    stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data());
    // 200 bytes go into a partial header in the stream's own record.
    stream.AvailIn = 200;
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    // Switching records drops the partial header, so reading restarts at a header boundary with
    // the next input.
    TarSetHeader(stream, record);
    stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data());
    stream.AvailIn = uint32_t(archive.size());
    // Fed again from the start of the archive, the new record gets the complete header.
    EXPECT_EQ(TarProcess(stream, TarStopAfterHeader), 0);
    EXPECT_EQ(record.Complete, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(record.Block), "first");
    EXPECT_EQ(record.Size, 1u);
    TarEnd(stream);
}

TEST(TarReaderTest, CallWithoutInputDeliversNoData)
{
    const std::string archive = Entry("a", std::string(600, 'x'));
    TTarStream stream;
    TarInit(stream);
    stream.NextIn = reinterpret_cast<const uint8_t*>(archive.data());
    // 612 bytes are the header plus the first 100 data bytes. Flush 0 does not stop after the
    // header, so the data comes out in the same call.
    stream.AvailIn = 612;
    EXPECT_EQ(TarProcess(stream, 0), 0);
    EXPECT_EQ(stream.EntryLength, 100u);
    EXPECT_EQ(stream.AvailIn, 0u);
    EXPECT_EQ(TarProcess(stream, 0), 0);
    EXPECT_EQ(stream.EntryLength, 0u); // nothing new: no stale length from the last call
    TarEnd(stream);
}
