/*
 * Tests the POS and device mapping look-ups on a fresh schema database. Each test adds rows with
 * raw SQL through Run, then checks the value returned for a grid of inputs. The new database
 * already holds one default row per mapping table, so an input that matches no row gets the
 * default row's value. Tests that delete that row show that the look-up then returns 0. The last
 * test builds the objects on a master that was never opened and expects 0 from every look-up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLPOSMappingTest : public ::testing::Test {
protected:
    // When Exec returns nonzero the test is marked failed and the statement is printed; the ASSERT
    // returns only from this helper, so the caller carries on.
    void Run(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    // Each test builds its own database, so rows inserted by one test never reach another.
    TSchemaDatabase db;
};

} // namespace

TEST_F(TSQLPOSMappingTest, DefaultRowsMapEveryCode)
{
    // The codes run from small values up to near the uint32_t maximum, and none has a row of its
    // own. Each therefore gets the default row's value: 9999 for product groups, 999 for payments,
    // 99 for cash registers and 9999 for device TAA.
    for (const uint32_t code : {1u, 7u, 250u, 4000000000u}) {
        EXPECT_EQ(db.POS->GetProductGroupMapping(code, 0, 0, 0), 9999u) << code;
        EXPECT_EQ(db.POS->GetProductGroupMapping(code, 3, 4, 5), 9999u) << code;
        EXPECT_EQ(db.POS->GetPaymentMapping(code, 2, 3), 999u) << code;
        EXPECT_EQ(db.POS->GetCashRegister(0, code), 99u) << code;
        EXPECT_EQ(db.POS->GetCashRegister(4, code), 99u) << code;
        EXPECT_EQ(db.Mappings->GetDeviceTAA(code), 9999u) << code;
    }
    EXPECT_EQ(db.POS->GetPaymentMapping(0, 0, 0), 999u);
    EXPECT_EQ(db.Mappings->GetDeviceTAA(0), 9999u);
}

TEST_F(TSQLPOSMappingTest, ProductGroupZeroMapsToNothing)
{
    // Product group 0 yields 0 rather than the default 9999, even with tax, outlet and shift set.
    EXPECT_EQ(db.POS->GetProductGroupMapping(0, 0, 0, 0), 0u);
    EXPECT_EQ(db.POS->GetProductGroupMapping(0, 3, 1, 1), 0u);
}

TEST_F(TSQLPOSMappingTest, PaymentPrefersOutletRangeThenAnyOutletThenSubPaymentZero)
{
    // The cases show that the third and fourth values bound an outlet range. Outlet 5 lies in 1-10
    // and gives 50, while 20 and 0 fall outside and take the 0-0 row of the same payment, 51.
    // Sub-payment 3 of payment 7 has no row and takes sub-payment 0, giving 70. Payment 9 has only
    // a sub 4 row, so 9/5 gets the default 999.
    Run("INSERT INTO 'Mappings.Payment' VALUES(5,0,1,10,50,'range');"
        "INSERT INTO 'Mappings.Payment' VALUES(5,0,0,0,51,'any outlet');"
        "INSERT INTO 'Mappings.Payment' VALUES(7,0,0,0,70,'sub 0');"
        "INSERT INTO 'Mappings.Payment' VALUES(7,2,0,0,72,'sub 2');"
        "INSERT INTO 'Mappings.Payment' VALUES(9,4,0,0,94,'sub 4 only');");
    const struct {
        uint32_t payment, subPayment, outlet, expected;
    } cases[] = {
        {5, 0, 5, 50},  {5, 0, 1, 50},  {5, 0, 10, 50}, {5, 0, 20, 51}, {5, 0, 0, 51},
        {7, 2, 0, 72},  {7, 3, 0, 70},  {7, 0, 0, 70},  {7, 2, 8, 72},  {7, 3, 8, 70},
        {9, 4, 0, 94},  {9, 5, 0, 999}, {8, 0, 0, 999}, {0, 0, 0, 999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.POS->GetPaymentMapping(c.payment, c.subPayment, c.outlet), c.expected)
            << c.payment << "/" << c.subPayment << "@" << c.outlet;
}

TEST_F(TSQLPOSMappingTest, PaymentWithoutDefaultRowMapsToNothing)
{
    // Without the default row a payment that matches no row yields 0, while the exact row 7/2
    // still maps to 72.
    Run("DELETE FROM 'Mappings.Payment';"
        "INSERT INTO 'Mappings.Payment' VALUES(7,2,0,0,72,'sub 2');");
    EXPECT_EQ(db.POS->GetPaymentMapping(7, 2, 0), 72u);
    EXPECT_EQ(db.POS->GetPaymentMapping(7, 3, 0), 0u);
    EXPECT_EQ(db.POS->GetPaymentMapping(6, 0, 0), 0u);
}

TEST_F(TSQLPOSMappingTest, ProductGroupRulesByTaxReference)
{
    Run("INSERT INTO 'Mappings.ProductGroup' VALUES(1,999,3,0,0,0,100,'tax 3 wide');"
        "INSERT INTO 'Mappings.ProductGroup' VALUES(100,199,3,0,0,0,200,'tax 3 narrow');");
    // The 1-999 row comes last in FromProductGroup DESC order and wins.
    EXPECT_EQ(db.POS->GetProductGroupMapping(150, 3, 0, 0), 100u);
    // Rows of another tax reference are never chosen.
    EXPECT_EQ(db.POS->GetProductGroupMapping(150, 4, 0, 0), 9999u);
    EXPECT_EQ(db.POS->GetProductGroupMapping(150, 0, 0, 0), 9999u);

    // Tax 4 has no rows, so the tax 0 rows answer: 150 gives 300 and 50, which lies only in 1-999,
    // gives 301. Group 50 with tax 3 still gets tax 3's 100, so a tax's own rows come first. Group
    // 1000 lies in no range and gets 9999.
    Run("INSERT INTO 'Mappings.ProductGroup' VALUES(100,199,0,0,0,0,300,'no tax');"
        "INSERT INTO 'Mappings.ProductGroup' VALUES(1,999,0,0,0,0,301,'no tax wide');");
    const struct {
        uint32_t group, tax, expected;
    } cases[] = {{150, 3, 100}, {150, 4, 300}, {150, 0, 300}, {50, 0, 301}, {50, 3, 100}, {1000, 0, 9999}};
    for (const auto& c : cases)
        EXPECT_EQ(db.POS->GetProductGroupMapping(c.group, c.tax, 0, 0), c.expected) << c.group << " tax " << c.tax;
}

TEST_F(TSQLPOSMappingTest, ProductGroupOutletAndShiftOnlyFilter)
{
    // Row 400 needs outlet 1-5 and shift 2, so outlet 3 with shift 1 or 0 falls to the default.
    // Row 500 has shift 0 and matches outlets 6-9 in any shift. Outlets 0 and 10 lie in neither
    // range. Group 10 lies in 1-999 for both rows.
    Run("INSERT INTO 'Mappings.ProductGroup' VALUES(1,999,0,1,5,2,400,'outlets 1-5 shift 2');"
        "INSERT INTO 'Mappings.ProductGroup' VALUES(1,999,0,6,9,0,500,'outlets 6-9 any shift');");
    const struct {
        uint32_t outlet, shift, expected;
    } cases[] = {{3, 2, 400}, {1, 2, 400}, {5, 2, 400}, {3, 1, 9999}, {3, 0, 9999}, {7, 2, 500},
                 {7, 0, 500}, {0, 2, 9999}, {10, 2, 9999}};
    for (const auto& c : cases)
        EXPECT_EQ(db.POS->GetProductGroupMapping(10, 0, c.outlet, c.shift), c.expected)
            << "outlet " << c.outlet << " shift " << c.shift;
}

TEST_F(TSQLPOSMappingTest, CashRegisterByClientAndRange)
{
    Run("INSERT INTO 'Mappings.CashRegister' VALUES(0,10,20,5,'any client');");
    // Without a client a range row besides the default row is ambiguous.
    EXPECT_EQ(db.POS->GetCashRegister(0, 15), 0u);
    // Register 30 is outside 10-20, so the default row answers with 99.
    EXPECT_EQ(db.POS->GetCashRegister(0, 30), 99u);
    // Client 3 has no row of its own yet, so the any-client range row gives 5.
    EXPECT_EQ(db.POS->GetCashRegister(3, 15), 5u);

    // Client 3 with register 30 gets 99, not 5: its own row covers only 10-20. Client 4's 0-0 row
    // maps every register to 8. Client 5 has no row and takes the any-client 5.
    Run("INSERT INTO 'Mappings.CashRegister' VALUES(3,10,20,7,'client 3');"
        "INSERT INTO 'Mappings.CashRegister' VALUES(4,0,0,8,'client 4 any register');");
    // A client's own row comes before a row of any client, whatever its range.
    const struct {
        // Signed so that the client -1 case can be written.
        int32_t client;
        uint32_t original, expected;
    } cases[] = {{3, 15, 7}, {3, 30, 99}, {4, 15, 8}, {4, 30, 8}, {5, 15, 5}, {-1, 30, 99}, {0, 30, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(db.POS->GetCashRegister(c.client, c.original), c.expected) << c.client << "/" << c.original;
}

TEST_F(TSQLPOSMappingTest, DeviceTAAPrefersTheDevicesOwnRow)
{
    Run("INSERT INTO 'Mappings.Device' VALUES(5,55,'device 5');");
    EXPECT_EQ(db.Mappings->GetDeviceTAA(5), 55u);
    EXPECT_EQ(db.Mappings->GetDeviceTAA(6), 9999u);
    // Once the default device row 0 is gone, device 6 yields 0 and device 5 keeps its own 55.
    Run("DELETE FROM 'Mappings.Device' WHERE Device=0;");
    EXPECT_EQ(db.Mappings->GetDeviceTAA(6), 0u);
    EXPECT_EQ(db.Mappings->GetDeviceTAA(5), 55u);
}

// The master is never opened, so every look-up yields 0 instead of the default rows' values.
TEST(TSQLPOSMappingNoConnectionTest, EveryLookUpMapsToNothing)
{
    TSqlTestFolder folder;
    TSQLBase master(folder.File("none.gwy"));
    TSQLPOS pos(&master);
    TSQLMappings mappings(&master);
    EXPECT_EQ(pos.GetPaymentMapping(1, 0, 0), 0u);
    EXPECT_EQ(pos.GetProductGroupMapping(1, 0, 0, 0), 0u);
    EXPECT_EQ(pos.GetCashRegister(1, 1), 0u);
    EXPECT_EQ(mappings.GetDeviceTAA(1), 0u);
}
