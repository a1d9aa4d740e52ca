#pragma once
// POS master data: posted items, outlets, payments, shifts and articles.
#include "project/sqlite/sql/sql_base.h"

class TSQLPOS : public TSQLBase {
public:
    explicit TSQLPOS(TSQLBase* master);
};
