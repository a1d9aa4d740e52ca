/*
 * Tests DynamicArray, a byte buffer with a count and a capacity. Push grows the capacity, SetSize
 * and SetCapacity set it directly, and AppendWithin copies only into space already reserved. Each
 * failed check is expected to throw a TMyException from dynamic_array.h with function "Error" and
 * to leave count and capacity as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "generic/container/dynamic_array.h"

namespace {

// Runs the call and returns the message of the TMyException it throws.
std::string ErrorOf(const std::function<void()>& call)
{
    // Captures stderr so that any report written alongside the exception stays out of the test
    // output; it is discarded on both paths.
    testing::internal::CaptureStderr();
    try {
        call();
    } catch (const TMyException& e) {
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(e.Function(), "Error");
        EXPECT_NE(e.File().find("dynamic_array.h"), std::string::npos);
        return e.Message();
    }
    testing::internal::GetCapturedStderr();
    // Returned when nothing is thrown, so the comparison fails with a readable message.
    return "no exception";
}

} // namespace

TEST(DynamicArrayTest, PushGrowth)
{
    DynamicArray<uint8_t> array;
    EXPECT_EQ(array.Capacity(), 0);
    array.Push(1);
    // The first Push reserves 1024 bytes. Each growth is twice the old capacity plus 1024: 0 to
    // 1024, 1024 to 3072, then 3072 to 7168.
    EXPECT_EQ(array.Capacity(), 1024);
    for (int i = 1; i < 1024; ++i)
        array.Push(static_cast<uint8_t>(i));
    EXPECT_EQ(array.Capacity(), 1024);
    array.Push(0xAB); // the 1025th byte
    EXPECT_EQ(array.Capacity(), 3072);
    EXPECT_EQ(array.Count(), 1025);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(*array.At(i), static_cast<uint8_t>(i == 0 ? 1 : i)) << i;
    EXPECT_EQ(*array.At(1024), 0xAB);

    while (array.Count() < 3073)
        array.Push(0);
    EXPECT_EQ(array.Capacity(), 7168);
}

TEST(DynamicArrayTest, PushOfOwnByteAcrossGrowth)
{
    DynamicArray<uint8_t> array;
    array.SetSize(1024);
    *array.At(5) = 0x5A;
    EXPECT_EQ(array.Capacity(), 1024);
    // The argument refers into the buffer that Push replaces, so its value has to be taken before
    // the old buffer goes.
    array.Push(*array.At(5)); // grows while the value lies in the old buffer
    EXPECT_EQ(array.Capacity(), 3072);
    EXPECT_EQ(*array.At(1024), 0x5A);
}

TEST(DynamicArrayTest, Pop)
{
    DynamicArray<uint8_t> array;
    array.Push(7);
    array.Push(9);
    EXPECT_EQ(array.Pop(), 9);
    EXPECT_EQ(array.Pop(), 7);
    EXPECT_EQ(ErrorOf([&] { array.Pop(); }), "DynamicArray: array is empty");
    EXPECT_EQ(array.Count(), 0);
}

TEST(DynamicArrayTest, AtRange)
{
    DynamicArray<uint8_t> array;
    array.Push(1);
    array.Push(2);
    EXPECT_EQ(*array.At(1), 2);
    // Index 2 equals the count and is already out of range; negatives, INT32_MIN included, are
    // refused too.
    const int32_t bad[] = {2, -1, INT32_MIN, 1000};
    for (const int32_t index : bad)
        EXPECT_EQ(ErrorOf([&] { array.At(index); }), "DynamicArray: index out of range") << index;
    EXPECT_EQ(array.Count(), 2);
}

TEST(DynamicArrayTest, SetSize)
{
    DynamicArray<uint8_t> array;
    // SetSize reserves exactly the size asked for, 10 here rather than 1024, and zero-fills the
    // new bytes.
    array.SetSize(10);
    EXPECT_EQ(array.Count(), 10);
    EXPECT_EQ(array.Capacity(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(*array.At(i), 0);
        *array.At(i) = 0xFF;
    }
    // Shrinking keeps the capacity and the remaining bytes.
    array.SetSize(4);
    EXPECT_EQ(array.Count(), 4);
    EXPECT_EQ(array.Capacity(), 10);
    EXPECT_EQ(*array.At(3), 0xFF);
    // Growing again zero-fills the bytes past the old count, even though they still held 0xFF.
    array.SetSize(10);
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(*array.At(i), 0) << i; // bytes 4 to 9 zeroed again
    EXPECT_EQ(*array.At(0), 0xFF);
    EXPECT_EQ(ErrorOf([&] { array.SetSize(-1); }), "DynamicArray: index out of range");
    EXPECT_EQ(array.Count(), 10);
}

TEST(DynamicArrayTest, SetCapacity)
{
    DynamicArray<uint8_t> array;
    array.SetCapacity(100);
    EXPECT_EQ(array.Capacity(), 100);
    EXPECT_EQ(array.Count(), 0);
    array.Push(3);
    array.SetCapacity(50); // smaller: nothing
    EXPECT_EQ(array.Capacity(), 100);
    array.SetCapacity(200); // keeps the bytes
    EXPECT_EQ(*array.At(0), 3);
    EXPECT_EQ(ErrorOf([&] { array.SetCapacity(-1); }), "DynamicArray: index out of range");
    EXPECT_EQ(array.Capacity(), 200);
    // Zero, unlike a smaller nonzero capacity, releases the buffer: Data is null, Count is 0, and
    // the next Push reserves 1024 again.
    array.SetCapacity(0);
    EXPECT_EQ(array.Capacity(), 0);
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.Data(), nullptr);
    array.Push(4); // usable again
    EXPECT_EQ(array.Capacity(), 1024);
}

TEST(DynamicArrayTest, Move)
{
    DynamicArray<uint8_t> source;
    source.Push(1);
    DynamicArray<uint8_t> target(std::move(source));
    EXPECT_EQ(target.Count(), 1);
    // The moved-from array is left empty with no buffer and can be pushed to again.
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(source.Capacity(), 0);
    source.Push(2);
    EXPECT_EQ(*source.At(0), 2);
}

TEST(DynamicArrayTest, AppendWithinCopiesWithoutGrowing)
{
    DynamicArray<uint8_t> array;
    array.SetCapacity(8);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    array.AppendWithin(bytes, 3);
    array.AppendWithin(bytes + 3, 2);
    ASSERT_EQ(array.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(*array.At(i), bytes[i]) << i;
    EXPECT_EQ(array.Capacity(), 8);
    // 5 plus 4 exceeds the capacity of 8, so AppendWithin refuses rather than grow.
    EXPECT_EQ(ErrorOf([&] { array.AppendWithin(bytes, 4); }), "DynamicArray: index out of range");
    EXPECT_EQ(ErrorOf([&] { array.AppendWithin(bytes, -1); }), "DynamicArray: index out of range");
    EXPECT_EQ(array.Count(), 5);
    // Copying from its own start works because no growth moves the buffer; 5 plus 3 fills the
    // capacity exactly.
    array.AppendWithin(array.Data(), 3); // its own first bytes
    ASSERT_EQ(array.Count(), 8);
    EXPECT_EQ(*array.At(5), 1);
    EXPECT_EQ(*array.At(7), 3);
}
