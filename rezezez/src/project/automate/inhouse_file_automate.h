#pragma once
// TInhouseFileAutomate (automate 1.1): writes one file on the POS machine through the
// connector's file device: opens "INHOUSE.PMS" for writing, writes what the subclass builds,
// closes it and moves it over the target name. It serves the authorization switches (28) and
// guestcard changes (32); of a burst of switches only the last writes the file.
#include <atomic>
#include <cstdint>

#include "generic/date/xtime.h"
#include "generic/string/xstring.h"
#include "project/automate1/dispatcher_automate.h"
#include "project/automate2/dispatcher_file_exchange_host.h"
#include "project/automate2/file_exchange_global.h"
#include "project/automate2/remote_file_command.h"

class XXML;

// Holds the exchange host before the file-exchange base is built on it.
struct TInhouseExchangeHost {
    explicit TInhouseExchangeHost(TDispatcher& dispatcher) : InhouseHost(dispatcher) {}
    TDispatcherFileExchangeHost InhouseHost;
};

class TInhouseFileAutomate : private TInhouseExchangeHost, public TDispatcherAutomate, public TFileExchangeGlobal {
public:
    static constexpr int32_t kClass = 1;
    static constexpr const char* kRemoteName = "INHOUSE.PMS";
    // Steps of the write cycle.
    enum : uint32_t { STEP_START = 0, STEP_OPEN = 1, STEP_WRITE = 2, STEP_CLOSE = 3, STEP_MOVE = 4 };
    // Time-outs (ms, scaled by the automate base).
    static constexpr int32_t kWaitForHandler = 30000;
    static constexpr int32_t kWaitForCommunicator = 30000;
    static constexpr int32_t kRequestTimeout = 60000;
    static constexpr int32_t kNotSentTimeout = 5000;
    static constexpr int32_t kCloseDelay = 15000;
    static constexpr int32_t kLockedRetry = 5000;
    // The start check: this many looks for a newer switch, this far apart (ms, scaled).
    static constexpr int32_t kStartChecks = 9;
    static constexpr uint32_t kStartCheckPause = 100;
    // Queue time-out of the written content (s).
    static constexpr uint32_t kWriteQueueSeconds = 30;
    // Closes answered while written bytes were still unconfirmed before the cycle restarts.
    static constexpr int32_t kMaxUnconfirmedCloses = 3;

    TInhouseFileAutomate(TDispatcher& dispatcher, const xstring& targetName);
    ~TInhouseFileAutomate() override;

    bool RegisterCallbacks() override;
    // Sends the content as one raw packet into the open file; false when it was not queued
    // (always for empty content: the close follows).
    bool WriteRemoteFile(const xstring& content);

    // The transmit report of the written content (the handler then sets the user event).
    void OnPacketSent(int32_t subdevice, uint32_t length) override;

    // Callback targets, on the connector's delivering thread.
    void OnRemoteAnswer(XXML* document);
    void OnDeviceState(void* event);

    int32_t GetReference() const { return ReferenceOf(kNumber, kClass); }
    const xstring& GetTargetName() const { return TargetName; }

protected:
    void OnTimeout() override;
    void OnException(int32_t level, const xstring& text) override;
    void Retry() override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void OnResponse() override;
    void OnUserEvent() override;
    void Init() override;
    // Builds the content and hands it to WriteRemoteFile; its result.
    virtual bool BuildFile() = 0;

private:
    // True when more than one authorization switch is queued.
    bool HasNewerOrder();
    void NextStep();
    // Builds the command with this automate's reference and hands it to the handler.
    bool SendCommand(int32_t id, const RemoteFile::TFields& fields);
    bool OpenRemoteFile();
    bool CloseRemoteFile();
    bool FinalizeRemoteFile();
    bool SendRequest(uint32_t step);
    void HandleOpenAnswer(const RemoteFile::TAnswer& answer);
    void HandleCloseAnswer(const RemoteFile::TAnswer& answer);
    void HandleMoveAnswer(const RemoteFile::TAnswer& answer);
    void HandleDeviceState(int32_t event);
    void ResetCycle();
    bool IsDeviceActive();
    xstring RemoteName() const { return RemoteDataPath + kRemoteName; }

    xtime CycleStart;
    int32_t FileNumber = -1;
    // Written bytes not yet confirmed; the communication thread reports under the lock.
    uint64_t BytesPending = 0;
    // Read by the callbacks: answers are dropped while no cycle runs.
    std::atomic<uint32_t> Step{STEP_START};
    bool RequestPending = false;
    int32_t UnconfirmedCloses = 0;
    const xstring TargetName;
};
