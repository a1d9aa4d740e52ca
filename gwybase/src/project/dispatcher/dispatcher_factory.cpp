// The automate factory: automates made on demand by number, and the load
// balancer's choice of instance for POS postings.
#include <array>
#include <cstdio>
#include <sstream>

#include "generic/exception/myexception.h"
#include "generic/string/xstream.h"
#include "project/automate/automate.h"
#include "project/automate/automate_numbers.h"
#include "project/automate1/dispatcher_automate.h"
#include "project/automate1/guest_invoice_automate.h"
#include "project/automate1/guest_message_automates.h"
#include "project/automate1/guestcard_automates.h"
#include "project/automate1/gwy_error_automate.h"
#include "project/automate1/inhouse_check_automate.h"
#include "project/automate1/reservation_automates.h"
#include "project/automate1/room_automates.h"
#include "project/automate1/wakeup_automates.h"
#include "project/automate1/profile_search_automate.h"
#include "project/automate3/charge_posting_automate.h"
#include "project/automate3/followup_automates.h"
#include "project/automate3/pbx_posting_automate.h"
#include "project/automate3/pos_posting_automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/dispatcher/messages.h"
#include "project/postings/posting_lanes.h"
#include "project/sqlite/sql/sql_config.h"

namespace {

constexpr uint32_t kStack = 64 * 1024;
constexpr uint32_t kPostingStack = 32 * 1024;

// One row of kFactory: FindRecipe matches Number exactly and uses the first row that matches, so a
// number listed twice would only ever use its first row.
struct TFactoryEntry {
    int32_t Number;
    uint32_t StackSize;
    // Made only when the instance has a posting object.
    bool NeedsPosting;
    // Null until the automate class exists in this build.
    std::unique_ptr<TAutomate> (*Make)(TDispatcher&, int32_t number, int32_t automateClass);
};

// The number is ignored; only the class reaches the automate, so several dispatcher automate
// instances can differ by class.
std::unique_ptr<TAutomate> MakeDispatcherAutomate(TDispatcher& dispatcher, int32_t, int32_t automateClass)
{
    return std::make_unique<TDispatcherAutomate>(dispatcher, automateClass);
}

// Number and class are both ignored: every instance made here is built alike, whatever class
// ChooseClassLocked picked.
std::unique_ptr<TAutomate> MakeInhouseCheckAutomate(TDispatcher& dispatcher, int32_t, int32_t)
{
    return std::make_unique<TInhouseCheckAutomate>(dispatcher);
}

std::unique_ptr<TAutomate> MakeGwyErrorAutomate(TDispatcher& dispatcher, int32_t, int32_t)
{
    return std::make_unique<TGwyErrorMessageAutomate>(dispatcher);
}

// A request automate made from the dispatcher alone.
template <class TRequest> std::unique_ptr<TAutomate> Make(TDispatcher& dispatcher, int32_t, int32_t)
{
    return std::make_unique<TRequest>(dispatcher);
}

// The posting automates throw when the instance lacks what they need: no automate then.
template <class TMade> std::unique_ptr<TAutomate> MakeOrLog(TDispatcher& dispatcher, int32_t number, TMade&& made)
{
    // Only std::exception is caught and logged at level 2; anything else thrown escapes to
    // LoadWith, which holds the registry lock at that moment and has not yet entered the automate
    // in Launching.
    try {
        return made();
    } catch (const std::exception& error) {
        xstream line;
        line << "dispatcher: automate " << number << " not made: " << error.what();
        dispatcher.Log(line.str(), 2);
        return nullptr;
    }
}

template <class TFollowUp> std::unique_ptr<TAutomate> MakeFollowUp(TDispatcher& dispatcher, int32_t number, int32_t)
{
    // The class is dropped here; the number only names the automate in the log line.
    return MakeOrLog(dispatcher, number,
                     [&] { return std::make_unique<TFollowUp>(dispatcher, dispatcher.GetPostingServices()); });
}

template <class TPosting>
std::unique_ptr<TAutomate> MakePosting(TDispatcher& dispatcher, int32_t number, int32_t automateClass)
{
    // Number and class both reach the automate, which is how entries 33 and 34 share
    // TPosPostingAutomate yet differ.
    return MakeOrLog(dispatcher, number, [&] {
        return std::make_unique<TPosting>(dispatcher, dispatcher.GetPostingServices(), number, automateClass);
    });
}

// Numbers absent from this table (8, 19, 21 to 25, 28, 30) get an empty recipe, so LoadAutomate
// can return a registered automate of theirs but never makes one; every row here has a maker.
constexpr std::array<TFactoryEntry, 27> kFactory{{
    {1, kStack, false, MakeDispatcherAutomate},
    {2, kStack, false, MakeInhouseCheckAutomate},
    {3, kStack, false, Make<TGetCheckInStatusAutomate>},
    {4, kStack, false, Make<TGetGuestDetailsAutomate>},
    {5, kStack, false, MakeGwyErrorAutomate},
    {6, kStack, false, Make<TGetExtensionsAutomate>},
    {7, kStack, false, Make<TGetGuestWakeupAutomate>},
    {9, kStack, false, Make<TGetGuestMessageAutomate>},
    {10, kStack, false, Make<TDeliverGuestcardsAutomate>},
    {11, kStack, false, MakeFollowUp<TCheckoutReservationAutomate>},
    {12, kStack, true, MakeFollowUp<TAccountingAmountAdjustingAutomate>},
    {13, kStack, false, Make<TCheckInReservationAutomate>},
    {14, kStack, false, Make<TChangeGuestDetailsAutomate>},
    {15, kStack, false, Make<TGetGuestInvoiceAutomate>},
    {16, kStack, false, Make<TGuestMessageMarkReadAutomate>},
    {17, kStack, false, Make<TChangeVoiceMailBoxAutomate>},
    {18, kStack, false, Make<TChangeRoomStatusAutomate>},
    {20, kStack, false, Make<TWakeupAutomate>},
    {26, kStack, false, Make<TRoomStatusCheckAutomate>},
    {27, kStack, false, Make<TSearchProfilesAutomate>},
    {29, kStack, false, Make<TChangeGuestKeyAutomate>},
    {31, kPostingStack, true,
     [](TDispatcher& dispatcher, int32_t number, int32_t automateClass) -> std::unique_ptr<TAutomate> {
         // The PBX posting automate takes the class but not the number.
         return MakeOrLog(dispatcher, number, [&] {
             return std::make_unique<TPbxPostingAutomate>(dispatcher, dispatcher.GetPostingServices(), automateClass);
         });
     }},
    {32, kPostingStack, true, MakePosting<TSimplePostingAutomate>},
    {33, kPostingStack, true, MakePosting<TPosPostingAutomate>},
    {34, kPostingStack, true, MakePosting<TPosPostingAutomate>},
    {35, kStack, true, MakeFollowUp<TPackageCreationAutomate>},
    {36, kPostingStack, true, MakePosting<TArticlePostingAutomate>},
}};

// Only these two message ids go through the load balancer; every other kind is served by class 1
// unless the caller names a class.
bool IsBalancedKind(int32_t messageId)
{
    return messageId == TDispatcher::kPosPosting || messageId == TDispatcher::kPosGuestPosting;
}

} // namespace

// Linear scan of kFactory; the recipe is empty when the number is absent, its maker is null, or it
// needs posting lanes that the instance lacks.
TAutomateRecipe TDispatcher::FindRecipe(int32_t number)
{
    for (const TFactoryEntry& entry : kFactory) {
        if (entry.Number != number)
            continue;
        if (!entry.Make || (entry.NeedsPosting && !Instance->GetPostingLanes()))
            return {};
        return {entry.Make, entry.StackSize};
    }
    return {};
}

TAutomate* TDispatcher::LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId)
{
    // The default hook: the framework factory's recipe for the number, passed to LoadWith.
    return LoadWith(number, automateClass, messageId, FindRecipe(number));
}

TAutomate* TDispatcher::LoadWith(int32_t number, int32_t automateClass, int32_t messageId,
                                 const TAutomateRecipe& recipe)
{
    std::unique_ptr<TAutomate> automate;
    int32_t chosen = 0;
    {
        scope_lock lock(RegistryLock);
        // The parked number is never loaded, and nothing is loaded before Init built the registry
        // or after it was freed.
        if (!Registry || number == kParkedAutomate)
            return nullptr;
        TAutomate* idle = nullptr;
        // Order of the checks matters: an idle balanced instance first, then a registered one,
        // then one kept apart in Starting that is ready, and only then a new one.
        chosen = ChooseClassLocked(number, automateClass, messageId, idle);
        if (idle)
            return idle;
        if (chosen == 0)
            return nullptr;
        if (TAutomate* const found = FindRegisteredLocked(number, chosen))
            return found;
        TAutomate* adopted = nullptr;
        // AdoptStartedLocked returns true while that number and class is still running Init;
        // adopted is then null, so the caller gets null rather than a second automate of the same
        // key.
        if (AdoptStartedLocked(number, chosen, adopted) || adopted)
            return adopted;
        // Creating drops at the start of Shutdown, so no new automate is made during or after it.
        if (!recipe.Make || !Creating || Instance->IsStopping())
            return nullptr;
        // The maker runs under the registry lock, so constructors that read settings do so there.
        automate = recipe.Make(*this, number, chosen);
        if (!automate)
            return nullptr;
        // Entering the automate in Launching before the lock is let go keeps LowestFreeClassLocked
        // and other callers from choosing the same number and class while Launch starts it
        // unlocked.
        Launching.push_back(automate.get());
    }
    // A first try (no failures yet); onDemand asks Launch to log the load.
    return Launch(std::move(automate), recipe.StackSize, 0, true);
}

// The class that serves the order; 0 when none may. idle: a balanced instance
// free now.
int32_t TDispatcher::ChooseClassLocked(int32_t number, int32_t automateClass, int32_t messageId, TAutomate*& idle)
{
    idle = nullptr;
    // An explicit class always wins, even for balanced kinds.
    if (automateClass != 0)
        return automateClass;
    if (!BalancerEnabled || !IsBalancedKind(messageId))
        return 1;
    TMessages* const messages = GetMessages();
    // The threshold is exceeded only when strictly greater: with 50, a queue of 50 kind-22 orders
    // keeps class 1 and 51 turns the balancer on. Here it is only ever turned on; InitLoadBalancer
    // resets it.
    if (!BalancerActive && messages && messages->GetTypeCountUnlocked(messageId) > BalancerThreshold)
        SetLoadBalancer(number, true);
    // SetLoadBalancer changes the flag only for load-balanced numbers, so for any other number
    // this still returns 1.
    if (!BalancerActive)
        return 1;
    GetIdleInstance(number, idle);
    // An idle instance keeps its own class; otherwise a fresh class, 0 when all ten are taken,
    // which makes LoadWith return null.
    return idle ? idle->GetAutomateClass() : LowestFreeClassLocked(number);
}

// A new instance takes the lowest class not in use, so it never meets a
// registered one.
int32_t TDispatcher::LowestFreeClassLocked(int32_t number) const
{
    // A class counts as taken when registered, being launched or waiting for a retry, or kept in
    // Starting: with classes 1 and 2 registered and 3 in Starting, the result is 4.
    for (int32_t candidate = 1; candidate <= kMaxInstances; ++candidate) {
        bool taken = FindRegisteredLocked(number, candidate) != nullptr || IsLaunchingLocked(number, candidate);
        for (const auto& automate : Starting)
            taken = taken || (automate->GetAutomateNumber() == number && automate->GetAutomateClass() == candidate);
        if (!taken)
            return candidate;
    }
    return 0;
}

void TDispatcher::InitLoadBalancer()
{
    TSQLConfig* const config = Instance->GetConfig();
    // Thrown before the registry lock is taken, so nothing has changed yet.
    if (!config)
        throw TMyException("Config", __FILE__, __LINE__, "InitLoadBalancer");
    scope_lock lock(RegistryLock);
    BalancerEnabled = config->GetBool("LoadBalancer", "Enabled", false);
    xstring text;
    {
        // The string read takes the config's own lock inside the registry lock; the bool read
        // above does not.
        scope_lock configLock(*config);
        config->GetString("LoadBalancer", "PosPostings", text, "");
    }
    BalancerThreshold = kDefaultThreshold;
    // Parsing takes a leading number: "75" gives 75, "12x" gives 12, "abc" or "70000" fail and
    // log, leaving 50; an empty value keeps 50 silently.
    if (!text.empty()) {
        std::istringstream stream(text);
        uint16_t threshold = 0;
        if (stream >> threshold)
            BalancerThreshold = threshold;
        else
            Log("dispatcher: load balancer: 'PosPostings' is not a number: " + text + ", using 50", 4);
    }
    // Each init starts inactive; when the instance has posting lanes, kPosLanes (8) lanes are
    // filled for kind 22.
    BalancerActive = false;
    if (TPostingLaneTarget* const lanes = Instance->GetPostingLanes())
        lanes->FillLanes(kPosPosting, kPosLanes);
}

void TDispatcher::SetLoadBalancer(int32_t number, bool on)
{
    scope_lock lock(RegistryLock);
    // Only load-balanced numbers change the flag; simple and article postings only log, and other
    // numbers are ignored without a log.
    if (automate_number::IsLoadBalanced(number)) {
        BalancerActive = on;
        Log(xstring("dispatcher: ") + (on ? "enable" : "disable") + " 'pos/guest postings' load balancer", 7);
    } else if (number == automate_number::kSimplePosting || number == automate_number::kArticlePosting) {
        Log(xstring("SetLoadBalancer not yet defined"), 7);
    }
}

bool TDispatcher::IsLoadBalancerActive()
{
    // Read under the registry lock, the same lock ChooseClassLocked and InitLoadBalancer hold
    // while writing the balancer fields.
    scope_lock lock(RegistryLock);
    return BalancerActive;
}

uint16_t TDispatcher::GetLoadBalancerThreshold()
{
    scope_lock lock(RegistryLock);
    return BalancerThreshold;
}
