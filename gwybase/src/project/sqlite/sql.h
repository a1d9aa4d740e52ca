#pragma once
// The interface's data layer: the data-access base and every data-access object, the
// table layouts, table metadata, transactions and the pieces of the table exports.
#include "project/sqlite/sql/sql_base.h"
#include "project/sqlite/sql/sql_callcalc.h"
#include "project/sqlite/sql/sql_config.h"
#include "project/sqlite/sql/sql_export.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_info.h"
#include "project/sqlite/sql/sql_inhouse_state.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_mappings.h"
#include "project/sqlite/sql/sql_messages.h"
#include "project/sqlite/sql/sql_pos.h"
#include "project/sqlite/sql/sql_tables.h"
#include "project/sqlite/sql/sql_transaction.h"
#include "project/sqlite/sql/sql_wakeup_calls.h"
