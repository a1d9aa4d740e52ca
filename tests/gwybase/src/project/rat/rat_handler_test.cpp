/*
 * Exercises the RAT packet handler through TRecordingRAT, which keeps every frame it would write,
 * together with the fake host, scheduler and devices. Incoming packets are built with Received as
 * sessions the parser has already delivered and are handed to OnPacket, so parsing is bypassed on
 * the way in. Outgoing frames are checked byte for byte or read back through the project's parser
 * with Sent. The tests cover packet numbering, replies to unknown sids, device hooks, setup
 * refusals and restarts, triggers, commands, state checks on sends, failed sends, JSON messages,
 * logging, bookkeeping, worker failure and masking of configuration secrets.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "generic/compress/zlib.h"
#include "generic/xml/xmlwrapper.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "gwybase/src/project/rat/rat_test_support.h"
#include "project/rat/config_mask.h"
#include "project/rat/rat.h"

namespace {

using rat_test::Bytes;
using rat_test::Packet;
using rat_test::TFakeDevice;
using rat_test::TFakeHost;
using rat_test::TFakeTasks;

// 11005 is 0x2AFD, which is why expected frames carry 0x2A 0xFD after the 7.
constexpr uint32_t kGid = 11005;
// Every Device() sits on this link. Its Socket 9 appears in hook lines such as "transmit failed 9
// 10 2 55".
constexpr TConnectionHandle kLink{9, 1};

// The handler over a transport that keeps every frame it is given.
struct TLockHolder {
    std::unique_ptr<platform::TCriticalSection> Lock = std::make_unique<platform::TCriticalSection>();
};

// TLockHolder is listed first, so its Lock is built before the TRAT base is handed Lock.get().
// With the bases in the other order the pointer would be read before its unique_ptr was set.
class TRecordingRAT : private TLockHolder, public TRAT {
public:
    TRecordingRAT(TFakeHost* host, TFakeTasks* tasks) : TRAT(host, tasks, Lock.get(), kGid) {}

    // Records the frame and returns accept, so a test can make every write fail; nothing reaches a
    // socket.
    bool Write(const uint8_t* data, uint32_t length, const TConnectionHandle& link, uint64_t reference) override
    {
        frames.emplace_back(reinterpret_cast<const char*>(data), length);
        links.push_back(link);
        references.push_back(reference);
        return accept;
    }
    uint32_t IsConnected() const override { return 1; }
    int GetSocketType() const override { return 2; }
    void SetCounter(uint32_t value) { counter_ = value; }

    // The frames sent, read back by the project's parser.
    std::vector<Packet> Sent() const
    {
        // Frames are fed in send order through one session, so when each frame holds one packet
        // the result lines up index for index with frames.
        rat_test::TestParser parser;
        RAT::TSession session;
        for (const auto& frame : frames)
            parser.Feed(session, frame);
        return parser.packets;
    }

    std::vector<std::string> frames;
    std::vector<TConnectionHandle> links;
    std::vector<uint64_t> references;
    bool accept = true;
};

// A header number as the wire carries it: big-endian in the fewest bytes, escaped.
std::string Number(uint32_t value)
{
    std::string out;
    bool started = false;
    // Walks bytes from the most significant, skipping leading zero bytes but always emitting the
    // last one. So 0 becomes one zero byte and 0x2AFD becomes 0x2A 0xFD.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int byte = (value >> shift) & 0xFF;
        if (!started && byte == 0 && shift > 0)
            continue;
        started = true;
        // Bytes 1 to 7 and 0x10 get a 0x10 prefix, as sid 5 does in the frame checked in
        // PacketIdsCountFromOneAndSkipZeroAndAllOnes.
        if ((byte >= 1 && byte <= 7) || byte == 0x10)
            out += '\x10';
        out += static_cast<char>(byte);
    }
    return out;
}

// A received packet as the parser leaves it in a session.
std::unique_ptr<RAT::TSession> Received(uint32_t kind, uint32_t gid, uint32_t sid,
                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                        const std::string& data = "")
{
    auto session = std::make_unique<RAT::TSession>();
    session->Type = kind;
    session->GroupId = gid;
    session->SessionId = sid;
    session->Link = kLink;
    // Marks the session delivered with kLink as its source.
    session->State = RAT::TSession::PARSE_DELIVERED;
    // Pairs stays null for a packet without pairs, rather than pointing at an empty map.
    if (!pairs.empty()) {
        session->Pairs = std::make_unique<RAT::TSession::TPairs>();
        for (const auto& [key, value] : pairs)
            (*session->Pairs)[key] = value;
    }
    // The data is pushed byte by byte into the session buffer as the payload.
    for (char c : data)
        session->Buffer.Push(static_cast<uint8_t>(c));
    return session;
}

class RATHandlerTest : public testing::Test {
protected:
    // The captured log is one object shared by all tests, so it is emptied first to keep Matching
    // counts per test.
    void SetUp() override { TCapturedLog::Get().Clear(); }

    // A registered device with a sid on kLink in the given state.
    std::unique_ptr<TFakeDevice> Device(uint32_t cid, int32_t state, int32_t number = 1)
    {
        // The handler is told of the device and gives it a sid. The test then sets link and state
        // directly, bypassing detection.
        auto device = std::make_unique<TFakeDevice>(&rat, "dev" + std::to_string(number), cid, number);
        rat.RegisterDevice(device.get());
        rat.AssignSid(device.get());
        device->Link.Set(kLink);
        device->State = state;
        return device;
    }
    void Receive(const std::unique_ptr<RAT::TSession>& packet) { rat.OnPacket(packet.get()); }

    TFakeHost host;
    TFakeTasks tasks;
    // rat is declared after host and tasks, so both exist when its constructor takes their
    // addresses.
    TRecordingRAT rat{&host, &tasks};
};

} // namespace

TEST_F(RATHandlerTest, PacketIdsCountFromOneAndSkipZeroAndAllOnes)
{
    rat.AppendHeader(RAT_ACK, 0);
    EXPECT_TRUE(rat.SendPacket(kLink, RAT_ACK, 0, true));
    EXPECT_TRUE(rat.SendPacket(kLink, RAT_ACK, 5, true));
    rat.SetCounter(0xFFFFFFFD);
    rat.SendPacket(kLink, RAT_ACK, 0, true);
    rat.SendPacket(kLink, RAT_ACK, 0, true);
    // References put 0x02 in the top byte, the sid in the next three bytes and the packet id in
    // the low 32 bits: sid 5 with id 2 gives 0x0200000500000002. After SetCounter(0xFFFFFFFD) the
    // ids run 0xFFFFFFFE and then 1.
    const std::vector<uint64_t> expected = {0x0200000000000001ull, 0x0200000500000002ull, 0x02000000FFFFFFFEull,
                                            0x0200000000000001ull};
    EXPECT_EQ(rat.references, expected);
    EXPECT_EQ(rat.frames[1], Bytes({1, 10, 7, 0x2A, 0xFD, 7, 0x10, 5, 2, 3, 4})) << "kind 10, gid 11005, sid 5";
}

TEST_F(RATHandlerTest, DeviceDataIsAcknowledgedBeforeTheDeviceSeesIt)
{
    auto device = Device(7, TRATDeviceBase::STATE_RUNNING);
    // The callback counts frames at the moment the device gets the data, so "after 1" proves the
    // acknowledgement was written first.
    device->SetWritesAtData([&] { return rat.frames.size(); });
    Receive(Received(RAT_DEVICE_DATA, 7, device->Sid, {{"hnd", "2"}, {"ref", "-4"}, {"len", "3"}}, "abc"));
    ASSERT_EQ(rat.frames.size(), 1u);
    const uint32_t sid = device->Sid;
    // The acknowledgement is type 51 with the handler's gid and the device sid, and it echoes hnd,
    // ref and len in that order.
    std::string expected = Bytes({1, 51, 7, 0x2A, 0xFD, 7}) + Number(sid);
    expected += Bytes({2, 3, 5}) + "hnd" + Bytes({6}) + "2" + Bytes({5}) + "ref" + Bytes({6}) + "-4" + Bytes({5}) + "len" +
                Bytes({6}) + "3" + Bytes({4});
    EXPECT_EQ(rat.frames[0], expected);
    EXPECT_EQ(device->Hooks().back(), "data 2 abc -4 after 1");
}

TEST_F(RATHandlerTest, UnknownSidsAreAnsweredOrDroppedByKind)
{
    struct TCase {
        uint32_t kind;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string data;
        // Expected answer kind and pairs, or kind 0 for no answer.
        uint32_t answer;
        std::map<std::string, std::string> answerPairs;
    };
    // Each kind that needs an answer gets one on the same link with err 301, and a data refusal
    // also echoes the pairs with snd 0. A remote error and a data acknowledgement for an unknown
    // sid are dropped.
    const std::vector<TCase> cases = {
        {RAT_DEVICE_DATA, {{"hnd", "1"}, {"ref", "77"}, {"len", "2"}}, "xy", RAT_DATA_REFUSED,
         {{"hnd", "1"}, {"ref", "77"}, {"len", "2"}, {"snd", "0"}, {"err", "301"}}},
        {RAT_XML_COMMAND, {}, "<dc/>", 1053, {{"err", "301"}}},
        {RAT_REMOTE_SETUP, {}, "", 1070, {{"err", "301"}}},
        {RAT_REMOTE_ACTIVATED, {{"hnd", "1"}}, "", 1071, {{"err", "301"}}},
        {RAT_RESTART, {}, "", 1090, {{"err", "301"}}},
        {RAT_GOING_DOWN, {}, "", 1091, {{"err", "301"}}},
        {RAT_REMOTE_ERROR, {{"err", "5"}, {"at", "2"}}, "", 0, {}},
        {RAT_DATA_ACK, {{"hnd", "1"}}, "", 0, {}},
    };
    for (const auto& c : cases) {
        // Cleared per case, so Sent parses only this case's reply.
        rat.frames.clear();
        Receive(Received(c.kind, 7, 4242, c.pairs, c.data));
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        if (c.answer == 0) {
            EXPECT_TRUE(rat.frames.empty());
            continue;
        }
        const auto sent = rat.Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.answer);
        EXPECT_EQ(sent[0].gid, kGid);
        EXPECT_EQ(sent[0].sid, 4242u);
        EXPECT_EQ(sent[0].pairs, c.answerPairs);
        EXPECT_EQ(rat.links.back(), kLink);
    }
    // Of the eight cases only the device data one writes an unknown-sid log line.
    EXPECT_EQ(TCapturedLog::Get().Matching("unknown sid").size(), 1u);
    EXPECT_EQ(TCapturedLog::Get().Matching("unknown sid")[0], "4 256 rat: receive device data packet for unknown sid: 4242");
}

TEST_F(RATHandlerTest, AnswersReachTheDeviceHooks)
{
    auto device = Device(7, TRATDeviceBase::STATE_SETUP);
    const uint32_t sid = device->Sid;
    // Each packet must leave exactly the hooks listed in expected, in order. A NAK carries the
    // refused kind in its gid field, so the one for RAT_XML_COMMAND reaches the device as an
    // answer with err 100.
    Receive(Received(RAT_REMOTE_SETUP, 7, sid, {}));
    Receive(Received(RAT_REMOTE_ACTIVATED, 7, sid, {{"hnd", "3|5"}}));
    Receive(Received(RAT_SUBDEVICE_CONNECTED, 7, sid, {{"hnd", "6"}}));
    Receive(Received(RAT_SUBDEVICE_DISCONNECTED, 7, sid, {{"hnd", "6"}}));
    Receive(Received(RAT_DATA_ACK, 7, sid, {{"hnd", "3"}, {"ref", "12"}, {"len", "40"}}));
    Receive(Received(RAT_DATA_REFUSED, 7, sid, {{"hnd", "3"}, {"ref", "13"}, {"len", "41"}, {"snd", "7"}}));
    Receive(Received(1050, 7, sid, {{"hnd", "3"}, {"ref", "14"}, {"len", "42"}, {"snd", "0"}}));
    Receive(Received(RAT_REMOTE_ERROR, 7, sid, {{"err", "-9"}, {"at", "4"}}));
    Receive(Received(RAT_XML_COMMAND, 7, sid, {}, "<dc><ok>1</ok></dc>"));
    Receive(Received(1053, 7, sid, {{"err", "5"}}));
    Receive(Received(RAT_NAK, RAT_XML_COMMAND, sid, {}));
    Receive(Received(1080, 7, sid, {{"err", "33"}}));
    Receive(Received(1081, 7, sid, {{"err", "33"}}));
    Receive(Received(RAT_XML_COMMAND, 7, sid, {}, ""));
    // Kind 1050 acts as a data refusal, 1053 becomes an XML answer, and 1080 gives open failed.
    // Kind 1081 and the empty XML command add no hook.
    const std::vector<std::string> expected = {
        "constructed", "handles 3|5", "activated", "connect 6", "disconnect 6", "transmitted 3 40 12",
        "transmit failed 3 41 7 13", "transmit failed 3 42 0 14", "remote error -9 4",
        "answer <dc><ok>1</ok></dc>", "answer <dc><err>5</err></dc>", "answer <dc><err>100</err></dc>",
        "open failed 33"};
    EXPECT_EQ(device->Hooks(), expected);
    EXPECT_TRUE(rat.frames.empty()) << "answers are not answered";
}

TEST_F(RATHandlerTest, SetupRefusalsFailTheDeviceOrRestartIt)
{
    auto refused = Device(7, TRATDeviceBase::STATE_SETUP, 1);
    const uint32_t refusedSid = refused->Sid;
    // A NAK of the setup fails the device with code 100, frees its sid and makes the host trigger
    // 11128. WaitCall waits for that call instead of reading Calls once.
    Receive(Received(RAT_NAK, RAT_REMOTE_SETUP, refusedSid, {}));
    EXPECT_EQ(refused->Hooks(), std::vector<std::string>{"error remote device failed @70 100"});
    EXPECT_EQ(refused->State, TRATDeviceBase::STATE_DEACTIVATED);
    EXPECT_EQ(rat.FindDevice(refusedSid), nullptr) << "its sid is released";
    EXPECT_TRUE(host.WaitCall("trigger 11128"));

    auto restarted = Device(7, TRATDeviceBase::STATE_SETUP, 2);
    // Error 302 on kind 1071 is answered with a restart for the same sid and adds no hook.
    Receive(Received(1071, 7, restarted->Sid, {{"err", "302"}}));
    const auto sent = rat.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, RAT_RESTART);
    EXPECT_EQ(sent[0].sid, restarted->Sid.load());
    EXPECT_TRUE(restarted->Hooks().empty());

    // A NAK for a trigger is only logged. "pid: 30" is the kind from the gid field, and this is
    // the second NAK line after the setup refusal.
    Receive(Received(RAT_NAK, RAT_TRIGGER, 0, {}));
    EXPECT_EQ(rat.frames.size(), 1u);
    EXPECT_EQ(TCapturedLog::Get().Matching("NAK").size(), 2u);
    EXPECT_EQ(TCapturedLog::Get().Matching("NAK").back(), "7 256 rat: received NAK pid: 30 sid: 0");
}

TEST_F(RATHandlerTest, DeletedDeviceGetsNewSidAndSetupTaskUnlessPaused)
{
    auto device = Device(7, TRATDeviceBase::STATE_RUNNING);
    const uint32_t oldSid = device->Sid;
    // A restart gives the device a new sid and moves it to setup pending. It also adds a setup
    // task named by gid and new sid, due in 5 seconds.
    Receive(Received(RAT_RESTART, 7, oldSid, {}));
    const uint32_t newSid = device->Sid;
    EXPECT_NE(newSid, oldSid);
    EXPECT_EQ(device->State, TRATDeviceBase::STATE_SETUP_PENDING);
    const std::string task = "_rbox_device_" + std::to_string(kGid) + "_" + std::to_string(newSid) + "_setup_";
    EXPECT_EQ(tasks.Pending(), std::vector<std::string>{task + " 5"});
    // Data on the old sid is refused, which shows the old sid no longer maps to the device.
    Receive(Received(RAT_DEVICE_DATA, 7, oldSid, {{"hnd", "1"}}, "z"));
    ASSERT_EQ(rat.Sent().size(), 1u);
    EXPECT_EQ(rat.Sent()[0].type, RAT_DATA_REFUSED) << "the old sid finds no device";

    // Running the task sends REMOTE_SETUP with the device's config text and moves the device to
    // STATE_SETUP.
    ASSERT_TRUE(tasks.Run(task));
    const auto sent = rat.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, RAT_REMOTE_SETUP);
    EXPECT_EQ(sent[1].sid, newSid);
    EXPECT_EQ(sent[1].data, "<Config><DeviceType>1</DeviceType></Config>");
    EXPECT_EQ(device->State, TRATDeviceBase::STATE_SETUP);

    // With the pause event set, going down resets the state but keeps the sid and schedules
    // nothing.
    host.Pause.Set();
    device->State = TRATDeviceBase::STATE_RUNNING;
    Receive(Received(RAT_GOING_DOWN, 7, newSid, {}));
    EXPECT_EQ(device->State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(device->Sid, newSid);
    EXPECT_TRUE(tasks.Pending().empty());
}

TEST_F(RATHandlerTest, RemovedDeviceIsNoLongerReachedByItsSid)
{
    auto device = Device(7, TRATDeviceBase::STATE_RUNNING);
    const uint32_t sid = device->Sid;
    // RemoveDevice must also drop this pending setup task, which the empty Pending list checks.
    rat.AddSetupTask(device.get(), 3);
    rat.RemoveDevice(device.get());
    device.reset();
    EXPECT_EQ(rat.FindDevice(sid), nullptr);
    EXPECT_TRUE(tasks.Pending().empty());
    Receive(Received(RAT_DEVICE_DATA, 7, sid, {{"hnd", "1"}}, "z"));
    ASSERT_EQ(rat.Sent().size(), 1u);
    EXPECT_EQ(rat.Sent()[0].pairs.at("err"), "301");
}

TEST_F(RATHandlerTest, TriggersToAllGoOnceToEachConnectorInOrder)
{
    auto seven = Device(7, TRATDeviceBase::STATE_RUNNING, 1);
    auto three = Device(3, TRATDeviceBase::STATE_RUNNING, 2);
    auto sevenAgain = Device(7, TRATDeviceBase::STATE_RUNNING, 3);
    auto none = Device(0, TRATDeviceBase::STATE_RUNNING, 4);
    // Puts cid 3 on its own link so there are two distinct connectors.
    three->Link.Set({12, 1});
    // Cid 7 has two devices but gets one trigger, and the cid 0 device gets none. Cid 3's link is
    // sent first although its device registered second.
    rat.SendTriggerToAll(1);
    const auto sent = rat.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(rat.links, (std::vector<TConnectionHandle>{{12, 1}, kLink}));
    for (const auto& packet : sent) {
        EXPECT_EQ(packet.type, RAT_TRIGGER);
        EXPECT_EQ(packet.sid, 0u);
        EXPECT_EQ(packet.pairs.at("ref"), "1");
    }
    // Triggers carry sid 0, so the frame has no second 7 field.
    EXPECT_EQ(rat.frames[0], Bytes({1, 30, 7, 0x2A, 0xFD, 2, 3, 5}) + "ref" + Bytes({6}) + "1" + Bytes({4}));
    EXPECT_FALSE(rat.SendTrigger(2, 99)) << "no socket for the cid";
}

TEST_F(RATHandlerTest, CommandsCarryTheirTextAsRawData)
{
    Json::Value json;
    json["cmd"] = "status";
    const TConnectionHandle link{20, 1};
    // Before AcceptLink the link is still in its handshake: no frame, no session, reference 0.
    EXPECT_EQ(rat.SendCommand(link, 0, json, RAT_JSON_COMMAND), 0u) << "a link in its handshake carries no command";
    EXPECT_EQ(rat.GetSession(link), nullptr);
    EXPECT_TRUE(rat.frames.empty());
    rat.AcceptLink(link, 99);
    const uint64_t reference = rat.SendCommand(link, 0, json, RAT_JSON_COMMAND);
    // First command on a fresh counter: flag 0x02, sid 0, id 1.
    EXPECT_EQ(reference, 0x0200000000000001ull);
    EXPECT_EQ(rat.frames[0], Bytes({1, 40, 7, 0x2A, 0xFD, 2, 3}) + "{\"cmd\":\"status\"}\n" + Bytes({4}))
        << "compact JSON ended by a line feed";
    EXPECT_NE(rat.GetSession(link), nullptr) << "the answer on that link is parsed as frames";
    RAT::TSession* session = rat.GetSession(link);
    rat.SendCommand(link, 0, json, RAT_JSON_COMMAND);
    EXPECT_EQ(rat.GetSession(link), session) << "a second command keeps the session";
    // A null JSON value is refused with 0. Together with the empty XML document below it uses no
    // id, so the next accepted command gets id 3.
    EXPECT_EQ(rat.SendCommand(link, 0, Json::Value(), RAT_JSON_COMMAND), 0u);

    XXML empty;
    EXPECT_EQ(rat.SendCommand(kLink, 5, empty, RAT_XML_COMMAND), 0u);
    XXML document("<dc><cmd>read</cmd></dc>");
    // Id 3 with sid 5 gives 0x0200000500000003.
    EXPECT_EQ(rat.SendCommand(kLink, 5, document, RAT_XML_COMMAND), 0x0200000500000003ull);
    EXPECT_EQ(rat.Sent().back().data, "<dc><cmd>read</cmd></dc>");
    rat.accept = false;
    EXPECT_EQ(rat.SendCommand(kLink, 5, document, RAT_XML_COMMAND), 0u) << "a refused frame gives 0";
}

TEST_F(RATHandlerTest, DeviceTrafficNeedsTheRightState)
{
    auto device = Device(7, TRATDeviceBase::STATE_CONSTRUCTED);
    const uint32_t sid = device->Sid;
    // In STATE_CONSTRUCTED the open is dropped but going down is sent. In STATE_RUNNING the open,
    // close and data all go out.
    rat.SendOpen(device.get(), -1);
    rat.SendDeviceGoingDown(device.get());
    device->State = TRATDeviceBase::STATE_RUNNING;
    rat.SendOpen(device.get(), -1);
    rat.SendClose(device.get(), 4);
    const uint8_t payload[] = {0x01, 0x41};
    // A reference of 0xFFFFFFFF is written as ref -1. The write reference is (sid + 0x1000000)
    // shifted up 32 bits, with the reference in the low half.
    EXPECT_TRUE(rat.SendData(kLink, 4, 0xFFFFFFFFull, sid, payload, 2));
    device->State = TRATDeviceBase::STATE_SETUP_PENDING;
    // A restart is sent from STATE_SETUP but not from STATE_SETUP_PENDING, and going down from
    // STATE_SETUP sends nothing, which leaves five frames.
    rat.SendDeviceRestart(sid);
    device->State = TRATDeviceBase::STATE_SETUP;
    rat.SendDeviceRestart(sid);
    rat.SendDeviceGoingDown(device.get());

    const auto sent = rat.Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].type, RAT_GOING_DOWN);
    EXPECT_EQ(sent[1].type, RAT_OPEN);
    EXPECT_EQ(sent[1].pairs.at("hnd"), "-1");
    EXPECT_EQ(sent[2].type, RAT_CLOSE);
    EXPECT_EQ(sent[2].pairs.at("hnd"), "4");
    EXPECT_EQ(sent[3].type, RAT_DEVICE_DATA);
    EXPECT_EQ(sent[3].pairs, (std::map<std::string, std::string>{{"hnd", "4"}, {"ref", "-1"}, {"len", "2"}}));
    EXPECT_EQ(sent[3].data, std::string("\x01" "A"));
    EXPECT_EQ(rat.references[3], (uint64_t(sid + 0x1000000u) << 32) | 0xFFFFFFFFull);
    EXPECT_EQ(sent[4].type, RAT_RESTART);
}

TEST_F(RATHandlerTest, FailedSendsGoToTheDeviceByFlag)
{
    auto device = Device(7, TRATDeviceBase::STATE_RUNNING);
    const uint32_t sid = device->Sid;
    // The top byte of the last argument picks the hook and the rest is the sid. 0x01 reaches
    // OnTransmitFailed; 0x02 reaches OnCommandFailed with value 0.
    rat.OnSendFailed(kLink, 10, 2, 55, sid + 0x1000000u);
    rat.OnSendFailed(kLink, 11, 0, 56, sid + 0x2000000u);
    testing::internal::CaptureStderr();
    // Flag 2 with sid 0 finds no device, so it is only logged and nothing goes to stderr.
    rat.OnSendFailed(kLink, 12, 0, 57, 0x2000000u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TCapturedLog::Get().Matching("OnSendFailed"),
              std::vector<std::string>{"7 256 TRAT::OnSendFailed ref:57 sid:0 flag:2"});
    EXPECT_EQ(device->Hooks(), (std::vector<std::string>{"transmit failed 9 10 2 55", "command failed 9 11 0 56 0"}));
}

TEST_F(RATHandlerTest, JsonMessagesAreInflatedWhenZippedAndBombsRefused)
{
    // Plain, zipped and zip 0 payloads reach the host. Empty text, invalid JSON and a payload that
    // inflates past ZlibMaxInflated do not, and only that last one is logged as refused.
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {}, "{\"a\":1}"));
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {{"zip", "1"}}, ZlibCompress("{\"b\":2}", 9)));
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {{"zip", "0"}}, "{\"c\":3}"));
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {}, ""));
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {}, "not json"));
    Receive(Received(RAT_JSON_MESSAGE, 7, 0, {{"zip", "1"}}, ZlibCompress(std::string(ZlibMaxInflated + 1, '0'), 9)));
    // A trigger packet from cid 7 with ref 4 reports the box alive to the host.
    Receive(Received(RAT_TRIGGER, 7, 0, {{"ref", "4"}}));
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"data {\"a\":1}", "data {\"b\":2}", "data {\"c\":3}", "alive 7 4"}));
    const auto refused = TCapturedLog::Get().Matching("json message refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 6), "4 256 ");
}

TEST_F(RATHandlerTest, UnknownKindsAndErrorAnswersAreWrittenOut)
{
    testing::internal::CaptureStderr();
    // Kinds 7 and 1000 are logged as unknown packets. For 1001 and 1030 the logged pid is the kind
    // less 1000: err 12 is logged as ERR, and err 300 is logged as an unknown sid. None of them
    // gets an answer.
    Receive(Received(7, 7, 0, {}));
    Receive(Received(1000, 7, 0, {}));
    Receive(Received(1001, 7, 3, {{"err", "12"}}));
    Receive(Received(1030, 7, 3, {{"err", "300"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TCapturedLog::Get().Matching("unknown packet: "),
              (std::vector<std::string>{"7 256 unknown packet: 7", "7 256 unknown packet: 1000"}));
    EXPECT_EQ(TCapturedLog::Get().Matching("ERR pid: "),
              std::vector<std::string>{"7 256 ERR pid: 1 sid: 3 errcode: 12"});
    EXPECT_EQ(TCapturedLog::Get().Matching("rat: receive packet:"),
              std::vector<std::string>{"4 256 rat: receive packet: 30 for unknown sid: 3"});
    EXPECT_TRUE(rat.frames.empty());
}

TEST_F(RATHandlerTest, DeviceBookkeeping)
{
    auto failed = Device(7, TRATDeviceBase::STATE_DEACTIVATED, 1);
    auto waiting = Device(7, TRATDeviceBase::STATE_WAITING, 2);
    auto other = Device(8, TRATDeviceBase::STATE_WAITING, 3);
    failed->ErrorCode = 70;
    // Deactivated and waiting both count as inactive.
    EXPECT_TRUE(rat.AllDevicesInactive());
    // ResetDevices moves the deactivated device to waiting and clears its error code.
    rat.ResetDevices();
    EXPECT_EQ(failed->State, TRATDeviceBase::STATE_WAITING);
    EXPECT_EQ(failed->ErrorCode, 0);

    // Only the devices on cid 7 move to setup pending.
    rat.SetupDevices(7);
    EXPECT_EQ(failed->State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(waiting->State, TRATDeviceBase::STATE_SETUP_PENDING);
    EXPECT_EQ(other->State, TRATDeviceBase::STATE_WAITING) << "devices of another connector are not touched";

    waiting->State = TRATDeviceBase::STATE_DEACTIVATED;
    // RestartDevice takes the device number. Device 2 goes from deactivated to setup pending.
    // Device 1 is already setup pending and sends no restart frame.
    rat.RestartDevice(2);
    EXPECT_EQ(waiting->State, TRATDeviceBase::STATE_SETUP_PENDING) << "back to waiting, then detected";
    rat.RestartDevice(1);
    EXPECT_TRUE(rat.frames.empty()) << "state 2: no restart frame";

    waiting->State = TRATDeviceBase::STATE_CONSTRUCTED;
    EXPECT_FALSE(rat.AllDevicesInactive());
    // Gives the link of a device on that cid, or an invalid handle when there is none.
    EXPECT_EQ(rat.GetConnectorLink(7), kLink);
    EXPECT_FALSE(rat.GetConnectorLink(9).IsValid());

    rat.AddSession(kLink, std::make_unique<RAT::TSession>());
    // Stop drops the sessions and removes every task matching "_rbox_*".
    rat.Stop();
    EXPECT_EQ(rat.GetSession(kLink), nullptr);
    EXPECT_TRUE(tasks.Pending().empty());
    EXPECT_EQ(tasks.Removed().back(), "_rbox_*");
}

TEST_F(RATHandlerTest, WorkerFailureShutsTheInstanceDown)
{
    // The worker's text reaches EmergencyShutdown prefixed with "exception: rat ".
    rat.OnWorkerFailure(22, "socket worker failed, error: 9");
    EXPECT_EQ(host.Calls(), std::vector<std::string>{"shutdown exception: rat socket worker failed, error: 9"});
}

TEST(ConfigMaskTest, SecretsInDeviceConfigurationsAreNotLogged)
{
    // Values of the password, key, token and secret elements shown are replaced with ***.
    // Attributes and self-closing elements stay, and nested content collapses into one ***. The
    // lowercase token shows that the match ignores case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<Config><User>pos</User><Password>s3cr3t</Password></Config>",
         "<Config><User>pos</User><Password>***</Password></Config>"},
        {"<Config><ApiKey a=\"1\">k</ApiKey><Pwd/><token></token></Config>",
         "<Config><ApiKey a=\"1\">***</ApiKey><Pwd/><token>***</token></Config>"},
        {"<Config><Secret><Inner>x</Inner></Secret></Config>", "<Config><Secret>***</Secret></Config>"},
        {"<Config><DeviceType>1</DeviceType></Config>", "<Config><DeviceType>1</DeviceType></Config>"},
    };
    for (const auto& [xml, logged] : cases)
        EXPECT_EQ(MaskConfigSecrets(xml), logged);
}
