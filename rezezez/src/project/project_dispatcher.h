#pragma once
// This build's dispatcher: its own in-house file automate (number 1), the
// postings automate (number 100) for raw device packets, and its command flags.
#include <memory>

#include "project/automate2/connector_restart_time.h"
#include "project/dispatcher/dispatcher.h"

class TProjectPostingsHost;

class TProjectDispatcher : public TDispatcher {
public:
    static constexpr int32_t kInhouseAutomate = 1;
    static constexpr int32_t kPostingsAutomate = 100;
    static constexpr const char* kProjectFlags = "AD,BA,CN,FN,GN,LN";
    static constexpr const char* kRawPacket = "raw packet";

    explicit TProjectDispatcher(TDispatcherInstance* instance);
    ~TProjectDispatcher() override;

    TAutomate* LoadAutomate(int32_t number, int32_t automateClass, int32_t messageId) override;
    std::pair<int32_t, int32_t> GetPacketSettings(const xstring& name, int32_t device,
                                                  const TParameters* parameters) override;
    void RegisterProjectFlags() override;
    void CreateProjectAutomates() override;

    // The log folder (with a trailing "/") whose "postings/" archives the sales files; the
    // program folder's "logs/" until the instance sets it.
    void SetLogPath(const xstring& path) { LogPath = path; }
    // When the connector was last asked to restart for a failed monitor; forgotten at
    // every activation.
    TConnectorRestartTime& GetConnectorRestartTime() { return RestartTime; }

protected:
    // The project's automates: 1, the guest-list writer for the tills; 100, the sales-file
    // fetch.
    virtual TAutomateRecipe InhouseRecipe();
    virtual TAutomateRecipe PostingsRecipe();

private:
    xstring LogPath;
    TConnectorRestartTime RestartTime;
    // Made with the postings automate, kept while the dispatcher lives.
    std::unique_ptr<TProjectPostingsHost> PostingsHost;
};
