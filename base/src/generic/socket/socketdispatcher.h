#pragma once
// TSocketDispatcher: hands the received pieces of a socket object to ProcessReceived.
#include <string>

#include "generic/thread/thread.h"

class TSocketBase;

class TSocketDispatcher : public XThread {
public:
    explicit TSocketDispatcher(TSocketBase* owner);
    ~TSocketDispatcher() override;

protected:
    void Execute() override;
    void OnFatalError(int signal, const std::string& text) override;

private:
    TSocketBase* const Owner;
};
