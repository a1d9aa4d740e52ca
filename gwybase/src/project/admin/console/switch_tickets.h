#pragma once
// TSwitchTickets: the switches of the interface that commands ask for, each kind apart. A
// command takes a ticket before its switch is queued; a switch of that kind, once it has
// ended, answers every ticket taken before it began. A switch of another kind, or one that
// began before the ticket, answers none.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "project/admin/console/console_host.h"

class TSwitchTickets {
public:
    // The ticket a command of this kind waits with.
    uint64_t Take(TSwitchKind kind);
    // Runs the switch; the tickets taken before it began are answered once it has ended.
    void Run(TSwitchKind kind, const std::function<void()>& body);
    // The last ticket of the kind that a switch has answered.
    uint64_t Answered(TSwitchKind kind) const;

private:
    static size_t Index(TSwitchKind kind) { return static_cast<size_t>(kind); }

    std::array<std::atomic<uint64_t>, SwitchKinds> Taken{};
    std::array<std::atomic<uint64_t>, SwitchKinds> Done{};
};
