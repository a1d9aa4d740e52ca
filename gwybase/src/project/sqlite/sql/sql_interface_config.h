#pragma once
// The interface's configuration store: creates "Interface.Config" with its default rows,
// the error table and its history.
#include <cstdint>

#include "project/sqlite/sql/sql_config.h"

class TSQLInterfaceConfig : public TSQLConfig {
public:
    // Version number written into a new configuration.
    static constexpr uint32_t ProgramVersion = 4812;

    explicit TSQLInterfaceConfig(TSQLBase* master);
};
