#pragma once
// Automates that use the dispatcher's PMS routing as the real ones do.
#include <atomic>
#include <mutex>
#include <string>

#include "generic/xml/xmlwrapper.h"
#include "platform/event.h"
#include "project/automate/automate.h"
#include "project/dispatcher/dispatcher.h"
#include "project/dispatcher/queued_message.h"
#include "project/dispatcher/tan_holder.h"

// Sends one request per order; when the PMS cannot take it, waits for the
// server id and sends again once woken.
class TSenderAutomate : public TAutomate {
public:
    static constexpr const char* kWaiting = "server id";

    TSenderAutomate(TDispatcher& dispatcher, int32_t number, int32_t automateClass)
        : TAutomate(dispatcher, number, automateClass), dispatcher_(dispatcher)
    {
    }
    ~TSenderAutomate() override { Stop(platform::INFINITE); }

protected:
    void Init() override
    {
        MessageIDs = {13};
        AddState(kWaiting);
    }
    void HandleBufferedMessage() override { Send(); }
    void Trigger(bool passive) override
    {
        if (GetStateNameNow() == kWaiting)
            Send();
        else
            TAutomate::Trigger(passive);
    }

private:
    void Send()
    {
        const XXML request("<GetCheckInStatus><ResNo>1</ResNo></GetCheckInStatus>");
        if (dispatcher_.SendPacket(1, &request, this))
            ChangeToIdleState(REASON_DONE);
        else
            ChangeState(kWaiting, kInfinite);
    }

    TDispatcher& dispatcher_;
};

// Waits for the result of the guest-card change whose TAN its order names.
class TTanAutomate : public TAutomate, public TTanHolder {
public:
    static constexpr const char* kPending = "ChangeGuestcardResult pending";

    TTanAutomate(TDispatcher& dispatcher, int32_t number, int32_t automateClass)
        : TAutomate(dispatcher, number, automateClass)
    {
    }
    ~TTanAutomate() override { Stop(platform::INFINITE); }

    // Asked is set when the dispatcher reads the TAN: it has chosen among the waiting automates.
    uint32_t GetPendingTan() const override
    {
        Asked.Set();
        return tan_;
    }
    mutable platform::TEvent Asked;
    std::string Answer()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answer_;
    }

protected:
    void Init() override
    {
        MessageIDs = {2};
        AddState(kPending);
    }
    void HandleBufferedMessage() override
    {
        tan_ = BufferedMessage->Command.ToNumber<unsigned int>();
        ChangeState(kPending, kInfinite);
    }
    void HandleDeviceMessage() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answer_ = Response->GetText(0);
        }
        tan_ = 0;
        ChangeToIdleState(REASON_DONE);
    }

private:
    std::atomic<uint32_t> tan_{0};
    std::mutex mutex_;
    std::string answer_;
};
