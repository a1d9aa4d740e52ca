// The guest list for the tills, byte for byte against hand-written files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gwybase/src/project/sqlite/inhouse_fixture.h"
#include "project/automate/inhouse_list.h"

namespace {

// Reads a file from the golden folder next to this source file; binary mode keeps line endings
// byte for byte, and a missing file fails the test and yields an empty string.
std::string Golden(const std::string& name)
{
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "golden" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TInhouseListTest : public TInhouseFixture {
protected:
    void SetUp() override
    {
        // Created only where the fixture has not made them yet, so that LayOut can fill them.
        Exec("CREATE TABLE IF NOT EXISTS 'Mappings.Room' (DeviceRoom TEXT, HalvikRoom TEXT);");
        Exec("CREATE TABLE IF NOT EXISTS 'Rooms.Treatments' (HalvikRoom TEXT, IsRoom INTEGER);");
    }

    std::string Build(const std::vector<int32_t>& clients, bool withMappings = true)
    {
        // Prefilled so each comparison proves that Build replaces the whole output.
        xstring out = "stale";
        // Without a mappings store the list keeps each room's own name, as the test without
        // mappings checks.
        inhouse_list::Build(out, clients, store, withMappings ? db.Mappings.get() : nullptr);
        return out;
    }

    // Both clients, every rule of the selection.
    void LayOut()
    {
        AddRoom(1, "101", 1, 1);
        AddRoom(1, "102", 1, 1);
        AddRoom(1, "103", 1, 1);
        AddRoom(1, "104", 0, 1);
        AddRoom(1, "105", 1, 1);
        AddRoom(2, "201", 1, 1);
        Exec("INSERT INTO 'Mappings.Room' VALUES('A-101','101');");
        // Rooms 103 and 105 get treatment rows with opposite values, matching the guest names 'Not
        // A Room' and 'Listed'.
        Exec("INSERT INTO 'Rooms.Treatments' VALUES('103',0);");
        Exec("INSERT INTO 'Rooms.Treatments' VALUES('105',1);");
        // Stored out of order: the list follows the reservation numbers.
        AddGuest({.ResNo = 4711, .RoomName = "101", .DisplayName = "O'Brien; Co"});
        AddGuest({.ResNo = 20, .RoomName = "101", .DisplayName = "Anna Olsen"});
        AddGuest({.ResNo = 30, .RoomName = "102", .DisplayName = "M\xc3\xbcller \xe2\x82\xac"});
        AddGuest({.ResNo = 40, .RoomName = "103", .DisplayName = "Not A Room"});
        AddGuest({.ResNo = 41, .RoomName = "104", .DisplayName = "Room Not Checked In"});
        AddGuest({.ResNo = 50, .RoomName = "105", .DisplayName = "Listed"});
        // A BA flag of " 1" hides this guest from the list, while the next guest is left out by
        // its check-out.
        AddGuest({.ResNo = 51, .RoomName = "105", .Flags = "<Flags><BA> 1</BA></Flags>", .DisplayName = "Hidden"});
        AddGuest({.ResNo = 52, .RoomName = "105", .CheckOut = 1, .Flags = "<Flags><BA>0</BA></Flags>",
                  .DisplayName = "Checked Out"});
        AddGuest({.ResNo = 31, .Client = 2, .RoomName = "201", .DisplayName = "Second Client"});
    }
};

TEST_F(TInhouseListTest, NoClientGivesTheHeaderOnly)
{
    LayOut();
    EXPECT_EQ(Build({}), Golden("header_only.imp"));
    // Client 0 ends the list at once, so client 1 after it is never read.
    EXPECT_EQ(Build({0, 1}), Golden("header_only.imp")) << "a 0 entry ends the list";
}

TEST_F(TInhouseListTest, RowsFollowClientsRoomsAndReservationNumbers)
{
    LayOut();
    // The clients come in the order given, client 2 before client 1, whatever order their guests
    // were stored in.
    EXPECT_EQ(Build({2, 1, 0}), Golden("two_clients.imp"));
}

TEST_F(TInhouseListTest, CacheGivesTheSameFile)
{
    LayOut();
    // The cache must not change a single byte of the file.
    store.EnableCache(true);
    EXPECT_EQ(Build({2, 1, 0}), Golden("two_clients.imp"));
}

TEST_F(TInhouseListTest, WithoutMappingsEveryRoomShowsItsOwnName)
{
    LayOut();
    const std::string list = Build({1, 0}, false);
    // The row of reservation 20 shows its number padded to ten digits and room 101 in both room
    // fields, and the mapped name never shows up.
    EXPECT_NE(list.find("'0000000020',101,'101';"), std::string::npos) << list;
    EXPECT_EQ(list.find("A-101"), std::string::npos);
}

TEST_F(TInhouseListTest, FieldTextDropsDelimitersAndLeavesLatin1)
{
    struct TCase {
        const char* in;
        const char* out;
    } const cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"it's;done", "itsdone"},
        {"\xc3\xa9t\xc3\xa9", "\xe9t\xe9"},
        {"\xe2\x82\xac 5", "? 5"},
        {"\xf0\x9f\x98\x80", "?"},
        {"\xe9", "\xe9"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(inhouse_list::FieldText(c.in), c.out) << c.in;
}

} // namespace
