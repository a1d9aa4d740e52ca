#pragma once
// The wake-up calls table.
#include "project/sqlite/sql/sql_base.h"

class TSQLWakeupCalls : public TSQLBase {
public:
    explicit TSQLWakeupCalls(TSQLBase* master);
};
