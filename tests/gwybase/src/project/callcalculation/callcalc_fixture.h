#pragma once
// A call-charge calculator on a fresh interface database with the default tariff rows, and
// a host that records the log lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"
#include "project/callcalculation/callcalculation.h"
#include "project/callcalculation/callcalculation_host.h"

class TCallCalcHost : public TCallCalculationHost {
public:
    void Log(const xstring& text, int32_t level) override { Lines.emplace_back(level, text); }
    TSQLConfig* GetConfig() override { return Config; }
    TSQLBase* GetMasterConnection() override { return Master; }

    TSQLConfig* Config = nullptr;
    TSQLBase* Master = nullptr;
    std::vector<std::pair<int32_t, xstring>> Lines;
};

// The result of one call, as texts.
struct TCallResult {
    std::string Charge;
    std::string Number;
    std::string DistanceZone;
    std::string TimeZone;
};

class TCallCalcTest : public testing::Test {
protected:
    TCallCalcTest()
    {
        host.Master = db.Master.get();
        host.Config = db.Config.get();
    }

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }
    void Set(const std::string& key, const std::string& value) { db.Config->SetValue("PbxPosting", key, value); }

    // The calculator made now, as the instance makes it.
    TCallCalculation& Calculator()
    {
        if (!calculator)
            calculator = std::make_unique<TCallCalculation>(host);
        return *calculator;
    }

    TCallResult Calculate(uint32_t line, const std::string& number, const xtime& time, uint32_t duration)
    {
        xstring dialled = number;
        xstring distanceZone = "stale";
        xstring timeZone = "stale";
        const TDecimal charge = Calculator().Calculate(line, dialled, time, duration, distanceZone, timeZone);
        return {charge.ToString(true), dialled, distanceZone, timeZone};
    }

    // Replaces the filter rows (DialledNumber, DeleteChars, ReplaceWith).
    void SetFilters(const std::vector<std::string>& rows)
    {
        Exec("DELETE FROM 'CallCalculation.Filters';");
        for (const std::string& row : rows)
            Exec("INSERT INTO 'CallCalculation.Filters' VALUES(" + row + ");");
    }

    // A local time in the week from Monday 6 January 2025 (day 0) to Sunday (day 6).
    static xtime At(int day, const std::string& hhmm)
    {
        return xtime("202501" + std::string(6 + day < 10 ? "0" : "") + std::to_string(6 + day) + hhmm,
                     "YYYYMMDDhhmm");
    }

    TSchemaDatabase db;
    TCallCalcHost host;
    std::unique_ptr<TCallCalculation> calculator;
};
