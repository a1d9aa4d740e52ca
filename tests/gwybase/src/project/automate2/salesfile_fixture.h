/*
 * Sets up a sales file reader on a real posting database, with a fake host that records log lines
 * and interface errors. SetUp creates the local exchange folder, builds the mappings on the master
 * database, wires the host to the posting, the mappings and the master, then makes a reader that
 * backs up its postings. A test writes postings.pms into the local folder, calls Read and then
 * checks the file contents, the sorted names in the archive folder and the host's recorded lines.
 * MakeReader can build a second reader without backup on the same host.
 */
#pragma once
// A sales file reader on a real database, a local exchange folder and an archive folder.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/src/generic/filesystem/folder_names.h"
#include "generic/filesystem/filesystem.h"
#include "gwybase/src/project/postings/posting_fixture.h"
#include "project/automate2/salesfile_reader.h"
#include "project/sqlite/sql/sql_mappings.h"

class TFakeReaderHost : public TSalesFileHost {
public:
    // Lines is written here and searched in HasLine under the same mutex.
    void Log(const xstring& text, int32_t level) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        Lines.emplace_back(level, text);
    }
    TPosPosting* GetPosPosting() override { return Posting; }
    TSQLMappings* GetSQLMappings() override { return Mappings; }
    TSQLBase* GetMasterDatabase() override { return Master; }
    // Errors collects the texts passed on as interface errors, for tests to compare.
    void SendInterfaceError(const xstring& text) override { Errors.push_back(text); }

    // True when a line of the level holds the text.
    bool HasLine(int32_t level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [lineLevel, line] : Lines)
            if (lineLevel == level && line.find(text) != std::string::npos)
                return true;
        return false;
    }

    TPosPosting* Posting = nullptr;
    TSQLMappings* Mappings = nullptr;
    TSQLBase* Master = nullptr;
    std::vector<std::pair<int32_t, xstring>> Lines;
    std::vector<xstring> Errors;

private:
    std::mutex mutex;
};

class TSalesFileTest : public TPostingTest {
protected:
    void SetUp() override
    {
        TPostingTest::SetUp();
        std::filesystem::create_directories(LocalFolder());
        mappings = std::make_unique<TSQLMappings>(db.Master.get());
        host.Posting = &Posting();
        host.Mappings = mappings.get();
        host.Master = db.Master.get();
        reader = MakeReader(true);
    }

    // The reader uses the fixture's folders and the "automate: 2.1 " log prefix. Clock is fixed,
    // so any time the reader takes from it is the same on every run.
    std::unique_ptr<TSalesFileReader> MakeReader(bool backup)
    {
        TSalesFileSettings settings;
        settings.LocalFolder = LocalFolder();
        settings.ArchiveFolder = ArchiveFolder();
        settings.BackupPostings = backup;
        settings.LogPrefix = "automate: 2.1 ";
        auto made = std::make_unique<TSalesFileReader>(host, settings);
        made->Clock = [] { return xtime("28.12.1814:05:30", "DD.MM.YYHH:mm:SS"); };
        return made;
    }

    // Both folders sit inside the database's own test folder; the local one ends in a slash so
    // file names can be appended to it.
    std::string LocalFolder() const { return db.Folder.File("local/"); }
    std::string ArchiveFolder() const { return db.Folder.File("logs/postings/"); }
    std::string LocalFile() const { return LocalFolder() + "postings.pms"; }

    // Written in binary mode, so line endings and bytes reach the reader exactly as given.
    void WriteSalesFile(const std::string& text) const
    {
        std::ofstream file(LocalFile(), std::ios::binary);
        file << text;
    }

    // The retry count that ReadPostings fills in is dropped; only the result is returned.
    bool Read()
    {
        uint32_t retries = 0;
        return reader->ReadPostings(retries);
    }

    // Reads the whole file in binary mode, so the bytes are compared exactly as written.
    static std::string Contents(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // The names in the archive folder, sorted.
    std::vector<std::string> Archived() const { return SortedFolderNames(ArchiveFolder()); }

    std::unique_ptr<TSQLMappings> mappings;
    TFakeReaderHost host;
    std::unique_ptr<TSalesFileReader> reader;
};
