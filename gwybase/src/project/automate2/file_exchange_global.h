#pragma once
// TFileExchangeGlobal: the second base of the automates that exchange files with the POS
// machine through the connector's file device. It holds the local and remote exchange
// folders, the enabled clients, the chosen file-device handler and the registration of
// the automate's callbacks with it.
//
// The callbacks run on the connector's delivering thread under the handler's callback
// lock. They never take the automate lock (the automate thread registers and removes its
// callbacks while holding it): they leave the document or event in the notice box, under
// its own leaf lock, and set the automate's response event; the automate thread takes the
// notices in arrival order (TakeNotices), so no answer overwrites another.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic/callback/functor.h"
#include "generic/string/xstring.h"

class TCommunicationHandler;
class TFileExchangeHost;
class XXML;

// One answer document or device event, as the callbacks left it.
struct TExchangeNotice {
    bool DeviceEvent = false;
    // Device event: 0 disabled or opening failed, 1 deleted or connector lost, 2 activated.
    int32_t Event = 0;
    // Answer: the document's text.
    std::string Document;
};

class TFileExchangeGlobal {
public:
    // Callback keys of the file-device handler.
    static constexpr unsigned short kAnswerKey = 2;
    static constexpr unsigned short kDeviceEventKey = 3;
    static constexpr int32_t kFileDevice = 1;
    static constexpr char kDefaultRemotePath[] = "c:/tmp/";
    // Notices kept for the automate thread at most; older ones go first.
    static constexpr size_t kMaxNotices = 1024;

    explicit TFileExchangeGlobal(TFileExchangeHost& host);
    virtual ~TFileExchangeGlobal();

    TFileExchangeGlobal(const TFileExchangeGlobal&) = delete;
    TFileExchangeGlobal& operator=(const TFileExchangeGlobal&) = delete;

    // Removes this automate's functors from the current handler and chooses the handler
    // anew: the first file device, else the first handler. True when one was found. A
    // derived automate registers its functors after calling this (RegisterFunctor).
    virtual bool RegisterCallbacks();
    // A monitor error reported by an answer (id, error, connector id); empty here.
    virtual void OnDeviceEvent(int32_t /*id*/, uint32_t /*error*/, uint32_t /*connectorId*/) {}
    // Removes this automate's functors and forgets the token.
    void UnregisterCallbacks();

    TCommunicationHandler* GetHandler() const { return handler.get(); }
    // Enabled clients followed by a terminating 0; empty when none is enabled.
    const std::vector<int32_t>& GetClients() const { return clients; }
    const xstring& GetLocalDataPath() const { return LocalDataPath; }
    const xstring& GetRemoteDataPath() const { return RemoteDataPath; }
    bool IsConnectorActive() const { return ConnectorActive; }
    uint32_t GetToken() const { return token; }

    // The reference number of an automate's commands: number × 256 + class.
    static int32_t ReferenceOf(int32_t automateNumber, int32_t automateClass)
    {
        return automateNumber * 256 + automateClass;
    }
    // True for a "dc" document whose "ref" is missing, 0 (or no number) or the reference.
    static bool IsAddressedTo(const XXML& document, int32_t reference);
    // The signed decimal after leading blanks, tabs and line ends; 0 for no number.
    static int64_t ReadSigned(const xstring& text);

    // Test and status access to the notice box.
    std::deque<TExchangeNotice> TakeNotices();

protected:
    // Registers the functor under the key with this automate's token (a new one when it
    // has none yet); false without handler.
    bool RegisterFunctor(unsigned short key, std::unique_ptr<FunctionPointer::TFunctor> functor);
    // For the callbacks: keep the notice (the oldest goes when the box is full).
    void PostNotice(TExchangeNotice notice);

    TFileExchangeHost& ExchangeHost;
    // Shared with the dispatcher's list: a handler dropped there stays valid here until
    // the next RegisterCallbacks.
    std::shared_ptr<TCommunicationHandler> handler;
    std::vector<int32_t> clients;
    uint32_t token = 0;
    xstring LocalDataPath;
    xstring RemoteDataPath;
    std::atomic<bool> ConnectorActive{false};

private:
    void RemoveFunctors();
    void ReadFolders();

    std::mutex noticeLock;
    std::deque<TExchangeNotice> notices;
};
