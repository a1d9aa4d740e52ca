/*
 * A test harness for one communication handler. Packets the handler sends go out through
 * TScriptedDevice, which stores every send and then returns or throws as a test sets it. Packets
 * the handler receives are routed by TFakeCommunicationHost: the name is looked up in routes_, and
 * WithAutomate then hands the packet to the TPacketAutomate registered under that id. The automate
 * writes packets and transmit reports into a journal. Each recording class keeps its list behind a
 * mutex and returns copies, so tests can poll with WaitEntry, WaitCall or WaitSends while other
 * threads append.
 */
#pragma once
// Stand-ins around a communication handler: the dispatcher (a recording host with a registry
// of real automates), a scripted device, and an automate that keeps what reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "base/src/generic/thread/wait_for.h"
#include "generic/callback/functor.h"
#include "gwybase/src/project/communication/quiet_automate_host.h"
#include "gwybase/src/project/packets/captured_log.h"
#include "platform/time_scale.h"
#include "project/automate/automate.h"
#include "project/automate/automate_host.h"
#include "project/automate/hold_event.h"
#include "project/communication/communication_host.h"
#include "project/communication/communicationhandler.h"
#include "project/packets/packet_log.h"

namespace comm_test {

// A functor that calls a function with the value it is fired with (0 for the no-argument form).
class TLambdaFunctor : public FunctionPointer::TFunctor {
public:
    // Call passes (value, true) and Execute passes (0, false), so one lambda can tell the two
    // forms apart.
    explicit TLambdaFunctor(std::function<void(intptr_t, bool)> body) : body_(std::move(body)) {}
    void Execute() override { body_(0, false); }
    void Call(intptr_t value) override { body_(value, true); }

private:
    std::function<void(intptr_t, bool)> body_;
};

// An automate that records the packets it gets and the transmit reports of its packets.
class TPacketAutomate : public TAutomate {
public:
    TPacketAutomate(TAutomateHost& host, int32_t number, int32_t automateClass) : TAutomate(host, number, automateClass)
    {
    }
    // Stops the automate's thread with no time limit before the members go, so OnPacket never runs
    // against a destroyed journal.
    ~TPacketAutomate() override { Stop(platform::INFINITE); }

    // Transmit reports become entries "sent <subdevice> <length>" and "failed <subdevice> <sent>",
    // which tests match by prefix, e.g. "failed 3 0".
    void OnPacketSent(int32_t subdevice, uint32_t length) override
    {
        Note("sent " + std::to_string(subdevice) + " " + std::to_string(length));
    }
    void OnPacketFailed(int32_t subdevice, uint32_t sent) override
    {
        Note("failed " + std::to_string(subdevice) + " " + std::to_string(sent));
    }

    // Returns a copy taken under the lock, so a caller can iterate while the automate thread keeps
    // appending.
    std::vector<std::string> Journal()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return journal_;
    }
    // rfind at position 0 is a starts-with test. Polls fresh copies of the journal until a match
    // or until the time is up, returning false on timeout.
    bool WaitEntry(const std::string& prefix, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] {
            for (const auto& entry : Journal())
                if (entry.rfind(prefix, 0) == 0)
                    return true;
            return false;
        }, milliseconds);
    }
    // Bytes of all raw packets so far.
    size_t RawBytes() const { return rawBytes_; }
    std::string Raw()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return raw_;
    }
    // When false, the payload is not collected and the journal entry leaves out the excerpt;
    // RawBytes still counts every byte.
    bool KeepRaw = true;

protected:
    void Init() override {}
    void HandleBufferedMessage() override {}
    void Process() override {}
    // Drains the whole queue on each call. A packet's payload is its first parameter value; a
    // packet with no parameters counts as an empty string of zero bytes.
    void OnPacket() override
    {
        while (!Packets.empty()) {
            const std::unique_ptr<TPacketData> packet = std::move(Packets.front());
            Packets.pop_front();
            const std::string first = packet->Parameters && packet->Parameters->Count() > 0
                                          ? std::string((*packet->Parameters->Values)[0])
                                          : std::string();
            if (KeepRaw) {
                std::lock_guard<std::mutex> lock(mutex_);
                raw_ += first;
            }
            // The entry has the form "packet <name> <value> <first 40 payload bytes>", so long
            // transfers keep short journal lines.
            Note("packet " + packet->Name + " " + std::to_string(packet->Value) +
                 (KeepRaw ? " " + first.substr(0, 40) : std::string()));
            // Counted last: a test that waits for the bytes finds the packet noted.
            rawBytes_ += first.size();
        }
    }

private:
    void Note(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.push_back(entry);
    }

    std::mutex mutex_;
    std::vector<std::string> journal_;
    std::string raw_;
    std::atomic<size_t> rawBytes_{0};
};

// The dispatcher: a registry of automates, the project's routing and records of the rest.
class TFakeCommunicationHost : public TCommunicationHost {
public:
    // Handler logs go to the shared captured log, which the fixture clears in SetUp and tests
    // search with LogLines.
    TLog* GetLog() override { return &TCapturedLog::Get(); }
    TLogPacket* GetPacketLog() override { return &packetLog_; }
    // Log files are written into the test's temporary folder, with a trailing slash.
    xstring GetLogPath() override { return xstring(folder.Path() + "/"); }
    void UpdateCommunicator() override { ++updates; }
    // The test owns the handler: shared without ownership.
    std::shared_ptr<TRAT> GetRAT() override { return std::shared_ptr<TRAT>(std::shared_ptr<TRAT>(), Rat); }

    // The body runs with the registry lock held, so it must not call Route or AddAutomate, which
    // take the same non-recursive mutex. Returns false for an unknown id without calling the body.
    bool WithAutomate(const TAutomateId& id, const std::function<void(TAutomate&)>& body) override
    {
        std::lock_guard<std::mutex> lock(registry_);
        const auto found = automates_.find(Key(id));
        if (found == automates_.end())
            return false;
        body(*found->second);
        return true;
    }
    TAutomateId GetPacketSettings(const xstring& name, int32_t /*deviceNumber*/, const TParameters* /*p*/) override
    {
        // FailRouting lets a test drive the handler's exception path. An unknown name yields a
        // default id.
        if (FailRouting)
            throw std::runtime_error("routing failed");
        std::lock_guard<std::mutex> lock(registry_);
        const auto found = routes_.find(name);
        return found == routes_.end() ? TAutomateId{} : found->second;
    }
    bool HandleDevicePacket(const xstring& name, std::unique_ptr<TParameters>& parameters, int32_t value) override
    {
        // Records the name, the value and the parameter count (0 when no parameters are given).
        Record("dispatcher " + name + " " + std::to_string(value) + " " +
               std::to_string(parameters ? parameters->Count() : 0));
        return false;
    }
    bool IsActive() override { return Active; }
    void RestartDevice(int32_t deviceNumber, int32_t status) override
    {
        Record("restart " + std::to_string(deviceNumber) + " " + std::to_string(status));
    }

    // Makes, starts and registers an automate.
    TPacketAutomate& AddAutomate(int32_t number, int32_t automateClass)
    {
        auto automate = std::make_unique<TPacketAutomate>(automateHost_, number, automateClass);
        EXPECT_TRUE(automate->Start());
        TPacketAutomate& made = *automate;
        std::lock_guard<std::mutex> lock(registry_);
        automates_[Key({number, automateClass})] = std::move(automate);
        return made;
    }
    void Route(const xstring& name, const TAutomateId& id)
    {
        std::lock_guard<std::mutex> lock(registry_);
        routes_[name] = id;
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(calls_);
        return recorded_;
    }
    bool WaitCall(const std::string& call, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] {
            for (const auto& recorded : Calls())
                if (recorded == call)
                    return true;
            return false;
        }, milliseconds);
    }

    TSqlTestFolder folder;
    TRAT* Rat = nullptr;
    std::atomic<bool> Active{true};
    std::atomic<bool> FailRouting{false};
    std::atomic<int> updates{0};

private:
    // The number goes in the high 32 bits and the class, cast to unsigned, in the low 32 bits, so
    // a negative class cannot sign-extend into the number. For example, {7, 1} gives
    // 0x0000000700000001.
    static int64_t Key(const TAutomateId& id) { return (int64_t(id.Number) << 32) | uint32_t(id.Class); }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(calls_);
        recorded_.push_back(call);
    }

    // Passed to every automate made here. It is declared before automates_, so the automates are
    // destroyed and stopped before their host goes.
    TQuietAutomateHost automateHost_;
    TLogPacket packetLog_{&TCapturedLog::Get()};
    std::mutex registry_;
    std::map<int64_t, std::unique_ptr<TPacketAutomate>> automates_;
    std::map<xstring, TAutomateId> routes_;
    std::mutex calls_;
    std::vector<std::string> recorded_;
};

// A device whose activity, handles and send results a test sets; records every send.
class TScriptedDevice : public TCommunicationDevice {
public:
    // Every scripted device carries the name "dev"; the type chooses how the handler treats it.
    TScriptedDevice(TCommunicationHandler* handler, int32_t type, int32_t logLevel = 0)
        : TCommunicationDevice(handler, "dev", logLevel, type)
    {
    }

    // The assignment both records that Activate was called and returns true.
    bool Activate() override { return Activates = true; }
    void Deactivate() override {}
    void Close(int32_t /*subdevice*/) override {}
    void Stop() override {}
    uint64_t SendCommand(const XXML& /*command*/) override { return 0; }
    void Open(int32_t /*subdevice*/) override {}
    // Both the auto handle and 0 are replaced by AutoHandle. Ready decides success, so a test can
    // make handle allocation fail.
    bool GetSubDevice(int32_t& subdevice) override
    {
        if (subdevice == TSubDevice::AUTO_DEVICE_HANDLE || subdevice == 0)
            subdevice = AutoHandle;
        return Ready;
    }
    // The send is stored before the scripted throw or result, so a failed send still shows in
    // Sends() with its bytes.
    bool Send(int32_t subdevice, uint32_t token, const uint8_t* bytes, uint32_t length) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sends_.push_back({subdevice, token, std::string(reinterpret_cast<const char*>(bytes), length)});
        }
        if (SendThrows)
            throw std::runtime_error("link gone");
        return SendResult;
    }
    // Counts every check, so a test can see how often the handler polls an inactive device. The
    // counter is mutable because the method is const.
    bool IsActive() const override
    {
        ++activeChecks;
        return Active;
    }

    using TCommunicationDevice::TokenCounter;

    struct TSend {
        int32_t SubDevice;
        uint32_t Token;
        std::string Bytes;
    };
    std::vector<TSend> Sends()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sends_;
    }
    // True once at least count sends have been stored, not exactly count.
    bool WaitSends(size_t count, uint32_t milliseconds = kTestPatienceMs)
    {
        return WaitFor([&] { return Sends().size() >= count; }, milliseconds);
    }

    std::atomic<bool> Active{true};
    std::atomic<bool> Ready{true};
    std::atomic<bool> SendResult{true};
    std::atomic<bool> SendThrows{false};
    std::atomic<int32_t> AutoHandle{1};
    bool Activates = false;
    mutable std::atomic<size_t> activeChecks{0};

private:
    std::mutex mutex_;
    std::vector<TSend> sends_;
};

// A handler with a scripted device in place of the remote one.
class TTestHandler : public TCommunicationHandler {
public:
    // The handler gets a bare "<Config/>". Its device is replaced by a scripted one, whose raw
    // pointer stays valid as long as the handler owns it.
    TTestHandler(TCommunicationHost& host, int32_t number, int32_t type, const xstring& name = "dev")
        : TCommunicationHandler(host, name, number, "<Config/>")
    {
        auto device = std::make_unique<TScriptedDevice>(this, type);
        Device = device.get();
        SetDevice(std::move(device));
    }
    using TCommunicationHandler::PartialLimit;
    TScriptedDevice* Device;
};

// A template from codes (ended by -1).
inline std::unique_ptr<TPacketTemplate> Template(int32_t direction, std::vector<int32_t> codes, const char* name)
{
    auto made = std::make_unique<TOutgoingTemplate>();
    codes.push_back(-1);
    made->Construction(direction, codes.data(), name);
    return made;
}

// Test fixture: a short time scale, a clean log, a host.
class TCommunicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Scaled time makes handler timeouts run 100 times faster. TearDown sets the scale back to
        // 1 so later tests run in real time. The log is cleared so matches come only from this
        // test.
        platform::SetTimeScale(0.01);
        TCapturedLog::Get().Clear();
    }
    void TearDown() override { platform::SetTimeScale(1); }

    static std::vector<std::string> LogLines(const std::string& part) { return TCapturedLog::Get().Matching(part); }

    TFakeCommunicationHost host;
};

} // namespace comm_test
