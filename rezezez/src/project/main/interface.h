#pragma once
// This build's interface: the instance with the project's defaults, dispatcher, posting
// object and communication handlers.
#include "project/instance/instance.h"

class TInterface : public TInstance {
public:
    explicit TInterface(const std::string& projectName) : TInstance(projectName, 0, 0, 0)
    {
        DefaultStationNumber = 11;
        DefaultMovesAllowed = true;
    }

protected:
    void CreateProjectObjects() override;
    std::shared_ptr<TCommunicationHandler> CreateCommunicationHandler(TCommunicationHost& host, const xstring& name,
                                                                      int32_t number, const xstring& config) override;
};
