#pragma once
// What the dispatcher needs of the interface instance. The instance implements
// it and outlives its dispatcher; tests use a recording fake.
#include <cstdint>
#include <memory>
#include <vector>

#include "generic/string/xstring.h"
#include "project/dispatcher/device_handler.h"

class TCallCalculation;
class TDispatcher;
class TPmsLink;
class TPosPosting;
class TPostingLaneTarget;
class TScheduler;
class TSQLBase;
class TSQLConfig;
class TSQLGeneric;
class TSQLInhouseState;
class TSQLMappings;
class TSQLPOS;
class TSQLWakeupCalls;

class TDispatcherInstance {
public:
    virtual ~TDispatcherInstance() = default;

    // Main log channel.
    virtual void Log(const xstring& text, int32_t level) = 0;
    // The configuration store; null when there is none.
    virtual TSQLConfig* GetConfig() = 0;
    // The data folder with a trailing "/"; empty when the program folder serves.
    virtual xstring GetDataPath() = 0;
    // Null while the instance has none.
    virtual TScheduler* GetScheduler() = 0;
    virtual TSQLBase* GetMasterConnection() = 0;
    // The posting object's lane table; null in a build or run without posting
    // object.
    virtual TPostingLaneTarget* GetPostingLanes() = 0;
    // The stop event is set: nothing new is created.
    virtual bool IsStopping() = 0;
    // The interface is active and its pause event is clear.
    virtual bool IsActive() = 0;
    // Numbered instance command; true when the code was taken.
    virtual bool TriggerFunction(int32_t code, int32_t parameter = 0) = 0;
    // The fatal path. Must return promptly: the shutdown runs on another thread.
    virtual void EmergencyShutdown(const xstring& text) = 0;
    // The lowest enabled client, 0 when there is none.
    virtual int32_t GetFirstClient() = 0;
    // Replaces the in-house store's list of marked command flags.
    virtual void SetMarkedFlags(const std::vector<xstring>& flags) = 0;
    // Drops the automate's pending requests from every PMS client connection.
    virtual void RemoveAutomateRequests(int32_t automate, int32_t automateClass) = 0;

    // --- stores and peers; null while the instance has none ---
    virtual TSQLInhouseState* GetInhouseState() = 0;
    virtual TSQLWakeupCalls* GetWakeupCalls() = 0;
    virtual TSQLGeneric* GetGeneric() = 0;
    virtual TPmsLink* GetPmsLink() = 0;
    // The posting object while it is active, and the stores the posting automates read.
    virtual TPosPosting* GetPosPosting() = 0;
    virtual TSQLPOS* GetPOS() = 0;
    virtual TSQLMappings* GetMappings() = 0;
    // The call-charge calculator the PBX postings price their calls with.
    virtual TCallCalculation* GetCallCalculation() = 0;

    // --- extra log files ---
    // Adds the log file of the name next to the main log; its channel mask, 0 when there
    // is none (its lines then go to the main log only).
    virtual uint64_t AddLogFile(const xstring& name) = 0;
    // A line on the channels of the mask (0x100: the main log).
    virtual void LogChannels(uint64_t channels, const xstring& text, int32_t level) = 0;
    // The communication thread for the dispatcher's handlers; null: none in this build.
    virtual std::unique_ptr<TCommunicationThread> MakeCommunicationThread(TDispatcher& dispatcher) = 0;

    // --- task bodies and instance work the dispatcher starts ---
    // The task "_start_messages".
    virtual void StartMessages() = 0;
    // The task "_restart_dev_" with the device number.
    virtual void RestartRemoteDevice(int32_t device) = 0;
    virtual void DailyBackup() = 0;
    // Sends the trigger to every connector of the registered devices; false
    // when there is no connector object.
    virtual bool SendTriggerToAll(int32_t code) = 0;

    // --- the connector object, at the end of the dispatcher's shutdown ---
    // False when the instance has no connector object.
    virtual bool HasConnectorObject() = 0;
    // No remote device of the connector object is set up or running.
    virtual bool AllConnectorDevicesInactive() = 0;
    // Ends the connector link: its tasks, its sockets and its sessions; its devices lose it.
    virtual void StopConnector() = 0;
};
