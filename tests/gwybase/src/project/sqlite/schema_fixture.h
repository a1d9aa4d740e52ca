#pragma once
// A fresh interface database in a temporary folder, with the tables and default rows of
// every data-access object built on it.
#include <cstdint>
#include <memory>
#include <string>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "project/sqlite/sql/sql_callcalc.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_pos.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"

class TSchemaDatabase {
public:
    explicit TSchemaDatabase(const std::string& fileName = "data.gwy")
        : Master(std::make_unique<TSQLBase>(Folder.File(fileName)))
    {
        Master->Open();
        // Tests need no syncs to the disk: building the schema with them is slow.
        Connection().Synchronous(0);
        Build();
    }

    // Builds the data-access objects in start-up order; a second call is a restart on
    // the same database.
    void Build()
    {
        Config = std::make_unique<TSQLInterfaceConfig>(Master.get());
        Generic = std::make_unique<TSQLGeneric>(Master.get());
        Inhouse = std::make_unique<TSQLInhouseState>(Master.get(), nullptr);
        Mappings = std::make_unique<TSQLMappings>(Master.get());
        WakeupCalls = std::make_unique<TSQLWakeupCalls>(Master.get());
        CallCalc = std::make_unique<TSQLCallCalc>(Master.get());
        POS = std::make_unique<TSQLPOS>(Master.get());
    }

    SQLite::TSQLBaseConnection& Connection() const { return *Master->GetConnection(); }

    // Rows of a table; -1 when it cannot be counted.
    int64_t Count(const std::string& table) const
    {
        const SQLite::TSQLResult result = Connection().Query("SELECT COUNT(*) FROM " + SQLite::QuoteName(table) + ";");
        const char* value = result.Get(0);
        return value ? std::stoll(value) : -1;
    }

    // The first value of a query; empty when none.
    std::string Value(const std::string& sql) const
    {
        const SQLite::TSQLResult result = Connection().Query(sql);
        const char* value = result.Get(0);
        return value ? value : "";
    }

    std::string Path() const { return Master->GetDatabaseName(); }

    TSqlTestFolder Folder;
    std::unique_ptr<TSQLBase> Master;
    std::unique_ptr<TSQLInterfaceConfig> Config;
    std::unique_ptr<TSQLGeneric> Generic;
    std::unique_ptr<TSQLInhouseState> Inhouse;
    std::unique_ptr<TSQLMappings> Mappings;
    std::unique_ptr<TSQLWakeupCalls> WakeupCalls;
    std::unique_ptr<TSQLCallCalc> CallCalc;
    std::unique_ptr<TSQLPOS> POS;
};
