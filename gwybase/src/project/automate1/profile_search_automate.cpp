/*
 * Automate 27 handles profile search orders (message 14) only when the stored PMS version is at
 * least 19.520; with an older PMS the order ends without any report. An order whose TS is over 30
 * s old, or whose request cannot be sent, goes to OnSearchError with code 1 and is dropped. The
 * request carries LastName and ProfileNo when the order has LN or KN, and waits in kSentState for
 * up to 30 s. A SearchProfilesResult goes to OnSearchResult as a list of profiles; any other
 * answer passes its faultcode and faultstring to OnSearchError.
 */
#include "project/automate1/profile_search_automate.h"

#include "generic/date/xtime.h"
#include "generic/xml/rapidxml_config.h"
#include "generic/xml/xmlwrapper.h"
#include "project/automate/decimal.h"
#include "project/automate/flagsxml.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/dispatcher_instance.h"
#include "project/instance/instance.h"

namespace {

constexpr int32_t kMinimumMajor = 19;
constexpr int32_t kMinimumMinor = 520;
// The code passed to OnSearchError for failures this automate detects itself, as opposed to a
// fault from the PMS.
constexpr int32_t kSearchFailed = 1;
// GuestCredit values are written back with this many decimal places.
constexpr uint32_t kCreditPlaces = 2;

} // namespace

TSearchProfilesAutomate::TSearchProfilesAutomate(TDispatcher& dispatcher) : TPmsAutomate(dispatcher, kNumber, 1) {}

TSearchProfilesAutomate::~TSearchProfilesAutomate()
{
    // The automate is stopped with no time limit before its members are destroyed.
    Stop(platform::INFINITE);
}

void TSearchProfilesAutomate::Init()
{
    // Registers the message kind this automate takes and the waiting state used between request
    // and answer.
    MessageIDs.push_back(kMessage);
    AddState(kSentState);
}

void TSearchProfilesAutomate::HandleBufferedMessage()
{
    ChangeState(STATE_BUSY, kInfinite, false);
    // With an older PMS, or no configuration, the order ends as done and no error is reported.
    if (!TInstance::IsHalvikVersionAtLeast(Owner.GetInstance().GetConfig(), kMinimumMajor, kMinimumMinor)) {
        ChangeToIdleState(REASON_DONE);
        return;
    }
    if (HasParameter("TS")) {
        const xtime stamp(BufferedCommand->GetInt64("TS"));
        // A TS that is not a valid time is ignored, and the search proceeds.
        if (stamp.IsValid() && stamp.IsElapsed(kOrderAgeSeconds)) {
            OnSearchError(kSearchFailed, "request timeout");
            ChangeToIdleState(REASON_CLEANUP);
            return;
        }
    }
    NewRequestDocument("SearchProfiles");
    if (HasParameter("LN"))
        Response->AddTag("\\", "LastName", GetParameterText("LN"));
    if (HasParameter("KN"))
        Response->AddTag("\\", "ProfileNo", BufferedCommand->GetUnsigned("KN"));
    if (!SendRequest()) {
        OnSearchError(kSearchFailed, "halvik unavailable");
        ChangeToIdleState(REASON_CLEANUP);
        return;
    }
    ChangeState(kSentState, kAnswerTimeout);
}

void TSearchProfilesAutomate::OnTimeout()
{
    // While the automate is being terminated, the timeout reports nothing and only cleans up.
    if (!IsTerminated())
        OnSearchError(kSearchFailed, "halvik request timeout");
    ChangeToIdleState(REASON_CLEANUP);
}

void TSearchProfilesAutomate::HandleDeviceMessage()
{
    LogReceived();
    if (Response->GetRootName() != "SearchProfilesResult" || !BufferedMessage) {
        XNode* root = nullptr;
        // The fault is read from the root's faultcode and faultstring children; a faultcode
        // without digits becomes 0. Without an order nothing is reported.
        if (BufferedMessage && Response->GetRoot(&root))
            OnSearchError(Response->Get(root, "faultcode").ToNumber<int>(), Response->Get(root, "faultstring"));
        else if (BufferedMessage)
            OnSearchError(0, xstring());
        ChangeToIdleState(REASON_DONE);
        return;
    }
    OnSearchResult(ReadProfiles());
    ChangeToIdleState(REASON_DONE);
}

std::vector<TSearchProfilesAutomate::TProfile> TSearchProfilesAutomate::ReadProfiles() const
{
    std::vector<TProfile> profiles;
    XNode* root = nullptr;
    XNode* profile = nullptr;
    if (!Response->GetRoot(&root) || !Response->ExistTag(root, "Profile", &profile))
        return profiles;
    for (XNode* next = nullptr; profile; profile = next) {
        // The following Profile is found before the current one is read, so the loop ends after
        // the last one.
        if (!Response->NextTag(profile, &next, "Profile"))
            next = nullptr;
        TProfile found;
        bool numbered = false;
        for (XNode* child = profile->first_node(); child; child = child->next_sibling()) {
            // Only named elements count; text, comments and other node kinds among the children
            // are skipped.
            if (child->type() != rapidxml::node_element || child->name_size() == 0)
                continue;
            const xstring name(child->name(), child->name_size());
            xstring value = Response->Get(child);
            // A profile is kept only when its ProfileNo has text; every other element is still
            // stored, empty ones as empty text.
            if (name == "ProfileNo" && !value.empty())
                numbered = true;
            if (!value.empty()) {
                value.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
                if (name == "GuestCredit") {
                    TDecimal credit;
                    credit.FromString(value);
                    // The parsed credit has its places set to 2 before it is turned back into
                    // text.
                    credit.places = kCreditPlaces;
                    value = credit.ToString(false);
                }
            }
            found.emplace(name, value);
        }
        if (numbered)
            profiles.push_back(std::move(found));
    }
    return profiles;
}
