/*
 * Tests the functor wrappers and the keyed callback list. TFunctor is the base, whose three entry
 * points, operator(), Execute and Call(value), do nothing. TSimpleFunctor binds an object and a
 * member without arguments and runs it from all three entries. TSpecificFunctor binds a
 * one-argument member plus a stored value; it runs from Execute with that value and from Call with
 * a converted one, and ignores operator(). TMultiCallback keeps functors per key, hands out tokens
 * at registration and fires a key's functors in order, going on past one that throws; the last two
 * tests run Fire and Register from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/callback/functor.h"
#include "generic/callback/multi_callback.h"

using FunctionPointer::TFunctor;
using FunctionPointer::TSimpleFunctor;
using FunctionPointer::TSpecificFunctor;

namespace {

struct Document {};
struct Device {};

// Stand-in for the classes that bind their members to functors.
class Target {
public:
    // The virtual destructor lets Derived be handled through Target; Virtual is the only member
    // that dispatches at runtime.
    virtual ~Target() = default;

    void Tick() { ++ticks; }
    int TickWithResult() { return ++ticks; }
    // Appends rather than assigns, so a test can see both which override ran and that it ran once.
    virtual void Virtual() { calls += "base"; }
    void OnBool(bool value) { flag = value; ++calls32; }
    void OnInt(int value) { number = value; ++calls32; }
    void OnUnsigned(uint32_t value) { unsignedNumber = value; ++calls32; }
    void OnConstUnsigned(uint32_t const value) { unsignedNumber = value; ++calls32; }
    void OnWide(unsigned long long value) { wide = value; ++calls32; }
    void OnUnsignedLong(unsigned long value) { unsignedLong = value; ++calls32; }
    void OnLong(long value) { signedLong = value; ++calls32; }
    void OnDocument(Document* value) { document = value; ++calls32; }
    void OnVoid(void* value) { untyped = value; ++calls32; }
    void OnDevice(Device* value) { device = value; ++calls32; }

    // Raised by Tick and by TickWithResult, which returns the new count.
    int ticks = 0;
    // Raised by every one-argument handler, so a test can count how many handlers ran in all.
    int calls32 = 0;
    std::string calls;
    bool flag = false;
    int number = 0;
    uint32_t unsignedNumber = 0;
    unsigned long long wide = 0;
    unsigned long unsignedLong = 0;
    long signedLong = 0;
    Document* document = nullptr;
    void* untyped = nullptr;
    Device* device = nullptr;
};

class Derived : public Target {
public:
    void Virtual() override { calls += "derived"; }
};

} // namespace

TEST(TFunctorTest, BaseFunctorDoesNothingAndStartsWithTokenZero)
{
    // A default TFunctor holds no target: all three calls must return without effect, and its
    // token is 0 until a callback list sets one.
    TFunctor functor;
    functor();
    functor.Execute();
    functor.Call(5);
    EXPECT_EQ(functor.Token(), 0u);
}

TEST(TSimpleFunctorTest, EveryEntryCallsTheMemberOnceWithoutArgument)
{
    Target target;
    std::unique_ptr<TFunctor> functor = std::make_unique<TSimpleFunctor<Target, void>>(&target, &Target::Tick);
    EXPECT_EQ(functor->Token(), 0u);
    functor->Execute();
    EXPECT_EQ(target.ticks, 1);
    // Call ignores its argument for a member without one, negative values included; each entry
    // still calls the member once.
    functor->Call(12345);
    EXPECT_EQ(target.ticks, 2);
    functor->Call(-1);
    EXPECT_EQ(target.ticks, 3);
    (*functor)();
    EXPECT_EQ(target.ticks, 4);

    // The member's int result is discarded; only the tick shows that it ran.
    TSimpleFunctor<Target, int> withResult(&target, &Target::TickWithResult);
    withResult.Execute();
    EXPECT_EQ(target.ticks, 5);
}

TEST(TSimpleFunctorTest, VirtualMemberIsCalledVirtually)
{
    Derived derived;
    // The pointer is to Target's member, yet the call on a Derived object runs the override, as
    // any virtual call through a member pointer does.
    TSimpleFunctor<Target, void> functor(&derived, &Target::Virtual);
    functor.Execute();
    EXPECT_EQ(derived.calls, "derived");
}

TEST(TSpecificFunctorTest, ExecutePassesTheStoredArgument)
{
    Target target;
    Document document;
    Device device;
    int dummy = 0;

    TSpecificFunctor<Target, bool, void>(&target, &Target::OnBool, true).Execute();
    EXPECT_TRUE(target.flag);
    TSpecificFunctor<Target, int, void>(&target, &Target::OnInt, -7).Execute();
    EXPECT_EQ(target.number, -7);
    TSpecificFunctor<Target, uint32_t, void>(&target, &Target::OnUnsigned, 0xFFFFFFFEu).Execute();
    EXPECT_EQ(target.unsignedNumber, 0xFFFFFFFEu);
    TSpecificFunctor<Target, uint32_t const, void>(&target, &Target::OnConstUnsigned, 17u).Execute();
    EXPECT_EQ(target.unsignedNumber, 17u);
    TSpecificFunctor<Target, unsigned long long, void>(&target, &Target::OnWide, 0x123456789ULL).Execute();
    EXPECT_EQ(target.wide, 0x123456789ULL);
    TSpecificFunctor<Target, Document*, void>(&target, &Target::OnDocument, &document).Execute();
    EXPECT_EQ(target.document, &document);
    TSpecificFunctor<Target, void*, void>(&target, &Target::OnVoid, &dummy).Execute();
    EXPECT_EQ(target.untyped, &dummy);
    TSpecificFunctor<Target, Device*, void>(&target, &Target::OnDevice, &device).Execute();
    EXPECT_EQ(target.device, &device);
    // Eight distinct handlers each ran once above.
    EXPECT_EQ(target.calls32, 8);
}

TEST(TSpecificFunctorTest, OperatorCallStaysEmpty)
{
    Target target;
    TSpecificFunctor<Target, int, void> functor(&target, &Target::OnInt, 3);
    // Unlike TSimpleFunctor, operator() on a functor with an argument does nothing, not even with
    // the stored 3.
    functor();
    EXPECT_EQ(target.calls32, 0);
}

TEST(TSpecificFunctorTest, CallConvertsTheValue)
{
    Target target;
    Document document;
    Device device;

    TSpecificFunctor<Target, bool, void> onBool(&target, &Target::OnBool, false);
    // Any nonzero value becomes true: 2 and -1 set the flag, and 0 clears it.
    onBool.Call(2);
    EXPECT_TRUE(target.flag);
    onBool.Call(0);
    EXPECT_FALSE(target.flag);
    onBool.Call(-1);
    EXPECT_TRUE(target.flag);

    TSpecificFunctor<Target, unsigned long long, void> onWide(&target, &Target::OnWide, 0);
    // The value is sign-extended into 64 bits: -1 sets all bits and INT32_MIN gives
    // 0xFFFFFFFF80000000, while 0x7FFFFFFF stays as it is.
    onWide.Call(-1);
    EXPECT_EQ(target.wide, 0xFFFFFFFFFFFFFFFFULL);
    onWide.Call(static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(target.wide, 0xFFFFFFFF80000000ULL);
    onWide.Call(0x7FFFFFFF);
    EXPECT_EQ(target.wide, 0x7FFFFFFFULL);

    TSpecificFunctor<Target, int, void> onInt(&target, &Target::OnInt, 0);
    onInt.Call(-5);
    EXPECT_EQ(target.number, -5);

    // unsigned long and long carry 32-bit values: -1 is 0xFFFFFFFF and -1 respectively.
    struct LongCase {
        intptr_t value;
        unsigned long asUnsigned;
        long asSigned;
    };
    const LongCase longCases[] = {
        {-1, 0xFFFFFFFFul, -1},
        {static_cast<int32_t>(0x80000000u), 0x80000000ul, INT32_MIN},
        {0x7FFFFFFF, 0x7FFFFFFFul, INT32_MAX},
        {5, 5ul, 5},
    };
    TSpecificFunctor<Target, unsigned long, void> onUnsignedLong(&target, &Target::OnUnsignedLong, 0);
    TSpecificFunctor<Target, long, void> onLong(&target, &Target::OnLong, 0);
    // For -1 the unsigned long handler expects 0xFFFFFFFF, not the all-ones value that the
    // unsigned long long handler received above.
    for (const LongCase& c : longCases) {
        onUnsignedLong.Call(c.value);
        EXPECT_EQ(target.unsignedLong, c.asUnsigned) << c.value;
        onLong.Call(c.value);
        EXPECT_EQ(target.signedLong, c.asSigned) << c.value;
    }

    TSpecificFunctor<Target, uint32_t, void> onUnsigned(&target, &Target::OnUnsigned, 0);
    // -1 turns into 0xFFFFFFFF for a 32-bit unsigned parameter.
    onUnsigned.Call(-1);
    EXPECT_EQ(target.unsignedNumber, 0xFFFFFFFFu);
    TSpecificFunctor<Target, uint32_t const, void> onConst(&target, &Target::OnConstUnsigned, 0);
    // A const-qualified parameter type behaves the same as the plain one.
    onConst.Call(42);
    EXPECT_EQ(target.unsignedNumber, 42u);

    // Pointers travel whole, also above 4 GB.
    TSpecificFunctor<Target, Document*, void> onDocument(&target, &Target::OnDocument, nullptr);
    // The address passes through intptr_t and comes back unchanged, so Call must keep all of its
    // bits.
    onDocument.Call(reinterpret_cast<intptr_t>(&document));
    EXPECT_EQ(target.document, &document);
    TSpecificFunctor<Target, Device*, void> onDevice(&target, &Target::OnDevice, nullptr);
    onDevice.Call(reinterpret_cast<intptr_t>(&device));
    EXPECT_EQ(target.device, &device);
    TSpecificFunctor<Target, void*, void> onVoid(&target, &Target::OnVoid, nullptr);
    onVoid.Call(reinterpret_cast<intptr_t>(&target));
    EXPECT_EQ(target.untyped, &target);
}

namespace {

// Records the order in which functors run; one of them may throw.
class Recorder {
public:
    void First() { Append("first"); }
    void Second() { Append("second"); }
    void Throwing() { throw std::runtime_error("subscriber failed"); }
    void Value(intptr_t value) { Append("value " + std::to_string(value)); }
    void Count() { count.fetch_add(1); }

    void Append(const std::string& entry) { entries.push_back(entry); }

    // Written from one thread only; the threaded tests use count instead.
    std::vector<std::string> entries;
    // Atomic because the threaded tests raise it from the firing threads while the main thread
    // reads it.
    std::atomic<int> count{0};
};

std::unique_ptr<TFunctor> Simple(Recorder& recorder, void (Recorder::*member)())
{
    return std::make_unique<TSimpleFunctor<Recorder, void>>(&recorder, member);
}

} // namespace

TEST(TMultiCallbackTest, TokensAreNewOrReused)
{
    Recorder recorder;
    TMultiCallback<unsigned short> callbacks;
    // Token 0 asks for a new token, and the list counts up from 1.
    EXPECT_EQ(callbacks.Register(1, Simple(recorder, &Recorder::First), 0), 1u);
    EXPECT_EQ(callbacks.Register(1, Simple(recorder, &Recorder::First), 0), 2u);
    // A nonzero token is taken as given and does not advance the count: the next new token is 3,
    // not 8.
    EXPECT_EQ(callbacks.Register(2, Simple(recorder, &Recorder::First), 7), 7u);
    EXPECT_EQ(callbacks.Register(3, Simple(recorder, &Recorder::First), 0), 3u);

    // Grouping: a second key under the token of the first registration.
    const uint32_t token = callbacks.Register(2, Simple(recorder, &Recorder::First), 0);
    EXPECT_EQ(token, 4u);
    std::unique_ptr<TFunctor> grouped = Simple(recorder, &Recorder::Second);
    const TFunctor* stored = grouped.get();
    // Passing an existing token groups the new functor with it. The token is returned and stored
    // in the functor, and no new number is used, so the next fresh token is 5.
    EXPECT_EQ(callbacks.Register(3, std::move(grouped), token), token);
    EXPECT_EQ(stored->Token(), token); // the functor carries the group's token
    EXPECT_EQ(callbacks.Register(4, Simple(recorder, &Recorder::First), 0), 5u);
}

TEST(TMultiCallbackTest, NullFunctorRegistersNothing)
{
    TMultiCallback<unsigned short> callbacks;
    // A null functor returns 0 even when a token is passed, and uses up no number: the first real
    // registration still gets 1.
    EXPECT_EQ(callbacks.Register(1, nullptr, 0), 0u);
    EXPECT_EQ(callbacks.Register(1, nullptr, 9), 0u);
    Recorder recorder;
    EXPECT_EQ(callbacks.Register(1, Simple(recorder, &Recorder::First), 0), 1u);
    callbacks.Fire(1);
    EXPECT_EQ(recorder.entries, (std::vector<std::string>{"first"}));
}

TEST(TMultiCallbackTest, FiresInRegistrationOrderAndSurvivesThrowingFunctor)
{
    Recorder recorder;
    TMultiCallback<unsigned short> callbacks;
    // The throwing functor comes first on key 5; firing still runs the next two in registration
    // order and leaves the key-6 functor untouched.
    callbacks.Register(5, Simple(recorder, &Recorder::Throwing), 0);
    callbacks.Register(5, Simple(recorder, &Recorder::First), 0);
    callbacks.Register(6, Simple(recorder, &Recorder::Second), 0);
    callbacks.Register(5, Simple(recorder, &Recorder::Second), 0);

    callbacks.Fire(5);
    EXPECT_EQ(recorder.entries, (std::vector<std::string>{"first", "second"}));
    callbacks.Fire(4);   // no subscribers
    EXPECT_EQ(recorder.entries.size(), 2u);
}

TEST(TMultiCallbackTest, FireWithValueUsesCall)
{
    Recorder recorder;
    TMultiCallback<unsigned short> callbacks;
    callbacks.Register(2, std::make_unique<TSpecificFunctor<Recorder, intptr_t, void>>(&recorder, &Recorder::Value, 1), 0);
    callbacks.Register(2, Simple(recorder, &Recorder::First), 0);
    // With a value, each functor's Call runs: the specific functor receives 99, and the simple one
    // ignores it.
    callbacks.Fire(2, 99);
    // Without a value, the specific functor falls back to its stored 1.
    callbacks.Fire(2);
    EXPECT_EQ(recorder.entries, (std::vector<std::string>{"value 99", "first", "value 1", "first"}));
}

TEST(TMultiCallbackTest, ClearDeletesFunctorsAndKeepsObjectUsable)
{
    TMultiCallback<unsigned short> fresh;
    // Clear and Fire must be harmless on a list that never had a registration.
    fresh.Clear();   // never registered: nothing happens
    fresh.Fire(1);

    Recorder recorder;
    TMultiCallback<unsigned short> callbacks;
    callbacks.Register(1, Simple(recorder, &Recorder::First), 0);
    callbacks.Clear();
    callbacks.Fire(1);
    EXPECT_TRUE(recorder.entries.empty());
    // Clear removes the functors but keeps the token count, so the next token is 2, not 1.
    EXPECT_EQ(callbacks.Register(1, Simple(recorder, &Recorder::Second), 0), 2u);
    callbacks.Fire(1);
    EXPECT_EQ(recorder.entries, (std::vector<std::string>{"second"}));
}

TEST(TMultiCallbackTest, FirstRegisterWhileAnotherThreadFires)
{
    using Clock = std::chrono::steady_clock;
    // Runs twenty rounds because a race shows up only now and then.
    for (int round = 0; round < 20; ++round) {
        Recorder recorder;
        TMultiCallback<unsigned short> callbacks;
        std::atomic<bool> firing{false};
        std::atomic<bool> stop{false};
        std::thread firer([&] {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!stop.load() && Clock::now() < deadline) {
                callbacks.Fire(3);
                // firing is set only after a Fire has returned, so the main thread registers while
                // the other thread is already looping over Fire on a key with no subscribers yet.
                firing.store(true);
            }
        });
        while (!firing.load())
            std::this_thread::yield();
        // The first registration on a key that is being fired still gets token 1.
        EXPECT_EQ(callbacks.Register(3, Simple(recorder, &Recorder::Count), 0), 1u);

        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Waits until the firing thread has run the new functor. Both loops are capped at ten
        // seconds, so a lost registration fails the test instead of hanging it.
        while (recorder.count.load() == 0 && Clock::now() < deadline)
            std::this_thread::yield();
        stop.store(true);
        firer.join();
        EXPECT_GT(recorder.count.load(), 0) << round;
    }
}

TEST(TMultiCallbackTest, ConcurrentRegistrationsGetDistinctTokens)
{
    constexpr int Threads = 4;
    constexpr int PerThread = 200;
    Recorder recorder;
    TMultiCallback<unsigned short> callbacks;
    std::vector<std::vector<uint32_t>> tokens(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                tokens[t].push_back(callbacks.Register(static_cast<unsigned short>(i % 3), Simple(recorder, &Recorder::Count), 0));
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // 800 tokens that are distinct and within 1 to 800 must cover each number exactly once; index
    // 0 stays unused.
    std::vector<bool> seen(Threads * PerThread + 1, false);
    for (const auto& list : tokens) {
        for (uint32_t token : list) {
            ASSERT_GE(token, 1u);
            ASSERT_LE(token, static_cast<uint32_t>(Threads * PerThread));
            EXPECT_FALSE(seen[token]) << token;
            seen[token] = true;
        }
    }
    callbacks.Fire(0);
    callbacks.Fire(1);
    callbacks.Fire(2);
    // Every registration was kept: firing the three keys runs all 800 Count functors.
    EXPECT_EQ(recorder.count.load(), Threads * PerThread);
}
