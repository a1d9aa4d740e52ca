/*
 * Prices a call for a line. Activate builds a TSQLCallCalc on the master connection, purges
 * charges and reads the settings. Calculate then rewrites the number through the filter rules and
 * looks up the distance zone, threshold, time zone and tariff. It passes the tariff to
 * ChargeOfCall and falls back to the default zones and default charge from the settings.
 */
#include "project/callcalculation/callcalculation.h"

#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "project/automate/callpricing.h"
#include "project/callcalculation/call_charge.h"
#include "project/callcalculation/call_filters.h"
#include "project/callcalculation/callcalculation_host.h"
#include "project/sqlite/sql/sql_callcalc.h"

TCallCalculation::TCallCalculation(TCallCalculationHost& owner_) : owner(owner_)
{
    // The constructor activates only when the master database is already open, since Activate
    // throws otherwise.
    const TSQLBase* master = owner.GetMasterConnection();
    if (master && master->IsConnected())
        Activate(false);
}

TCallCalculation::~TCallCalculation() = default;

void TCallCalculation::Activate(bool reuse)
{
    // With reuse false, the old store is dropped first, so the check below makes a new one.
    if (!reuse)
        Deactivate();
    TSQLBase* master = owner.GetMasterConnection();
    if (!store && master && master->IsConnected())
        store = std::make_unique<TSQLCallCalc>(master);
    if (!store || !store->IsConnected())
        throw TMyException("Activated", __FILE__, __LINE__, "Activate");
    active = true;
    // The settings are read only after the store has been made and purged.
    store->PurgeCharges();
    ReadSettings();
}

void TCallCalculation::Deactivate()
{
    if (!active)
        return;
    store.reset();
    active = false;
}

TDecimal TCallCalculation::Calculate(uint32_t line, xstring& number, const xtime& time, uint32_t duration,
                                     xstring& distanceZone, xstring& timeZone)
{
    // Inactive or disconnected: the number and the zones are returned unchanged.
    if (!active || !store || !store->IsConnected())
        return DecimalZero;
    if (!number.empty())
        FilterNumber(number);

    // The threshold starts at 0 and is filled in by the distance-zone lookup.
    int32_t threshold = 0;
    store->GetDistanceZone(number, distanceZone, threshold);
    if (distanceZone.empty())
        distanceZone = DefaultDistanceZone;
    if (!store->GetTimeZone(time, timeZone))
        timeZone = DefaultTimeZone;

    TDecimal charge(0, 0);
    TCallPricing pricing;
    if (store->GetPricing(line, distanceZone, timeZone, pricing))
        charge = ChargeOfCall(pricing, threshold, duration);
    // Any zero result is replaced by DefaultCharge, whether no tariff was found or the call was
    // within the threshold.
    if (charge.IsZero())
        charge.FromString(DefaultCharge);
    return charge;
}

void TCallCalculation::FilterNumber(xstring& number)
{
    // Each pass reads only the rules whose prefix begins the number.
    const TCallFilterPasses passes = ApplyCallFilters(
        [this](const std::string& current) {
            // Each pass queries the store with the number as rewritten so far.
            SQLite::TSQLResult rows;
            store->GetFiltersOf(current, rows);
            return CallFiltersOf(rows);
        },
        [this] { return static_cast<uint64_t>(store->CountFilters()); }, number);
    // A log entry at level 4 is written only when the pass bound stopped the filtering.
    if (!passes.Bounded)
        return;
    xstream line;
    line << "callcalculation: filters still match after " << passes.Passes << " passes (last filter '"
         << passes.LastPrefix << "'), number left as rewritten so far";
    owner.Log(line.str(), 4);
}
