#pragma once
// TBurstCount: log lines that outside clients can repeat per connection, request or attempt,
// written once per burst with a count. A burst is kept per kind of line and client (an
// address, or an address and an account name). Its first event is written at once; the
// events after it are counted, and when its window ends (by the clock, on a thread of its
// own) the count is written and a new window starts; a window with no event ends the burst.
// Stop writes the counts still pending. At most MaxClients clients are kept apart; past it
// the events of the others are counted in one burst per kind, whose lines say so. Safe to
// use from any thread; lines are written outside its lock.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TBurstCount {
public:
    // Writes a line; code is the one given with the event of that kind.
    using TWriter = std::function<void(int code, const std::string& line)>;

    // A burst's window (scaled).
    static constexpr uint32_t WindowMs = 60000;
    // Clients kept apart at a time.
    static constexpr size_t MaxClients = 256;

    explicit TBurstCount(TWriter writer);
    // Ends the clock; writes nothing, as the writer's target may be gone: its owner calls Stop.
    ~TBurstCount();
    TBurstCount(const TBurstCount&) = delete;
    TBurstCount& operator=(const TBurstCount&) = delete;

    // One event of a kind of line from a client; text is its line.
    void Add(const std::string& kind, int code, const std::string& client, const std::string& text);
    // Writes the pending counts and ends every burst; a later event starts a new one. Its
    // owner calls it at its stop and before the writer's target goes.
    void Stop();

private:
    enum class TClock { Idle, Running, Stopped };
    struct TBurst {
        int Code = 0;
        // Start of its window.
        uint64_t StartMs = 0;
        uint64_t Unwritten = 0;
        // The text of the last event.
        std::string Text;
        bool Others = false;
    };
    struct TLine {
        int Code;
        std::string Text;
    };

    // Counts the event in its client's open burst (or the others'); true when none is open
    // (one whose window has passed is ended here, with its count line). Lock held.
    bool Count(const std::string& kind, const std::string& client, const std::string& text, uint64_t nowMs,
               std::vector<TLine>& lines);
    // End of the burst's window, by the scale now.
    static uint64_t EndOf(const TBurst& burst);
    // Ends the burst; its count line when it has events unwritten. Lock held.
    void End(std::map<std::string, TBurst>::iterator burst, std::vector<TLine>& lines);
    // Lines for the bursts whose window ended by nowMs (every burst when all); lock held.
    std::vector<TLine> Due(uint64_t nowMs, bool all);
    void Write(const std::vector<TLine>& lines) const;
    // The clock's thread: writes the counts of the windows as they end.
    void Run();
    // Ends the clock thread; lock not held.
    void EndClock();

    const TWriter Writer;
    std::mutex Lock;
    std::condition_variable Wake;
    TClock Clock = TClock::Idle;
    // Key: kind, NUL, client; kind and 1 for the others.
    std::map<std::string, TBurst> Bursts;
    size_t Clients = 0;
    std::thread Thread;
};
