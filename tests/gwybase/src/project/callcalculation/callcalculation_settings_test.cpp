/*
 * Checks which settings TCallCalculation reads from the PbxPosting section when it activates, how
 * it normalises them, and what Activate and Deactivate do to its state and to the tariff rows.
 * ActivateWith stores only the given values and calls Activate(false) on the calculator, which the
 * fixture makes once and keeps for the whole test.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "gwybase/src/project/callcalculation/callcalc_fixture.h"

namespace {

class TCallCalculationSettingsTest : public TCallCalcTest {
protected:
    // The settings read by a fresh activation with these stored values.
    TCallCalculation& ActivateWith(const std::map<std::string, std::string>& values)
    {
        db.Config->Delete("PbxPosting", "");
        for (const auto& [key, value] : values)
            Set(key, value);
        Calculator().Activate(false);
        return *calculator;
    }
};

} // namespace

TEST_F(TCallCalculationSettingsTest, DefaultsOfAnEmptySection)
{
    // Made without a call to Activate, the calculator is expected to be active already, with these
    // defaults.
    const TCallCalculation& calculator = Calculator();
    ASSERT_TRUE(calculator.IsActive());
    EXPECT_EQ(calculator.FirstPrecedence, 0);
    EXPECT_EQ(calculator.SecondPrecedence, 1);
    EXPECT_EQ(calculator.ThirdPrecedence, 3);
    EXPECT_EQ(calculator.GuestFactor.ToString(true), "1");
    EXPECT_EQ(calculator.AdminFactor.ToString(true), "1");
    EXPECT_EQ(calculator.TemplateMainText, "$DN from $EX");
    EXPECT_EQ(calculator.TemplateAdditionalText, "");
    EXPECT_EQ(calculator.SuppressDigits, 0);
    EXPECT_EQ(calculator.DefaultDistanceZone, "Default");
    EXPECT_EQ(calculator.DefaultTimeZone, "Default");
    EXPECT_EQ(calculator.DefaultCharge, "0");
    // The missing default charge is stored for the operator to see.
    EXPECT_EQ(db.Value("SELECT Value FROM 'Interface.Config' WHERE Section='PbxPosting' AND Key='DefaultCharge';"),
              "0");
}

TEST_F(TCallCalculationSettingsTest, StoredEmptyTextsStayEmpty)
{
    // Stored but empty texts stay empty instead of taking the defaults of an empty section, and
    // SuppressDigits takes the leading number of "3 digits".
    const TCallCalculation& calculator = ActivateWith({{"TemplateMainText", ""},
                                                       {"DefaultDistanceZone", ""},
                                                       {"DefaultTimeZone", ""},
                                                       {"DefaultCharge", ""},
                                                       {"TemplateAdditionalText", "$DN at $TI"},
                                                       {"SuppressDigits", "3 digits"}});
    EXPECT_EQ(calculator.TemplateMainText, "");
    EXPECT_EQ(calculator.DefaultDistanceZone, "");
    EXPECT_EQ(calculator.DefaultTimeZone, "");
    EXPECT_EQ(calculator.DefaultCharge, "");
    EXPECT_EQ(calculator.TemplateAdditionalText, "$DN at $TI");
    EXPECT_EQ(calculator.SuppressDigits, 3);
}

TEST_F(TCallCalculationSettingsTest, PrecedencesAreNormalised)
{
    // Each row holds the three stored texts and the precedences expected after activation: a
    // leading number is read (2abc gives 2), -1 may appear more than once, and a repeated,
    // unreadable or large value such as 5, 7 or 9 is replaced, so 2, 2 and empty become 2, 0 and
    // 1.
    const struct {
        const char* first;
        const char* second;
        const char* third;
        int32_t expected[3];
    } cases[] = {
        {"", "", "", {0, 1, 3}},     {"2", "2", "", {2, 0, 1}},    {"5", "", "", {0, 1, 3}},
        {"2", "-1", "-1", {2, -1, -1}}, {"0", "0", "2", {0, 1, 2}}, {"1", "1", "2", {1, 0, 2}},
        {"2", "1", "", {2, 1, 0}},   {"-1", "-1", "", {-1, -1, 0}}, {"1", "7", "2", {1, 0, 2}},
        {"x", "2", "", {0, 2, 1}},   {"2abc", "0", "9", {2, 0, 1}}, {"-1", "2", "-1", {-1, 2, -1}},
    };
    for (const auto& c : cases) {
        const TCallCalculation& calculator =
            ActivateWith({{"FirstPrecedence", c.first}, {"SecondPrecedence", c.second}, {"ThirdPrecedence", c.third}});
        const int32_t got[3] = {calculator.FirstPrecedence, calculator.SecondPrecedence, calculator.ThirdPrecedence};
        EXPECT_EQ(std::vector<int32_t>(got, got + 3), std::vector<int32_t>(c.expected, c.expected + 3))
            << c.first << "/" << c.second << "/" << c.third;
    }
}

// Factors above 0 and up to 10 are kept ("10" stays, "10,01", "0" and "-2" do not) and any other
// becomes 1, with one place unless the text was empty; a dot is read too, so "2.25 times" gives
// 2.25 with 2 places.
TEST_F(TCallCalculationSettingsTest, FactorsOutOfRangeBecomeOne)
{
    const struct {
        const char* stored;
        double value;
        uint32_t places;
    } cases[] = {
        {"1,5", 1.5, 1}, {"0", 1.0, 1},  {"-2", 1.0, 1},        {"12", 1.0, 1},   {"10", 10.0, 0},
        {"", 1.0, 0},    {"abc", 1.0, 1}, {"2.25 times", 2.25, 2}, {"0,00", 1.0, 1}, {"10,01", 1.0, 1},
    };
    for (const auto& c : cases) {
        const TCallCalculation& calculator = ActivateWith({{"GuestFactor", c.stored}, {"AdminFactor", c.stored}});
        for (const TDecimal& factor : {calculator.GuestFactor, calculator.AdminFactor}) {
            EXPECT_DOUBLE_EQ(factor.value, c.value) << c.stored;
            EXPECT_EQ(factor.places, c.places) << c.stored;
        }
    }
}

// Deleting pricing 2 leaves its steps in CallCalculation.Charges; Activate(true) is expected to
// drop them, leaving 6 rows, and to reread GuestFactor.
TEST_F(TCallCalculationSettingsTest, ActivationRereadsSettingsAndPurgesOrphanSteps)
{
    TCallCalculation& calculator = Calculator();
    Exec("DELETE FROM 'CallCalculation.Pricings' WHERE Ref=2;");
    Set("GuestFactor", "2");
    // A stored value is not seen before the next activation.
    EXPECT_EQ(calculator.GuestFactor.ToString(true), "1");
    calculator.Activate(true);
    EXPECT_EQ(calculator.GuestFactor.ToString(true), "2");
    EXPECT_EQ(db.Count("CallCalculation.Charges"), 6);

    // While deactivated, Calculate returns zero; after Activate(false) the 600 s call on Monday at
    // 07:00 is charged 20,00 again.
    calculator.Deactivate();
    EXPECT_FALSE(calculator.IsActive());
    xstring number = "01711234", distanceZone, timeZone;
    EXPECT_TRUE(calculator.Calculate(0, number, At(0, "0700"), 600, distanceZone, timeZone).IsZero());
    calculator.Activate(false);
    EXPECT_EQ(calculator.Calculate(0, number, At(0, "0700"), 600, distanceZone, timeZone).ToString(true), "20,00");
}

// A TSQLBase on a file that is not opened makes Activate throw a TMyException with the message
// "Activated" from "Activate", and the calculator stays inactive.
TEST_F(TCallCalculationSettingsTest, ActivationWithoutDatabaseThrows)
{
    TSqlTestFolder folder;
    TSQLBase closed(folder.File("closed.gwy"));
    host.Master = &closed;
    TCallCalculation& calculator = Calculator();
    // Both arguments of Activate are tried, and each must throw.
    for (const bool reuse : {false, true}) {
        try {
            calculator.Activate(reuse);
            ADD_FAILURE() << "activated without a database";
        } catch (const TMyException& error) {
            EXPECT_EQ(error.Message(), "Activated");
            EXPECT_EQ(error.Function(), "Activate");
        }
        EXPECT_FALSE(calculator.IsActive());
    }
    // Once the database is open the same calculator activates.
    ASSERT_TRUE(closed.Open());
    calculator.Activate(false);
    EXPECT_TRUE(calculator.IsActive());
}
