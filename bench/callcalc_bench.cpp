// Call-charge calculation with 1,000 filters and 10,000 distance zones: the calculator on a
// database file and on an SQLite in-memory database, against the same look-ups on tables
// held in vectors. The ratio of the rates is what one call pays for reading its rows by SQL.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/base/src/generic/sqlite/sql_test_folder.h"
#include "project/callcalculation/call_charge.h"
#include "project/callcalculation/call_filters.h"
#include "project/callcalculation/callcalculation.h"
#include "project/callcalculation/callcalculation_host.h"
#include "project/sqlite/sql/sql_callcalc.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_schema.h"
#include "project/sqlite/sql/sql_transaction.h"

namespace {

// Each zone gets one of 50 names, Zone0 to Zone49, from its number modulo 50.
constexpr int kFilters = 1000;
constexpr int kZones = 10000;
constexpr int kZoneNames = 50;

// One number put into a printf pattern.
std::string Text(const char* pattern, int value)
{
    // The texts made here are at most 9 characters, well inside the buffer.
    char text[32];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// "9ddd..." is rewritten to "0ddd...", which lies in the zone of its first five digits.
std::string Dialled(int i)
{
    // The last of the four digits repeats the filter's own last digit: i = 1234 gives 234*10 + 4 =
    // 2344 and "923444567". Only 1000 distinct numbers occur, one per filter. Filter 9234 matches,
    // and zone 02344 (Zone44) holds the first five digits after the rewrite.
    return Text("9%04d4567", (i % kFilters) * 10 + i % 10);
}

class TBenchHost : public TCallCalculationHost {
public:
    // Logging is dropped, so only the calculation is measured.
    void Log(const xstring&, int32_t) override {}
    TSQLConfig* GetConfig() override { return Config; }
    TSQLBase* GetMasterConnection() override { return Master; }

    TSQLConfig* Config = nullptr;
    TSQLBase* Master = nullptr;
};

// A database with the default tariff rows, the filters and zones replaced by large tables,
// and a tariff of three steps per zone name.
class TTariffDatabase {
public:
    explicit TTariffDatabase(const std::string& name) : master(name)
    {
        master.Open();
        master.GetConnection()->Synchronous(0);
        config = std::make_unique<TSQLInterfaceConfig>(&master);
        { TSQLCallCalc tables(&master); }
        // The calculator is made only after Fill, and only after the host points at master and
        // config.
        Fill();
        host.Master = &master;
        host.Config = config.get();
        calculator = std::make_unique<TCallCalculation>(host);
    }

    TSQLBase master;
    std::unique_ptr<TSQLInterfaceConfig> config;
    TBenchHost host;
    std::unique_ptr<TCallCalculation> calculator;

private:
    void Fill()
    {
        SQLite::TSQLBaseConnection& connection = *master.GetConnection();
        // The deletes and all 11200 inserts run in one transaction, which Commit closes once.
        TSQLTransaction transaction(master);
        // The default filters and zones are removed, so only the generated rows can match.
        connection.Exec("DELETE FROM 'CallCalculation.Filters';DELETE FROM 'CallCalculation.DistanceZones';");
        for (int i = 0; i < kFilters; ++i)
            connection.Exec("INSERT INTO 'CallCalculation.Filters' VALUES(?,0,?);",
                            {Text("9%03d", i), Text("0%03d", i)});
        for (int i = 0; i < kZones; ++i)
            connection.Exec("INSERT INTO 'CallCalculation.DistanceZones' VALUES(?,?,0);",
                            {Text("0%04d", i), Text("Zone%d", i % kZoneNames)});
        for (int i = 0; i < kZoneNames; ++i) {
            // Pricing refs run from 100 to 149, one per zone name. Each has three charge rows,
            // rules 1 to 3, tied to it by that ref.
            const int64_t ref = 100 + i;
            connection.Exec("INSERT INTO 'CallCalculation.Pricings' VALUES(?,0,?,'',10,'0,50',0);",
                            {ref, Text("Zone%d", i)});
            connection.Exec("INSERT INTO 'CallCalculation.Charges' VALUES('15','0,50',1,?,'');"
                            "INSERT INTO 'CallCalculation.Charges' VALUES('15','0,30',2,?,'');"
                            "INSERT INTO 'CallCalculation.Charges' VALUES('0','0,10',3,?,'');",
                            {ref, ref, ref});
        }
        transaction.Commit();
    }
};

// The same tables read once into vectors, looked up as the store does.
class TMemoryTariff {
public:
    explicit TMemoryTariff(TSQLBase& master)
    {
        SQLite::TSQLBaseConnection& connection = *master.GetConnection();
        // Filters whose number is null or that rewrite a number to itself are left out, as they
        // change nothing.
        filters = CallFiltersOf(connection.Query(
            "SELECT * FROM 'CallCalculation.Filters' WHERE DialledNumber NOT NULL AND DialledNumber!=ReplaceWith;"));
        zones = connection.Query("SELECT DialledNumber,DistanceZone,Threshold FROM 'CallCalculation.DistanceZones' "
                                 "WHERE DialledNumber NOT NULL AND DistanceZone NOT NULL;")
                    .Rows();
        timeZones = connection.Query("SELECT TimeZone,DayOfWeek,FromTime,ToTime FROM 'CallCalculation.TimeZones' "
                                     "ORDER BY DayOfWeek;")
                        .Rows();
        pricings = connection.Query("SELECT DistanceZone,TimeZone,TimeUnits,BaseCharge,BaseOnly,Ref,LineNumber FROM "
                                    "'CallCalculation.Pricings' ORDER BY LineNumber DESC;")
                       .Rows();
        // Charges come in rule order, so a pricing's units and amounts are appended in that order.
        charges = connection.Query("SELECT PricingRef,TimeUnits,Charge FROM 'CallCalculation.Charges' ORDER BY Rule;")
                      .Rows();
    }

    TDecimal Calculate(uint32_t line, std::string& number, const xtime& time, uint32_t duration,
                       std::string& distanceZone, std::string& timeZone) const
    {
        // The filters rewrite the number. Then the longest zone prefix, the time zone and the
        // first fitting pricing decide the charge. A missing zone or time zone becomes "Default",
        // and no pricing gives 0.
        ApplyCallFilters(filters, number);
        int32_t threshold = 0;
        DistanceZone(number, distanceZone, threshold);
        if (distanceZone.empty())
            distanceZone = "Default";
        TimeZone(time, timeZone);
        if (timeZone.empty())
            timeZone = "Default";
        TDecimal charge(0, 0);
        TCallPricing pricing;
        if (Pricing(line, distanceZone, timeZone, pricing))
            charge = ChargeOfCall(pricing, threshold, duration);
        return charge;
    }

private:
    void DistanceZone(const std::string& number, std::string& zone, int32_t& threshold) const
    {
        size_t best = 0;
        bool matched = false;
        zone.clear();
        // The longest prefix wins, and among prefixes of equal length the first row stays. For
        // "023444567" only the five-digit "02344" matches.
        for (const auto& row : zones) {
            const std::string& prefix = row[0];
            if (prefix.size() > number.size() || number.compare(0, prefix.size(), prefix) != 0 ||
                (matched && prefix.size() <= best))
                continue;
            zone = row[1];
            threshold = static_cast<int32_t>(SQLSchema::Number(row[2].c_str()));
            best = prefix.size();
            matched = true;
        }
    }

    void TimeZone(const xtime& time, std::string& zone) const
    {
        zone.clear();
        if (!time.IsValid())
            return;
        // HHMM as a number: 07:00 is 700, compared with the FromTime and ToTime columns.
        const int64_t t = SQLSchema::Number(time.Format("%H%M").c_str());
        const int64_t day = time.DayOfWeek();
        bool first = true;
        for (const auto& row : timeZones) {
            const int64_t rowDay = SQLSchema::Number(row[1].c_str());
            // Rows come in day order; rows for an earlier day or not covering t are skipped.
            if (rowDay < day || SQLSchema::Number(row[2].c_str()) > t || SQLSchema::Number(row[3].c_str()) < t)
                continue;
            const bool own = rowDay == day;
            const bool group = (rowDay == 8 && day <= 4) || (rowDay == 9 && day >= 5) || rowDay == 10;
            // Only the first row left can match as the day's own. After it, only a group row (8
            // for days up to 4, 9 for days from 5, 10 for any day) with a non-empty name matches.
            if ((first && own) || (group && !row[0].empty())) {
                zone = row[0];
                return;
            }
            first = false;
        }
    }

    bool Pricing(uint32_t line, const std::string& distanceZone, const std::string& timeZone,
                 TCallPricing& pricing) const
    {
        for (const auto& row : pricings) {
            const int64_t rowLine = SQLSchema::Number(row[6].c_str());
            // A row fits when its zone matches, its line is this line or 0, and its time zone is
            // empty or equal.
            if (row[0] != distanceZone || (rowLine != line && rowLine != 0) ||
                (!row[1].empty() && row[1] != timeZone))
                continue;
            pricing.TimeUnits = static_cast<int32_t>(SQLSchema::Number(row[2].c_str()));
            pricing.BaseCharge.FromString(row[3]);
            pricing.BaseOnly = SQLSchema::Number(row[4].c_str()) != 0;
            // A base-only pricing needs no charge steps.
            if (pricing.BaseOnly)
                return true;
            for (const auto& charge : charges) {
                // Charge rows are tied to the pricing by comparing PricingRef and Ref as text.
                if (charge[0] != row[5])
                    continue;
                pricing.ChargeUnits.push_back(static_cast<int32_t>(SQLSchema::Number(charge[1].c_str())));
                pricing.Charges.emplace_back();
                pricing.Charges.back().FromString(charge[2]);
            }
            return true;
        }
        return false;
    }

    std::vector<TCallFilter> filters;
    std::vector<SQLite::TSQLResult::TRow> zones;
    std::vector<SQLite::TSQLResult::TRow> timeZones;
    std::vector<SQLite::TSQLResult::TRow> pricings;
    std::vector<SQLite::TSQLResult::TRow> charges;
};

// Monday 07:00, a day-time call.
const xtime kCallTime("202501060700", "YYYYMMDDhhmm");
constexpr uint32_t kDuration = 600;

void RunCalculator(benchmark::State& state, TCallCalculation& calculator)
{
    int i = 0;
    double total = 0;
    // i++ walks through the 1000 distinct numbers, so every filter and its zone are hit in turn.
    for (auto _ : state) {
        xstring number = Dialled(i++);
        xstring distanceZone;
        xstring timeZone;
        total += calculator.Calculate(0, number, kCallTime, kDuration, distanceZone, timeZone).value;
    }
    // Summing the charges and passing the total to DoNotOptimize keeps the calls from being
    // optimised away.
    benchmark::DoNotOptimize(total);
    // kIsRate divides the iteration count by the elapsed time, giving calls per second.
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CalculateOnFile(benchmark::State& state)
{
    TSqlTestFolder folder;
    TTariffDatabase db(folder.File("data.gwy"));
    RunCalculator(state, *db.calculator);
}
BENCHMARK(BM_CalculateOnFile)->Unit(benchmark::kMicrosecond);

void BM_CalculateOnSqliteMemory(benchmark::State& state)
{
    // ":memory:" makes SQLite hold the database in memory, so no file access is measured.
    TTariffDatabase db(":memory:");
    RunCalculator(state, *db.calculator);
}
BENCHMARK(BM_CalculateOnSqliteMemory)->Unit(benchmark::kMicrosecond);

void BM_SameLookUpsInVectors(benchmark::State& state)
{
    TSqlTestFolder folder;
    TTariffDatabase db(folder.File("data.gwy"));
    // The vector tables are read from the same file the calculator uses.
    const TMemoryTariff tariff(db.master);
    // Both sides must price the calls alike, or the comparison means nothing.
    for (int call = 0; call < 20; ++call) {
        xstring number = Dialled(call);
        std::string copy = number;
        xstring zone, timeZone;
        std::string memoryZone, memoryTimeZone;
        const TDecimal expected = db.calculator->Calculate(0, number, kCallTime, kDuration, zone, timeZone);
        const TDecimal got = tariff.Calculate(0, copy, kCallTime, kDuration, memoryZone, memoryTimeZone);
        if (expected.NotEqual(got) || number != copy || zone != memoryZone || timeZone != memoryTimeZone) {
            // After SkipWithError the state loop must not run, hence the return.
            state.SkipWithError("the look-ups in vectors price a call differently");
            return;
        }
    }
    int i = 0;
    double total = 0;
    // The same call sequence as RunCalculator, on std::string instead of xstring.
    for (auto _ : state) {
        std::string number = Dialled(i++);
        std::string distanceZone;
        std::string timeZone;
        total += tariff.Calculate(0, number, kCallTime, kDuration, distanceZone, timeZone).value;
    }
    benchmark::DoNotOptimize(total);
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SameLookUpsInVectors)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
