#pragma once
// TSearchProfilesAutomate (automate 27): searches the PMS's guest profiles by last name or
// profile number for a device. The found profiles and every failure go to virtual
// operations that a device automate overrides; the search is never repeated.
#include <map>
#include <vector>

#include "project/automate1/pms_automate.h"

class TSearchProfilesAutomate : public TPmsAutomate {
public:
    static constexpr int32_t kNumber = 27;
    static constexpr int32_t kMessage = 14;
    static constexpr int32_t kAnswerTimeout = 30000;
    // An order older than this (by its TS) is not searched any more.
    static constexpr int64_t kOrderAgeSeconds = 30;
    static constexpr const char* kSentState = "SearchProfiles sent";

    // Element name to text; a second child of the same name does not replace the first.
    using TProfile = std::map<xstring, xstring>;

    explicit TSearchProfilesAutomate(TDispatcher& dispatcher);
    ~TSearchProfilesAutomate() override;

protected:
    void OnTimeout() override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void Init() override;

    virtual void OnSearchError(int32_t /*code*/, const xstring& /*text*/) {}
    virtual void OnSearchResult(const std::vector<TProfile>& /*profiles*/) {}

private:
    // The numbered profiles of a SearchProfilesResult answer, in document order.
    std::vector<TProfile> ReadProfiles() const;
};
