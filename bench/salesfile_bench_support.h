/*
 * Builds a throwaway interface for the sales file benchmarks and acts as the host of every object
 * it owns. The constructor opens the database in a new folder, sets its connection mode, then
 * builds the stores on that connection, then the queue and posting object, and last the sales file
 * reader. The queue, posting object and reader get this object as their host, and the overrides
 * below hand back the owned members or return null or do nothing. The destructor tears down in
 * reverse order and deletes the folder. Reset clears the queue and the posting file table so that
 * runs can share one instance.
 */
#pragma once
// What the sales file benchmarks share: an interface database with its stores, queue,
// posting object and sales file reader in a fresh folder.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "generic/thread/thread.h"
#include "project/automate2/salesfile_reader.h"
#include "project/dispatcher/messages.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql.h"

namespace salesfile_bench {

// A database in a fresh folder under /tmp with the stores, the queue and the posting object.
class TBenchInterface : public TMessagesHost, public TPosPostingHost, public TSalesFileHost {
public:
    // sync: the synchronous mode (2 full, as the instance sets it by default; 0 off).
    explicit TBenchInterface(int sync = 2)
    {
        // mkdtemp replaces the six X in the array itself, so the array must be writable, and on
        // success it holds the path of the created folder.
        char pattern[] = "/tmp/gwy_bench_XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        // Only the local folder is created here; the archive folder named in the settings below is
        // not.
        std::filesystem::create_directories(folder + "/local");
        master = std::make_unique<TSQLBase>(folder + "/data.gwy");
        master->Open();
        // As the instance connects: exclusive locking, write-ahead log, full synchronous.
        master->GetConnection()->SetExclusive(true);
        // The connection settings come before any store is built, so every store works under them.
        master->GetConnection()->JournalMode(5);
        master->GetConnection()->Synchronous(sync);
        config = std::make_unique<TSQLInterfaceConfig>(master.get());
        generic = std::make_unique<TSQLGeneric>(master.get());
        generic->RegisterClient(1, "Hotel");
        inhouse = std::make_unique<TSQLInhouseState>(master.get(), nullptr);
        mappings = std::make_unique<TSQLMappings>(master.get());
        // The queue and the posting object come after the stores because they receive this host,
        // whose getters return the stores built above.
        messages = std::make_unique<TMessages>(*this);
        posting = std::make_unique<TPosPosting>(*this);
        TSalesFileSettings settings;
        settings.LocalFolder = folder + "/local/";
        settings.ArchiveFolder = folder + "/logs/postings/";
        settings.BackupPostings = false;
        // The reader is built last because its host getters return the queue and the posting
        // object.
        reader = std::make_unique<TSalesFileReader>(*this, settings);
    }
    ~TBenchInterface() override
    {
        // Each object is reset before the objects built ahead of it, and the database goes last,
        // so its files are closed before the folder is removed.
        reader.reset();
        posting.reset();
        messages.reset();
        mappings.reset();
        inhouse.reset();
        generic.reset();
        config.reset();
        master.reset();
        std::error_code ignored;
        // The error_code overload reports a failed removal in ignored and does not throw from the
        // destructor.
        std::filesystem::remove_all(folder, ignored);
    }

    // TMessagesHost, TPosPostingHost, TSalesFileHost
    void Log(const xstring&, int32_t) override {}
    // The interface configuration store is handed out as the plain configuration type.
    TSQLConfig* GetConfig() override { return config.get(); }
    // Null scheduler, automate and dispatcher results, with IsKeptRunning false, leave the queue
    // without a dispatcher thread or automates.
    TScheduler* GetScheduler() override { return nullptr; }
    TSQLBase* GetMasterConnection() override { return master.get(); }
    const XThread* RemoveBusyAutomate(int32_t, int32_t) override { return nullptr; }
    bool IsKeptRunning(const XThread*) override { return false; }
    void LoadAutomate(int32_t, int32_t, int32_t) override {}
    std::unique_ptr<XThread> CreateMessagesDispatcher(TMessages&) override { return nullptr; }
    TAutomate* GetRegisteredAutomate(int32_t, int32_t) override { return nullptr; }
    TSQLBase* GetMasterDatabase() override { return master.get(); }
    TSQLInhouseState* GetInhouseState() override { return inhouse.get(); }
    TSQLGeneric* GetGeneric() override { return generic.get(); }
    TMessages* GetMessages() override { return messages.get(); }
    TPosPosting* GetPosPosting() override { return posting.get(); }
    TSQLMappings* GetSQLMappings() override { return mappings.get(); }
    void SendInterfaceError(const xstring&) override {}

    void Reset()
    {
        // Clears the queued messages and the posting file records, so the next run starts with
        // empty tables on the same files.
        master->GetConnection()->Exec("DELETE FROM 'Messages';");
        master->GetConnection()->Exec("DELETE FROM 'Postings.Files';");
        // A TRUNCATE checkpoint copies the write-ahead log into the database and cuts the log to
        // zero bytes, so no run pays for a log left by the previous one.
        master->GetConnection()->Exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }

    std::string folder;
    std::unique_ptr<TSQLBase> master;
    std::unique_ptr<TSQLInterfaceConfig> config;
    std::unique_ptr<TSQLGeneric> generic;
    std::unique_ptr<TSQLInhouseState> inhouse;
    std::unique_ptr<TSQLMappings> mappings;
    std::unique_ptr<TMessages> messages;
    std::unique_ptr<TPosPosting> posting;
    std::unique_ptr<TSalesFileReader> reader;
};

} // namespace salesfile_bench
