// TConsole: "clear *" and "kill *", which empty tables through the instance and remove
// tasks, automates, devices, orders and connections.
#include "generic/task/scheduler.h"
#include "platform/free_memory.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_handler.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_words.h"

using namespace console_words;

namespace {

// One word of "clear" and the instance code sent for it.
struct TClearWord {
    const char* Word;
    uint32_t Code;
    // Given to the instance directly, without the busy guard.
    bool Direct;
};

// Searched in table order, and the first word present wins. Example: "clear error history" runs
// only history, because history comes before error.
constexpr TClearWord ClearWords[] = {
    {"inhouse", 11003, false}, {"messages", 11004, false}, {"history", 11007, false},
    {"error", 11011, true},    {"backup", 11110, true},    {"taa", 11030, true},
    {"peak", 11040, true},     {"eod", 11012, true},
};

xstring Trimmed(xstring text)
{
    text.Trim(' ');
    return text;
}

} // namespace

// An empty line writes nothing, not even the parameter message.
void TConsole::ClearCommand(const xstring& line)
{
    if (line.empty())
        return;
    xstring lower = line;
    lower.ToLower();
    const std::vector<xstring> words = LowerWords(lower);
    for (const TClearWord& clear : ClearWords) {
        if (!HasWord(words, clear.Word))
            continue;
        // Entries that are not direct go through PostCommand and its busy guard. Direct entries
        // need an instance; without one the search moves on to the next word of the table.
        if (!clear.Direct)
            PostCommand(clear.Code);
        else if (Instance)
            Instance->TriggerFunction(clear.Code);
        else
            continue;
        return;
    }
    // "clear user" with an instance ends silently. Without an instance it falls through to the
    // parameter message.
    if (Instance && HasWord(words, "user"))
        return;
    // Matched by HasPrefixWord, not by the whole-word test used for the table.
    if (HasPrefixWord(words, "mem")) {
        // Gives the free memory of the heap back to the system.
        platform::GiveFreeMemoryBack();
        return;
    }
    UnknownParameter(After(lower, "clear"));
}

void TConsole::KillCommand(const xstring& line)
{
    xstring lower = line;
    lower.ToLower();
    const std::vector<xstring> words = LowerWords(lower);
    // "kill user" is accepted and does nothing.
    if (HasPrefixWord(words, "user"))
        return;
    if (HasPrefixWord(words, "task")) {
        // Without an instance or scheduler, "kill task" writes nothing.
        if (TScheduler* const scheduler = Instance ? Instance->GetScheduler() : nullptr)
            scheduler->DeleteTask(uint32_t(LenientNumber(After(lower, "task"))), true);
    } else if (HasPrefixWord(words, "automate")) {
        KillAutomate(Trimmed(After(lower, "automate")));
    } else if (HasPrefixWord(words, "socket")) {
        KillSocket(Trimmed(After(lower, "socket")));
    } else if (HasPrefixWord(words, "sid")) {
        // A device restart is sent only when the connector exists and the busy probe succeeds.
        TConsoleConnector* const rat = Instance ? Instance->GetConnector() : nullptr;
        if (rat && !IsInterfaceBusy())
            rat->SendDeviceRestart(uint32_t(UnsignedNumber(After(lower, "sid"))));
    } else if (HasPrefixWord(words, "dev")) {
        KillDevice(After(lower, "dev"));
    } else if (HasPrefixWord(words, "ref")) {
        KillOrder(After(lower, "ref"));
    } else {
        UnknownParameter(After(lower, "kill"));
    }
}

void TConsole::KillAutomate(const xstring& argument)
{
    if (!Instance || IsInterfaceBusy())
        return;
    const int64_t number = LenientNumber(argument);
    // The automate class is read from the text after the dot, and is 0 when there is no dot.
    const int64_t automateClass = argument.find('.') == std::string::npos ? 0 : LenientNumber(After(argument, "."));
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    if (dispatcher && dispatcher->RemoveAutomate(int32_t(number), int32_t(automateClass)))
        Output->Write("shutdown automate '" + argument + "'\r\n", colour::None);
    else
        Output->Write("automate '" + argument + "' not found\r\n", colour::Grey);
}

// Only a connection of the console listener or of a socket object of the instance is
// closed, and only for an account that holds every role: any other descriptor of the
// process (the database file, a log) stays open.
void TConsole::KillSocket(const xstring& argument)
{
    if (!AllRoles) {
        Output->Write("permission required\r\n", colour::Red);
        return;
    }
    const uint64_t handle = UnsignedNumber(argument);
    // Values above INT32_MAX become -1, so both close attempts are skipped and the "not found"
    // message is written.
    const int socket = handle > uint64_t(INT32_MAX) ? -1 : int(handle);
    // The listener's own connections are tried first, then the sockets of the instance.
    if (socket >= 0 && Owner->CloseByNumber(socket))
        return;
    if (socket >= 0 && Instance && Instance->CloseOwnedSocket(socket))
        return;
    Output->Write("socket '" + argument + "' not found\r\n", colour::Grey);
}

void TConsole::KillDevice(const xstring& text)
{
    if (!Instance || IsInterfaceBusy())
        return;
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    if (!dispatcher)
        return;
    const xstring argument = Trimmed(text);
    // The number is parsed from the untrimmed text; the trimmed argument is used only in messages.
    // NotFound writes nothing.
    switch (dispatcher->DropHandler(int32_t(UnsignedNumber(text)))) {
    case TDropResult::NotFound: break;
    case TDropResult::CallbacksRegistered:
        Output->Write("can not remove device '" + argument + "', because callbacks registered\r\n", colour::Red);
        break;
    case TDropResult::Dropped: Output->Write("shutdown device '" + argument + "'\r\n", colour::None); break;
    }
}

void TConsole::KillOrder(const xstring& text)
{
    if (!Instance || IsInterfaceBusy())
        return;
    TConsoleDispatcher* const dispatcher = Instance->GetDispatcher();
    if (!dispatcher)
        return;
    if (!dispatcher->HasQueue()) {
        Output->Write("messages not activated\r\n", colour::Red);
        return;
    }
    // The queue stays paused while the automate and message are removed, and is resumed only if it
    // was running before.
    const bool wasRunning = dispatcher->PauseQueue();
    const auto ref = int32_t(UnsignedNumber(text));
    std::vector<std::shared_ptr<TConsoleAutomate>> automates;
    dispatcher->GetAutomates(automates);
    for (const std::shared_ptr<TConsoleAutomate>& automate : automates) {
        // Only the first automate with the reference is removed. Ref 0 matches none, yet
        // DeleteMessage still gets it.
        if (ref != 0 && automate && automate->GetMessageRef() == ref) {
            dispatcher->RemoveAutomate(automate->GetNumber(), automate->GetClass());
            break;
        }
    }
    dispatcher->DeleteMessage(ref);
    if (wasRunning)
        dispatcher->ResumeQueue();
}

void TConsole::ListMessageStatistics(const xstring& /*line*/)
{
    // The notice is written only with an instance and after the busy probe succeeds.
    if (Instance && !IsInterfaceBusy())
        Output->Write("peak measure not available\r\n", colour::Grey);
}
