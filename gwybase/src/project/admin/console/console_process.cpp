// TConsole: the threads of the process and its resource use (/proc/).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "generic/thread/thread.h"
#include "generic/uuid/processstats.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_names.h"
#include "project/admin/console/console_words.h"
#include "project/admin/console/text_table.h"

using console_names::ProcessorTime;
using console_words::HexId;

namespace {

// One hour added to the creation time when daylight saving is in effect.
constexpr int64_t DaylightSavingSeconds = 3600;

// Creation time (UTC, FILETIME) in local time.
xstring LocalCreationTime(uint64_t ticks, bool dst)
{
    // tzset refreshes the global timezone, the offset in seconds west of UTC, before it is used.
    // At UTC+1 timezone is -3600, so an hour is added.
    tzset();
    xtime created(xtime::FILETIME{ticks});
    created.AddSeconds(-int64_t(timezone) + (dst ? DaylightSavingSeconds : 0));
    return created.Format("%Y.%m.%d %H:%M:%S");
}

xstring Thousands(size_t bytes)
{
    char text[48];
    // Bytes divided by 1024 and then by 1000, printed with three decimals. For example 2,048,000
    // bytes gives "2.000 k". The float arithmetic loses precision on large values.
    std::snprintf(text, sizeof(text), "%.3f k", double(float(bytes) * (1.0f / 1024.0f) / 1000.0f));
    return text;
}

} // namespace

void TConsole::ListProcess(const xstring& line)
{
    const xtokens words(line.c_str(), " ");
    std::vector<TThreadInfo> threads;
    XThread::GetThreadInfos(threads, true);
    // "/kt" or "/ut" sorts by kernel or user time. Otherwise the order from GetThreadInfos is
    // kept.
    if (words.Contains("/kt", true))
        std::stable_sort(threads.begin(), threads.end(), XThread::CompareKernelTime);
    else if (words.Contains("/ut", true))
        std::stable_sort(threads.begin(), threads.end(), XThread::CompareUserTime);
    // The automates are fetched only to label each automate's thread with "number.class" after its
    // name.
    std::vector<std::shared_ptr<TConsoleAutomate>> automates;
    if (TConsoleDispatcher* const dispatcher = Instance ? Instance->GetDispatcher() : nullptr)
        dispatcher->GetAutomates(automates);
    // "/f" gives a pattern matched against the label, with its spaces trimmed. Rows that do not
    // match are left out.
    xstring filter = words.Contains("/f", false) ? words.GetValue("/f") : xstring();
    filter.Trim(' ');
    // Daylight saving is read once, for the current moment, and applied to every thread's creation
    // time.
    const bool dst = xtime::IsDST();

    TTextTable table({"pid", "12", "1", "0", "kernel time", "22", "0", "0", "user time", "22", "0", "0", "st", "4", "0",
                      "1", "pr", "7", "2", "1", "creation time", "24", "2", "0", "thread", "25", "0", "0", "parent",
                      "18", "0", "0"},
                     8, 4);
    bool shown = false;
    for (const TThreadInfo& thread : threads) {
        xstring text = thread.Name;
        for (const auto& automate : automates) {
            if (automate && automate->GetThread().Id == thread.ThreadId) {
                text += " " + std::to_string(automate->GetNumber()) + "." + std::to_string(automate->GetClass());
                break;
            }
        }
        if (!filter.empty() && !text.RegexMatch(filter, 8))
            continue;
        shown = true;
        table.AddCell(HexId(thread.ThreadId));
        table.AddCell(ProcessorTime(thread.KernelTime));
        table.AddCell(ProcessorTime(thread.UserTime));
        table.AddCell(xstring(thread.State));
        table.AddCell(xstring(thread.Priority));
        table.AddCell(LocalCreationTime(thread.CreationTime, dst));
        table.AddCell(text);
        table.AddCell(HexId(thread.CreatorThreadId));
    }
    // The thread table, heading included, is written only when at least one row passed the filter.
    if (shown) {
        Output->Write("\r\n" + table.GetHeading(), colour::Heading);
        Output->Write(table.GetLines() + "\r\n", colour::White);
    }
    // The process figures need the instance's CPU probe; without it the listing ends after the
    // threads.
    XProcessStats* const probe = Instance ? Instance->GetCpuProbe() : nullptr;
    if (!probe)
        return;
    TTextTable process({"pid", "12", "1", "0", "kernel time", "22", "0", "0", "user time", "22", "0", "0", "core", "6",
                        "0", "1", "cpu", "8", "0", "1", "memory", "16", "3", "0", "peak", "16", "0", "0"},
                       7, 4);
    Output->Write("\r\n" + process.GetHeading(), colour::Heading);
    uint64_t kernel = 0;
    uint64_t user = 0;
    // A negative share means no load figure is available; the core and cpu columns then show "-".
    const int16_t share = probe->GetProcessCpuLoad(kernel, user);
    TProcessMemoryCounters memory{};
    probe->GetMemoryInfo(memory);
    process.AddCell(HexId(uint64_t(getpid())));
    process.AddCell(ProcessorTime(kernel));
    process.AddCell(ProcessorTime(user));
    process.AddCell(share < 0 ? xstring("-") : xstring(std::to_string(share) + " %"));
    // The cpu column is the share times the processor count. For example 12 % on 4 processors
    // gives 48 %.
    process.AddCell(share < 0 || probe->processors == 0 ? xstring("-")
                                                        : xstring(std::to_string(share * probe->processors) + " %"));
    process.AddCell(Thousands(memory.WorkingSetSize));
    process.AddCell(Thousands(memory.PeakWorkingSetSize));
    Output->Write(process.GetLines() + "\r\n\r\n\r\n", colour::White);
}
