/*
 * Keeps a remote device of a communication handler in step with its connector through the RAT
 * client rat_. The constructor copies the configuration without its log level and connector
 * address. Activate registers the device, and the client's hooks then move State from waiting
 * through setup pending and constructed to running. The table handles_ of open subdevice handles,
 * with a used flag per handle, is kept under handlesLock_ and only used after the first connector
 * detection sets handlesMade_. A generation counter under eventMutex_ and event_ lets
 * GetClientHandle wait for a new subdevice, which OnConnect, OnOpenFailed, a lost connector and
 * Stop wake through Pulse.
 */
#include "project/rat/rat_device.h"


#include "generic/date/xtime.h"
#include "generic/xml/xmlwrapper.h"
#include "platform/time_scale.h"
#include "platform/timing.h"
#include "project/communication/communicationhandler.h"
#include "project/rat/rat.h"

namespace {

// The log level is read from the configuration's LogLevel tag as a number, before the constructor
// strips that tag from its own copy.
int32_t LogLevelOf(XXML& configuration) { return configuration.GetTag("LogLevel").ToNumber<int>(); }

// Common prefix of every log line of the device.
std::string Quoted(const xstring& name) { return "dev: device '" + name + "'"; }

// Loops on ExistTag, so duplicated elements of the same name are all removed.
void RemoveEvery(XXML& document, const char* path, const char* name)
{
    while (document.ExistTag(path, name))
        document.RemoveTag(path, name);
}

} // namespace

// rat_ is null when there is no handler, and every method checks it before use. config_ is a new
// document built from the configuration's printed text, so the removals below leave the caller's
// document as it was.
TRATDevice::TRATDevice(TCommunicationHandler* handler, const xstring& name, uint32_t cid, int32_t deviceType,
                       XXML& configuration)
    : TCommunicationDevice(handler, name, LogLevelOf(configuration), deviceType),
      TRATDeviceBase(cid),
      rat_(handler ? handler->GetHost().GetRAT() : nullptr),
      config_(std::make_unique<XXML>(configuration.GetText(XXML::PRINT_TREE)))
{
    // The connector's address stays here: "Rat" is a sibling of "Config" in a device row's
    // configuration and a child of it in older ones; every copy of an element goes.
    RemoveEvery(*config_, "Config", "LogLevel");
    for (const char* rat : {"Rat", "Config\\Rat"}) {
        RemoveEvery(*config_, rat, "IP");
        RemoveEvery(*config_, rat, "Port");
    }
    // Resets the selection after the edits; Activate then requires the root to be named Config.
    config_->Select("\\", nullptr);
}

TRATDevice::~TRATDevice()
{
    // No frame of the connector may reach the device once it is gone.
    if (rat_)
        rat_->RemoveDevice(this);
}

// Without a handler the text is dropped.
void TRATDevice::Log(const xstring& text, int32_t level)
{
    if (Handler)
        Handler->Log(text, level);
}

// 0 stands for "no handler".
int32_t TRATDevice::GetDeviceNumber() const { return Handler ? Handler->GetDeviceNumber() : 0; }

xstring TRATDevice::GetConfigText(int32_t style) const { return config_->GetText(style); }

// Gives an empty name for a value outside the six states.
const char* TRATDevice::StateName(int32_t state)
{
    switch (state) {
    case STATE_DEACTIVATED:
        return "deactivated";
    case STATE_WAITING:
        return "waiting for rBox";
    case STATE_SETUP_PENDING:
        return "setup (pending)";
    case STATE_SETUP:
        return "setup";
    case STATE_CONSTRUCTED:
        return "constructed";
    case STATE_RUNNING:
        return "running";
    default:
        return "";
    }
}

// --- activation ---

bool TRATDevice::Activate()
{
    // Both failures log at level 3 and leave State untouched.
    if (!rat_) {
        Log(Quoted(Name) + " activate failed, rathandler error", 3);
        return false;
    }
    if (config_->GetRootName() != "Config") {
        Log(Quoted(Name) + " activate failed, device config error", 3);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        stopped_ = false;
    }
    // State is set before RegisterDevice so that a detection following the registration passes the
    // State check in OnConnectorDetected.
    State = STATE_WAITING;
    ErrorCode = 0;
    rat_->RegisterDevice(this);
    return true;
}

// Ends in STATE_DEACTIVATED, so the hooks that return below STATE_WAITING ignore later reports;
// the handle table and Sid are left as they are.
void TRATDevice::Deactivate()
{
    if (rat_)
        rat_->RemoveDevice(this);
    State = STATE_DEACTIVATED;
}

// Bumping generation_ wakes a GetClientHandle that waits for a subdevice; it then finds no new
// free handle and returns false unless one appeared.
void TRATDevice::Stop()
{
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        stopped_ = true;
        ++generation_;
    }
    event_.notify_all();
    if (rat_)
        rat_->SendDeviceGoingDown(this);
}

// generation_ changes under eventMutex_ before the notify, so a waiter whose predicate runs later
// still sees the change and no wake-up is lost.
void TRATDevice::Pulse()
{
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        ++generation_;
    }
    event_.notify_all();
}

// --- traffic ---

uint64_t TRATDevice::SendCommand(const XXML& command)
{
    // 0 without a client; otherwise whatever the client returns for the frame on the current link
    // and sid.
    if (!rat_)
        return 0;
    return rat_->SendCommand(Link.Get(), Sid, command, RAT_XML_COMMAND);
}

void TRATDevice::Open(int32_t handle)
{
    // Open and Close throw without a client, unlike Send, which returns false.
    if (!rat_)
        throw TMyException("RATHandler", __FILE__, __LINE__, "Open");
    rat_->SendOpen(this, handle);
}

void TRATDevice::Close(int32_t handle)
{
    if (!rat_)
        throw TMyException("RATHandler", __FILE__, __LINE__, "Close");
    rat_->SendClose(this, handle);
}

bool TRATDevice::Send(int32_t handle, uint32_t reference, const uint8_t* data, uint32_t length)
{
    // The connector may have gone since the caller looked: no frame then, and no throw.
    if (State != STATE_RUNNING || !rat_) {
        Log(Quoted(Name) + " send refused, device not running", 4);
        return false;
    }
    // A used handle becomes PreferredHandle's choice for a later auto-handle request.
    MarkHandleUsed(handle);
    return rat_->SendData(Link.Get(), handle, reference, Sid, data, length);
}

// 0xFFFE asks for any handle. Files refuse it and need an open handle, serial lines always use
// handle 0, clients go to GetClientHandle, servers take PreferredHandle for it. Every case returns
// false unless the device is running.
bool TRATDevice::GetSubDevice(int32_t& handle)
{
    if (State != STATE_RUNNING)
        return false;
    switch (DeviceType) {
    case TCommunicationHandler::TYPE_FILE:
        if (handle == 0xFFFE) {
            Log(xstring("GetSubDevice for FileHandler with AUTO_DEVICE_HANDLE are illegal!"), 7);
            return false;
        }
        return HandleExists(handle);
    case TCommunicationHandler::TYPE_SERIAL:
        handle = 0;
        return true;
    case TCommunicationHandler::TYPE_CLIENT_SINGLE:
    case TCommunicationHandler::TYPE_CLIENT:
        return GetClientHandle(handle);
    case TCommunicationHandler::TYPE_SERVER_SINGLE:
    case TCommunicationHandler::TYPE_SERVER:
        if (handle == 0xFFFE) {
            handle = PreferredHandle();
            return handle != -1;
        }
        return HandleExists(handle);
    default:
        return false;
    }
}

// Tries, in order, the preferred handle for 0xFFFE, the given handle, the first unused handle and
// finally a new subdevice. Example: with handles_ {3: used, 7: unused}, 0xFFFE gives 3 and handle
// 9 gives 7.
bool TRATDevice::GetClientHandle(int32_t& handle)
{
    if (handle == 0xFFFE) {
        handle = PreferredHandle();
        if (handle != -1)
            return true;
        // PreferredHandle gives -1 only for an empty table, so handle 0 then falls through to the
        // free-handle search.
        handle = 0;
    }
    if (HandleExists(handle))
        return true;
    handle = FirstFreeHandle();
    if (handle != -1)
        return true;
    if (!rat_)
        return false;
    const uint64_t started = platform::GetTickCount64();
    uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // The generation is read before SendOpen, so a Pulse from an OnConnect that arrives before
        // the wait still ends it.
        seen = generation_;
    }
    try {
        rat_->SendOpen(this, -1);
    } catch (const std::exception& error) {
        Log(Quoted(Name) + " open new subdevice failed: " + error.what(), 4);
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(eventMutex_);
        // Waits at most the scaled kOpenWaitMs; a timeout returns false with handle left at -1.
        if (!event_.wait_for(lock, std::chrono::milliseconds(platform::ScaledMs(kOpenWaitMs)),
                             [&] { return generation_ != seen; }))
            return false;
    }
    // Any Pulse ends the wait, including OnOpenFailed, a lost connector or Stop, so the new handle
    // is looked up again and may still be -1.
    handle = FirstFreeHandle();
    Log(Quoted(Name) + " cid: " + std::to_string(Cid) + " open new subdevice" +
            (handle == -1 ? std::string(" failed") : ": " + std::to_string(handle)) + ", after " +
            std::to_string(platform::GetTickCount64() - started) + " ms",
        7);
    return handle != -1;
}

// --- hooks of the RAT handler ---

void TRATDevice::OnConnectorDetected(const TConnectionHandle& link)
{
    // Ignored for an invalid link, a device that is not activated or a missing client.
    if (!link.IsValid() || State < STATE_WAITING || !rat_)
        return;
    handlesMade_ = true;
    // exchange hands the old sid to exactly one caller, so a detection and a disconnect running
    // together release it only once.
    if (const uint32_t old = Sid.exchange(0); old != 0)
        rat_->ReleaseSid(old);
    rat_->AssignSid(this);
    Link.Set(link);
    ErrorCode = 0;
    State = STATE_SETUP_PENDING;
    Log(Quoted(Name) + " detected connector over socket: " + std::to_string(static_cast<unsigned>(link.Socket)) +
            " (sid: " + std::to_string(Sid.load()) + ")",
        7);
    // The device stays in STATE_SETUP_PENDING while the client's setup task runs for
    // TRAT::kSetupSeconds.
    rat_->AddSetupTask(this, TRAT::kSetupSeconds);
}

void TRATDevice::OnConnectorDisconnect(const TConnectionHandle& /*link*/)
{
    if (State < STATE_WAITING)
        return;
    // Throws RemoteHandlesGuard when no connector was ever detected; the handle table itself is
    // kept.
    RequireHandles("OnConnectorDisconnect");
    State = STATE_WAITING;
    Link.Clear();
    // The sid is released, so a late frame for it finds no device.
    if (const uint32_t old = Sid.exchange(0); old != 0 && rat_)
        rat_->ReleaseSid(old);
    ErrorCode = 0;
    // Wakes a GetClientHandle waiting on the lost link, which then fails.
    Pulse();
    Log(Quoted(Name) + " lost connector", 7);
    NotifyHandler(TCommunicationHandler::STATUS_NOT_AVAILABLE);
}

void TRATDevice::OnData(int32_t handle, const uint8_t* data, uint32_t length, int32_t reference)
{
    // The signed reference reaches the base class as uint32_t, so negative values wrap.
    TCommunicationDevice::OnReceived(handle, data, length, static_cast<uint32_t>(reference));
}

void TRATDevice::OnCommandAnswer(XXML& document)
{
    // The cid added under the root tells the handler which device answered; a document without a
    // root goes on unchanged.
    const xstring root = document.GetRootName();
    if (!root.empty())
        document.AddTag(root, "cid", Cid);
    if (Handler)
        Handler->DeliverCommandAnswer(document);
}

void TRATDevice::OnRemoteError(int32_t error, int32_t at)
{
    if (State < STATE_WAITING)
        return;
    ErrorCode = error;
    Log(Quoted(Name) + " error: " + std::to_string(error) + " at state: " + std::to_string(at), 4);
    NotifyHandlerAll(error, at);
}

void TRATDevice::OnConstructed()
{
    if (State < STATE_WAITING)
        return;
    State = STATE_CONSTRUCTED;
    Log(Quoted(Name) + " remote device constructed", 7);
}

// State is read once so the check and the log word refer to the same value; only STATE_SETUP and
// STATE_CONSTRUCTED lead to running.
void TRATDevice::OnActivated()
{
    const int32_t state = State;
    if (state != STATE_SETUP && state != STATE_CONSTRUCTED)
        return;
    State = STATE_RUNNING;
    Log(Quoted(Name) + " remote device " + (state == STATE_CONSTRUCTED ? "activated" : "re-activated"), 7);
    NotifyHandler(TCommunicationHandler::STATUS_RUNNING);
}

void TRATDevice::OnDeleted()
{
    if (State < STATE_WAITING)
        return;
    // Drops back to setup pending; the link and sid are kept.
    State = STATE_SETUP_PENDING;
    Log(Quoted(Name) + " remote device deleted", 7);
    NotifyHandler(TCommunicationHandler::STATUS_NOT_AVAILABLE);
}

// Deactivates from any state without removing the device from the client; later hooks are then
// ignored by their State checks.
void TRATDevice::SetError(const xstring& text, int32_t code)
{
    State = STATE_DEACTIVATED;
    ErrorCode = code;
    Log(Quoted(Name) + " disabled, error: " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")"), 3);
    NotifyHandler(TCommunicationHandler::STATUS_FAILED);
}

void TRATDevice::OnOpenFailed(int32_t code)
{
    if (State < STATE_WAITING)
        return;
    ErrorCode = code;
    // Wakes a GetClientHandle waiting for the subdevice that failed.
    Pulse();
    Log(Quoted(Name) + " open remote device failed, error: " + std::to_string(code), 4);
    NotifyHandler(TCommunicationHandler::STATUS_FAILED);
}

void TRATDevice::OnCommandFailed(const TConnectionHandle& link, uint32_t length, uint32_t sent, uint32_t packetId,
                                 uint32_t value)
{
    if (Handler)
        Handler->OnCommandFailed(link, length, sent, (uint64_t(value) << 32) | packetId);
}

void TRATDevice::OnTransmitted(int32_t handle, uint32_t length, int64_t reference)
{
    TCommunicationDevice::OnTransmitted(handle, length, reference);
}

void TRATDevice::OnTransmitFailed(int32_t handle, uint32_t length, uint32_t sent, int64_t reference)
{
    TCommunicationDevice::OnTransmitFailed(handle, length, sent, reference);
}

// --- handles ---

void TRATDevice::RequireHandles(const char* function) const
{
    if (!handlesMade_)
        throw TMyException("RemoteHandlesGuard", __FILE__, __LINE__, function);
}

// A new handle starts unused; a handle already present has its used flag reset. Pulse comes last
// so a waiter finds the handle in the table.
void TRATDevice::OnConnect(int32_t handle)
{
    RequireHandles("OnConnect");
    {
        std::lock_guard<std::mutex> lock(handlesLock_);
        handles_[handle] = 0;
    }
    ErrorCode = 0;
    TCommunicationDevice::OnConnect(handle);
    Pulse();
}

void TRATDevice::OnDisconnect(int32_t handle)
{
    // The base class hears of the disconnect before RequireHandles can throw.
    TCommunicationDevice::OnDisconnect(handle);
    RequireHandles("OnDisconnect");
    std::lock_guard<std::mutex> lock(handlesLock_);
    handles_.erase(handle);
}

// Makes the table equal to the "|"-separated list. Example: table {1, 2} and list "2|5" give gone
// [1] and added [5], and handle 2 keeps its used flag.
void TRATDevice::SyncHandles(const xstring& list)
{
    if (!handlesMade_)
        return;
    std::vector<int32_t> gone;
    std::vector<int32_t> added;
    {
        std::lock_guard<std::mutex> lock(handlesLock_);
        if (handles_.empty() && list.empty())
            return;
        std::map<int32_t, bool> wanted;
        for (const xstring& text : list.Split("|"))
            wanted[text.ToNumber<int>()] = true;
        for (auto it = handles_.begin(); it != handles_.end();) {
            if (wanted.count(it->first) == 0) {
                gone.push_back(it->first);
                it = handles_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [handle, unused] : wanted) {
            // emplace leaves an existing entry alone, so only new handles are reported.
            if (handles_.emplace(handle, 0).second)
                added.push_back(handle);
        }
    }
    // The handler's callbacks run without the table's lock.
    for (const int32_t handle : gone)
        TCommunicationDevice::OnDisconnect(handle);
    for (const int32_t handle : added)
        TCommunicationDevice::OnConnect(handle);
}

bool TRATDevice::HandleExists(int32_t handle)
{
    if (!handlesMade_)
        return false;
    std::lock_guard<std::mutex> lock(handlesLock_);
    return handles_.count(handle) != 0;
}

// std::map iterates in ascending order, so this is the lowest handle not yet used by a send.
int32_t TRATDevice::FirstFreeHandle()
{
    if (!handlesMade_)
        return -1;
    std::lock_guard<std::mutex> lock(handlesLock_);
    for (const auto& [handle, used] : handles_)
        if (used == 0)
            return handle;
    return -1;
}

// The lowest used handle, else the lowest handle, else -1 for an empty table.
int32_t TRATDevice::PreferredHandle()
{
    if (!handlesMade_)
        return -1;
    std::lock_guard<std::mutex> lock(handlesLock_);
    for (const auto& [handle, used] : handles_)
        if (used == 1)
            return handle;
    return handles_.empty() ? -1 : handles_.begin()->first;
}

// Handles not in the table are ignored.
void TRATDevice::MarkHandleUsed(int32_t handle)
{
    if (!handlesMade_)
        return;
    std::lock_guard<std::mutex> lock(handlesLock_);
    const auto found = handles_.find(handle);
    if (found != handles_.end())
        found->second = 1;
}

size_t TRATDevice::GetConnectionCount()
{
    if (!handlesMade_)
        return 0;
    std::lock_guard<std::mutex> lock(handlesLock_);
    return handles_.size();
}

bool TRATDevice::GetHandles(std::vector<int32_t>& handles)
{
    // Cleared first, so a false return leaves the vector empty.
    handles.clear();
    if (!handlesMade_)
        return false;
    std::lock_guard<std::mutex> lock(handlesLock_);
    for (const auto& entry : handles_)
        handles.push_back(entry.first);
    return true;
}
