/*
 * Run reads the ticket count before the body runs, so only tickets taken earlier are answered.
 */
#include "project/admin/console/switch_tickets.h"

uint64_t TSwitchTickets::Take(TSwitchKind kind) { return ++Taken[Index(kind)]; }

void TSwitchTickets::Run(TSwitchKind kind, const std::function<void()>& body)
{
    const uint64_t answers = Taken[Index(kind)].load();
    body();
    std::atomic<uint64_t>& done = Done[Index(kind)];
    uint64_t known = done.load();
    // Done is raised only to a larger value, so a switch that began earlier and ends later never
    // lowers the answered count.
    while (known < answers && !done.compare_exchange_weak(known, answers)) {
    }
}

uint64_t TSwitchTickets::Answered(TSwitchKind kind) const { return Done[Index(kind)].load(); }
