/*
 * Checks the PBX call helpers on fixed inputs: masking the dialled number, the call duration and
 * the time of the call as text, and choosing the start of a call from a stamp or from a date and a
 * time. The time-of-call fallback is checked against the clock read just before and just after the
 * call.
 */
#include <gtest/gtest.h>

#include "project/automate3/pbx_call.h"

TEST(TPbxCallTest, DialledNumbersKeepAtLeastTheirFirstCharacter)
{
    // The suppress count masks the last digits with X. A count above the length, or a negative
    // one, masks three digits, and at most all but the first character are masked: "123" with 5
    // gives "1XX", and "7" stays "7".
    const struct {
        const char* number;
        int32_t suppress;
        const char* shown;
    } cases[] = {
        {"0891234567", 0, "0891234567"}, {"0891234567", 3, "0891234XXX"}, {"0891234567", 10, "0XXXXXXXXX"},
        {"0891234567", 11, "0891234XXX"}, {"0891234567", 20, "0891234XXX"}, {"0891234567", -1, "0891234XXX"},
        {"123", 5, "1XX"},               {"123", 3, "1XX"},               {"7", 3, "7"},
        {"", 3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx_call::MaskDialledNumber(c.number, c.suppress), c.shown) << c.number << " " << c.suppress;
}

TEST(TPbxCallTest, DurationAndTimeOfTheCall)
{
    const struct {
        const char* seconds;
        const char* text;
    } durations[] = {{"125", "00:02:05"}, {"0", "00:00:00"}, {"3600", "01:00:00"},
                     {"90061", "01:01:01"}, {"", ""},       {"abc", "00:00:00"}};
    // Seconds become hh:mm:ss with the hours taken within a day: 90061 seconds, 25 hours, 1 minute
    // and 1 second, shows as 01:01:01. Empty input gives empty text and non-numeric input gives
    // zero.
    for (const auto& d : durations)
        EXPECT_EQ(pbx_call::DurationText(d.seconds), d.text) << d.seconds;

    EXPECT_EQ(pbx_call::CallTimeText("143059"), "14:30");
    // Not six digits of a time of day: the time now.
    for (const char* time : {"1430", "243000", "14a000", ""}) {
        // The clock is read before and after, so the check holds when the minute changes in
        // between.
        const xstring before = xtime(true).Format("%H:%M");
        const xstring text = pbx_call::CallTimeText(time);
        const xstring after = xtime(true).Format("%H:%M");
        EXPECT_TRUE(text == before || text == after) << time << " gave " << text;
    }
}

TEST(TPbxCallTest, StartFromTheStampOrFromDateAndTime)
{
    const xtime stamp("20250106070000", "YYYYMMDDhhmmss");
    // A valid stamp wins over date and time.
    EXPECT_EQ(pbx_call::CallStart(std::to_string(stamp.value), "20260101", "120000"), stamp);
    EXPECT_EQ(pbx_call::CallStart("", "20250106", "070000").Format("%Y%m%d%H%M%S"), "20250106070000");
    // The time needs six digits and the date eight; anything shorter gives an invalid start.
    EXPECT_FALSE(pbx_call::CallStart("", "20250106", "0700").IsValid());
    EXPECT_FALSE(pbx_call::CallStart("", "2025016", "070000").IsValid());
    EXPECT_FALSE(pbx_call::CallStart("0", "", "").IsValid());
}
