#pragma once
// This build's dispatcher: its own in-house file automate (number 1), the
// postings automate (number 100) for raw device packets, and its command flags.
#include "project/dispatcher/dispatcher.h"

class TProjectDispatcher : public TDispatcher {
public:
    static constexpr int32_t kInhouseAutomate = 1;
    static constexpr int32_t kPostingsAutomate = 100;
    static constexpr const char* kProjectFlags = "AD,BA,CN,FN,GN,LN";
    static constexpr const char* kRawPacket = "raw packet";

    explicit TProjectDispatcher(TDispatcherInstance* instance) : TDispatcher(instance) {}
    ~TProjectDispatcher() override;

    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override;
    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& name, int32_t device,
                                                  const TParameters* parameters) override;
    void RegisterProjectFlags() override;
    void RestartDevice(int32_t device, int32_t status) override;
    void CreateProjectAutomates() override;

protected:
    // The project's automates; empty until their classes exist in this build.
    // Automate 1: the guest-list writer for the tills.
    virtual TAutomateRecipe InhouseRecipe();
    virtual TAutomateRecipe PostingsRecipe() { return {}; }
};
