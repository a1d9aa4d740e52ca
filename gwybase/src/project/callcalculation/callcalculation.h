#pragma once
// The call-charge calculator: prices a telephone call over the tariff tables and keeps the
// "PbxPosting" settings that the PBX postings read. No lock of its own: the owner makes
// sure nothing calculates while it activates or deactivates.
#include <cstdint>
#include <memory>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate/decimal.h"

class TCallCalculationHost;
class TSQLCallCalc;

class TCallCalculation {
public:
    // Charge sources of the precedences.
    static constexpr int32_t SourceNone = -1;
    static constexpr int32_t SourceUnits = 0;
    static constexpr int32_t SourceAmount = 1;
    static constexpr int32_t SourceCalculated = 2;

    // Activates at once (reuse false) when the master database is open.
    explicit TCallCalculation(TCallCalculationHost& owner);
    ~TCallCalculation();
    TCallCalculation(const TCallCalculation&) = delete;
    TCallCalculation& operator=(const TCallCalculation&) = delete;

    // Makes the tariff store on the master database (reuse true keeps an existing one,
    // false deactivates first), removes charge steps without tariff and reads the settings.
    // Throws "Activated" when there is no store or no open database; a store made stays.
    void Activate(bool reuse);
    // Drops the store when active.
    void Deactivate();
    bool IsActive() const { return active; }

    // The charge of a call: the number is rewritten in place by the filters, the zones
    // receive the names used. Zero, with nothing touched, while inactive.
    TDecimal Calculate(uint32_t line, xstring& number, const xtime& time, uint32_t duration, xstring& distanceZone,
                       xstring& timeZone);

private:
    void ReadSettings();
    void FilterNumber(xstring& number);

    TCallCalculationHost& owner;
    std::unique_ptr<TSQLCallCalc> store;
    bool active = false;

public:
    TDecimal GuestFactor{0, 0};
    TDecimal AdminFactor{0, 0};
    int32_t FirstPrecedence = 0;
    int32_t SecondPrecedence = 0;
    int32_t ThirdPrecedence = 0;
    // Trailing digits of the dialled number shown as "X" in postings.
    int32_t SuppressDigits = 0;
    xstring TemplateMainText;
    xstring TemplateAdditionalText;
    xstring DefaultDistanceZone;
    xstring DefaultTimeZone;
    // Amount text charged when the calculation gives zero.
    xstring DefaultCharge;
};
