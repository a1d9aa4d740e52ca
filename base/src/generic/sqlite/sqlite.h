#pragma once
// The database wrapper: connections, query results and table layouts.
#include "generic/sqlite/base_connection.h"
#include "generic/sqlite/column.h"
#include "generic/sqlite/connection.h"
#include "generic/sqlite/handle_lock.h"
#include "generic/sqlite/sql_result.h"
