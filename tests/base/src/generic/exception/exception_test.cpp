/*
 * These tests cover four pieces of the exception code. TMyException builds its detail text from a
 * message plus an optional file, line and function, and constructing it writes nothing to standard
 * error. XCHECK throws with the failed condition as text. scope_lock can be taken twice on one
 * TSharedLock, and throws "ptr" once the critical section is gone. TToken hands out values from 1
 * up to 0xFFFFFFFE, then wraps to 1, and gives no value to two threads at once.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generic/exception/myexception.h"
#include "generic/exception/shared_lock.h"
#include "generic/exception/token.h"

TEST(MyExceptionTest, WhatComposition)
{
    struct Case {
        const char* message;
        const char* file;
        int line;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"database connect failed", "", 0, "", "database connect failed"},
        {"Node!=0", "xml.cpp", 42, "Get", "Node!=0 File: xml.cpp Line: 42 Function: Get"},
        {"ptr", "", 7, "", "ptr Line: 7"},
        {"ptr", "a.h", 0, "scope_lock", "ptr File: a.h Function: scope_lock"},
    };
    for (const Case& c : cases) {
        // The capture spans only the construction, so the empty-output check covers the
        // constructor and nothing else.
        testing::internal::CaptureStderr();
        TMyException e(c.message, c.file, c.line, c.function);
        const std::string err = testing::internal::GetCapturedStderr();
        // The member Detail and the free function ExceptionDetail must agree for a TMyException.
        EXPECT_EQ(e.Detail(), c.expected);
        EXPECT_EQ(ExceptionDetail(e), c.expected);
        // Operators read the message alone; nothing goes to standard error.
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(err, "");
    }
}

TEST(MyExceptionTest, MessageOnlyFormWritesNothing)
{
    testing::internal::CaptureStderr();
    TMyException e("database connect failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(e.what(), "database connect failed");
    // ExceptionDetail also takes a plain std::exception and then gives just its what() text.
    EXPECT_EQ(ExceptionDetail(std::runtime_error("plain")), "plain");
}

TEST(MyExceptionTest, CheckMacroCarriesConditionText)
{
    testing::internal::CaptureStderr();
    try {
        const int node = 0;
        // node is 0, so the condition fails and XCHECK throws; its message is the condition as
        // written in the source.
        XCHECK(node != 0);
        // Reached only if XCHECK did not throw.
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "node != 0");
        EXPECT_NE(e.Line(), 0);
    }
    testing::internal::GetCapturedStderr();
}

namespace {
// Derives from TSharedLock to reach its CriticalSection member; Destroy resets it so later guards
// find no lock.
struct Shared : TSharedLock {
    void Destroy() { CriticalSection.reset(); }
};
} // namespace

TEST(ScopeLockTest, ReentrantAndNullThrowsPtr)
{
    Shared shared;
    {
        // The inner guard on the same object must not block, so the lock has to be reentrant.
        scope_lock outer(shared);
        scope_lock inner(shared);
    }
    shared.Destroy();
    testing::internal::CaptureStderr();
    try {
        scope_lock lock(shared);
        FAIL();
    } catch (const TMyException& e) {
        EXPECT_EQ(e.Message(), "ptr");
        EXPECT_EQ(e.Function(), "scope_lock");
        // File and line are those of the header that defines the guard.
        EXPECT_TRUE(e.File().ends_with("generic/exception/shared_lock.h")) << e.File();
        EXPECT_NE(e.Line(), 0);
        EXPECT_EQ(e.Detail(), "ptr File: " + e.File() + " Line: " + std::to_string(e.Line()) +
                                  " Function: scope_lock");
    }
    testing::internal::GetCapturedStderr();
}

namespace {
// Exposes counter_ so a test can start the sequence near its top.
struct TestToken : TToken<unsigned long> {
    void Set(uint32_t value) { counter_ = value; }
};
} // namespace

TEST(TokenTest, StartsAtOneAndWrapsAfterFFFFFFFE)
{
    TestToken token;
    EXPECT_EQ(token.NextToken(), 1u);
    EXPECT_EQ(token.NextToken(), 2u);
    // With the counter at 0xFFFFFFFD, the next token is 0xFFFFFFFE and the one after wraps to 1,
    // skipping both 0xFFFFFFFF and 0.
    token.Set(0xFFFFFFFD);
    EXPECT_EQ(token.NextToken(), 0xFFFFFFFEu);
    EXPECT_EQ(token.NextToken(), 1u);
}

TEST(TokenTest, ThreadsNeverShareAToken)
{
    TestToken token;
    // Starting 2000 below the top while drawing 8000 tokens forces the wrap during the run, so a
    // race at the wrap would show as a duplicate or a skipped value.
    token.Set(0xFFFFFFFE - 2000);
    constexpr int threads = 8, perThread = 1000;
    std::vector<std::vector<unsigned long>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                got[t].push_back(token.NextToken());
        });
    for (auto& w : workers)
        w.join();
    std::set<unsigned long> all;
    for (const auto& list : got)
        for (unsigned long value : list) {
            EXPECT_NE(value, 0u);
            EXPECT_NE(value, 0xFFFFFFFFu);
            all.insert(value);
        }
    // 8000 distinct values means no two calls anywhere returned the same token.
    EXPECT_EQ(all.size(), size_t(threads * perThread));
}
