/*
 * Collapses repeated log events into bursts keyed by kind and client. Add works under the lock: it
 * either counts the event into an open burst or opens a new burst and queues the event's own line.
 * The first Add starts the clock thread Run. Run sleeps until the earliest window end, then asks
 * Due for count lines. Lines are gathered under the lock and passed to the writer only after it is
 * released. Stop joins the thread, ends every burst and returns the clock to Idle, so a later Add
 * starts a fresh thread.
 */
#include "generic/log/burst_count.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "platform/time_scale.h"
#include "platform/timing.h"

namespace {

std::string CountLine(const std::string& text, uint64_t count, bool others)
{
    // With text "refused" and count 3 this gives "refused (3 more in this burst)".
    return text + " (" + std::to_string(count) +
           (others ? " more in this burst of other addresses)" : " more in this burst)");
}

} // namespace

TBurstCount::TBurstCount(TWriter writer) : Writer(std::move(writer)) {}

TBurstCount::~TBurstCount()
{
    EndClock();
}

void TBurstCount::Add(const std::string& kind, int code, const std::string& client, const std::string& text)
{
    std::vector<TLine> lines;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const uint64_t now = platform::GetTickCount64();
        // A false result means the event was only counted in an open burst, so nothing is written
        // now.
        if (!Count(kind, client, text, now, lines))
            return;
        // Once 256 clients have bursts, the events of any further client share the one "kind and
        // 1" burst.
        const bool others = Clients >= MaxClients;
        Bursts.emplace(others ? kind + '\1' : kind + '\0' + client, TBurst{code, now, 0, text, others});
        // The shared burst of the others takes no client slot.
        Clients += others ? 0 : 1;
        lines.push_back({code, others ? text + " (counted with other addresses in one burst: more than " +
                                            std::to_string(MaxClients) + " in bursts)"
                                      : text});
        // The thread starts only from Idle, and EndClock has joined any earlier thread before the
        // clock gets back to Idle.
        if (Clock == TClock::Idle) {
            Clock = TClock::Running;
            Thread = std::thread([this] { Run(); });
        }
    }
    // This wakes Run from its untimed wait on an empty map, so it computes the new window's end.
    Wake.notify_one();
    Write(lines);
}

bool TBurstCount::Count(const std::string& kind, const std::string& client, const std::string& text, uint64_t nowMs,
                        std::vector<TLine>& lines)
{
    auto found = Bursts.find(kind + '\0' + client);
    if (found == Bursts.end() && Clients >= MaxClients)
        found = Bursts.find(kind + '\1');
    if (found == Bursts.end())
        return true;
    // A window the clock has not ended yet (the scale may have shrunk it) ends here.
    if (EndOf(found->second) <= nowMs) {
        End(found, lines);
        return true;
    }
    // The count line later carries the text of the last event, not the first.
    ++found->second.Unwritten;
    found->second.Text = text;
    return false;
}

uint64_t TBurstCount::EndOf(const TBurst& burst)
{
    // The scale is read on every call, so a changed scale moves the end of windows already open.
    return burst.StartMs + platform::ScaledMs(WindowMs);
}

void TBurstCount::End(std::map<std::string, TBurst>::iterator burst, std::vector<TLine>& lines)
{
    if (burst->second.Unwritten > 0)
        lines.push_back(
            {burst->second.Code, CountLine(burst->second.Text, burst->second.Unwritten, burst->second.Others)});
    Clients -= burst->second.Others ? 0 : 1;
    Bursts.erase(burst);
}

void TBurstCount::Stop()
{
    EndClock();
    std::vector<TLine> lines;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // All set to true ends every burst, pending counts included, whatever the clock says.
        lines = Due(UINT64_MAX, true);
        Clock = TClock::Idle;
    }
    Write(lines);
}

void TBurstCount::EndClock()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Stopped ends the loop in Run; the notify below frees it from either wait.
        Clock = TClock::Stopped;
    }
    Wake.notify_one();
    if (Thread.joinable())
        Thread.join();
}

std::vector<TBurstCount::TLine> TBurstCount::Due(uint64_t nowMs, bool all)
{
    std::vector<TLine> lines;
    for (auto entry = Bursts.begin(); entry != Bursts.end();) {
        TBurst& burst = entry->second;
        // The next entry is taken first because End erases the current one.
        const auto next = std::next(entry);
        // A window that ended with no events ends the burst and frees its client slot.
        if (all || (EndOf(burst) <= nowMs && burst.Unwritten == 0)) {
            End(entry, lines);
        } else if (EndOf(burst) <= nowMs) {
            // Events in this window: its count, and the burst goes on in a new window.
            lines.push_back({burst.Code, CountLine(burst.Text, burst.Unwritten, burst.Others)});
            burst.Unwritten = 0;
            // The new window starts at the moment it is checked, not at the old window's end.
            burst.StartMs = nowMs;
        }
        entry = next;
    }
    return lines;
}

void TBurstCount::Write(const std::vector<TLine>& lines) const
{
    for (const TLine& line : lines)
        Writer(line.Code, line.Text);
}

void TBurstCount::Run()
{
    std::unique_lock<std::mutex> lock(Lock);
    while (Clock == TClock::Running) {
        if (Bursts.empty()) {
            Wake.wait(lock);
            continue;
        }
        uint64_t next = UINT64_MAX;
        for (const auto& entry : Bursts)
            next = std::min(next, EndOf(entry.second));
        const uint64_t now = platform::GetTickCount64();
        if (now < next) {
            // Whether the wait times out or is woken, the loop recomputes the earliest end before
            // doing anything.
            Wake.wait_for(lock, std::chrono::milliseconds(next - now));
            continue;
        }
        const std::vector<TLine> lines = Due(now, false);
        // The lock is released while writing, so Add and Stop are not held up by the writer.
        lock.unlock();
        Write(lines);
        lock.lock();
    }
}
