#pragma once
// POS master data (shifts, payments, outlets, articles) and the mappings of POS codes to
// PMS codes (payments, product groups, cash registers); 0 in a mapping means any value.
#include <cstdint>
#include <string>

#include "generic/date/xtime.h"
#include "project/automate/decimal.h"
#include "project/sqlite/sql/sql_base.h"

class TSQLPOS : public TSQLBase {
public:
    explicit TSQLPOS(TSQLBase* master);

    // Code mappings; 0 when nothing maps.
    // The PMS payment of a POS payment and sub-payment at an outlet.
    uint32_t GetPaymentMapping(uint32_t payment, uint32_t subPayment, uint32_t outlet);
    // The TAA of a product group; 0 for product group 0.
    uint32_t GetProductGroupMapping(uint32_t productGroup, uint32_t taxReference, uint32_t outlet, uint32_t shift);
    // The PMS cash register of a till register number of a client.
    uint32_t GetCashRegister(int32_t client, uint32_t original);

    // Master data.
    // The highest shift whose window (hhmm, both ends included) holds the time, or an
    // all-day shift; 0 for none or an invalid time.
    uint32_t GetShift(const xtime& time);
    // The shift's description, else that of shift 0; true when a row came.
    bool GetShiftDescription(uint32_t shift, xstring& description, bool convert);
    bool GetPayment(uint32_t payment, xstring& description, uint32_t& paymentType, bool convert);
    // The client of the outlet, 0 when unknown.
    int32_t GetOutlet(uint32_t outlet, xstring& description, bool convert);
    bool GetArticle(uint32_t device, uint32_t article, TDecimal& charge, uint32_t& taa, xstring& description,
                    bool convert);
    // The next higher device with articles; true when there is one. Takes no object lock.
    bool GetNextArticleDevice(uint32_t device, uint32_t& next);

private:
    // A value of a query read as an unsigned 32-bit number (0 when not a number).
    static uint32_t Unsigned(const std::string& text);
};
