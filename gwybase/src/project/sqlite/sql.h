#pragma once
// The interface's data layer: the data-access base, table metadata, the configuration
// store and transactions.
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_info.h"
#include "project/sqlite/sql/sql_transaction.h"
