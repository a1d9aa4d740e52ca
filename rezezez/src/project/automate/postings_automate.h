#pragma once
// TRezezezPostingsAutomate (automate 100.1): fetches the tills' sales file "HOTEL.EXP"
// from the POS machine through the connector's file device. It has the connector move
// it to "postings.pms", reads that into the local "postings.cpy" with its CRC-32
// checked, renames the copy to the local "postings.pms" (never over an existing one),
// has the remote file deleted and reads the local file into posting orders. It learns of
// new exports from a monitor on the remote folder, or lists the folder every 30 s.
#include <cstdint>
#include <memory>
#include <string>

#include "generic/date/xtime.h"
#include "project/automate/automate.h"
#include "project/automate2/file_exchange_global.h"

class TPostingsFetchHost;
class TSalesFileReader;
class XXML;
namespace RemoteFile {
struct TAnswer;
}

class TRezezezPostingsAutomate : public TAutomate, public TFileExchangeGlobal {
public:
    static constexpr int32_t kNumber = 100;
    static constexpr int32_t kClass = 1;
    static constexpr int32_t kReference = kNumber * 256 + kClass;
    // The guest-list writer, and the instance command that queues a guest list.
    static constexpr int32_t kInhouseAutomate = 1;
    static constexpr int32_t kWriteGuestListCommand = 11113;

    // Time-outs (ms).
    static constexpr int32_t kAnswerTimeout = 60000;
    static constexpr int32_t kSendFailedTimeout = 5000;
    static constexpr int32_t kMonitorDelay = 2000;
    static constexpr int32_t kPollInterval = 30000;
    static constexpr int32_t kLocalFileDelay = 1000;
    static constexpr int32_t kDropDelay = 1000;
    static constexpr int32_t kRenameRetryDelay = 5000;
    static constexpr int32_t kCommitRetryDelay = 5000;
    static constexpr int32_t kNoticeErrorDelay = 30000;
    // Failed commits of the local sales file before the emergency shutdown.
    static constexpr int32_t kCommitTries = 10;
    // Read time-outs, data outside the read step and close answers before the cycle
    // starts over; CRC mismatches before the copy is kept as corrupted.
    static constexpr int32_t kReadWaits = 2;
    static constexpr int32_t kStrayPackets = 5;
    static constexpr int32_t kCloseRetries = 4;
    static constexpr int32_t kCorruptedRetry = 4;
    // One connector restart an hour at most.
    static constexpr int64_t kRestartSeconds = 3599;

    // Steps of the fetch cycle.
    enum : uint32_t {
        STEP_START = 0,
        STEP_OPEN = 1,
        STEP_READ = 2,
        STEP_DELETE = 3,
        STEP_CLOSE = 4,
        STEP_RENAME = 5,
        STEP_LOCAL = 6,
        STEP_MONITOR = 7,
        STEP_LIST = 8,
    };

    static constexpr char kLocalCopy[] = "postings.cpy";
    static constexpr char kLocalFile[] = "postings.pms";
    static constexpr char kRemoteExport[] = "HOTEL.EXP";
    static constexpr char kRemoteFile[] = "postings.pms";
    static constexpr char kWriteTest[] = "rwtest.gwy";

    // Throws "missing object 'POSPosting'" without an active posting object and "missing
    // object 'SQLMappings'" without a mapping store.
    TRezezezPostingsAutomate(TAutomateHost& dispatcher, TPostingsFetchHost& host);
    ~TRezezezPostingsAutomate() override;

    bool RegisterCallbacks() override;
    void OnDeviceEvent(int32_t id, uint32_t error, uint32_t connectorId) override;

    // Functor targets, on the connector's delivering thread.
    void OnRemoteAnswer(XXML* document);
    void OnDeviceState(void* event);

    // Reads the local sales file into posting orders; true when there was none or it was
    // committed, false when the transaction failed.
    bool ReadPostings();

protected:
    void OnTimeout() override;
    void OnException(int32_t level, const xstring& text) override;
    void Retry() override;
    void HandleBufferedMessage() override;
    void HandleDeviceMessage() override;
    void OnResponse() override;
    void OnPacket() override;
    void Process() override;
    void OnStart() override;
    void Init() override;

private:
    class TReaderHost;

    void NextStep();
    void FinishCycle();
    void FinishTransfer();
    // A request was sent (or not): wait for its answer in the state.
    void Requested(bool sent, const char* state);
    // A value of the connector that cannot be: the transfer is closed and listed again.
    void DropTransfer(const xstring& what);
    // Waiting gave up: the file is forgotten and the folder listed again after a pause.
    void AbandonTransfer();
    void ApplyDeviceState(int32_t event);
    void DropPackets();
    void KeepCorrupted();
    void RemoveLocalCopy();
    bool IsIdleNow() const { return CurrentState == STATE_IDLE; }
    void EndWork(int32_t reason);

    // --- answers: true when taken ---
    bool OnOpenAnswer(const RemoteFile::TAnswer& answer);
    bool OnMoveAnswer(const RemoteFile::TAnswer& answer);
    bool OnListAnswer(const RemoteFile::TAnswer& answer);
    bool OnReadAnswer(const RemoteFile::TAnswer& answer);
    bool OnDeleteAnswer(const RemoteFile::TAnswer& answer);
    bool OnCloseAnswer(const RemoteFile::TAnswer& answer);
    bool OnMonitorAnswer(const RemoteFile::TAnswer& answer);
    void OnMonitorNotice(const RemoteFile::TAnswer& answer);

    // --- remote file commands ---
    bool SendCommand(const std::string& document);
    bool RegisterRemoteMonitor();
    bool CheckRemoteFile();
    bool RenameRemoteFile();
    bool OpenRemoteFile();
    bool ReadRemoteFile();
    bool DeleteRemoteFile();
    bool CloseRemoteFile();

    std::string LocalPath(const char* name) const;
    xstring RemotePath(const char* name) const;
    bool LocalFileExists() const;
    void SetDeletePending(bool pending);

    TPostingsFetchHost& Host;
    std::unique_ptr<TReaderHost> ReaderHost;
    std::unique_ptr<TSalesFileReader> Reader;

    int32_t FileNumber = -1;
    uint64_t BytesPending = 0;
    uint64_t BytesLeft = 0;
    uint32_t Step = STEP_START;
    bool RequestPending = false;
    bool TriggerPending = false;
    // False while a fetched sales file still has to be deleted on the POS machine.
    bool NoDeletePending = true;
    bool LocalFileFound = false;
    uint32_t RunningCrc = 0;
    uint32_t ExpectedCrc = 0;
    xtime TransferStart{true};
    bool BackupPostings = true;
    bool Polling = false;
    bool ForcePolling = false;
};
