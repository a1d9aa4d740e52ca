/*
 * Declares the guest-row defaults and the fixture that the in-house lookup and flag tests derive
 * from. Rows are written through bound parameters and read back as text with Guest(). A default
 * TGuestRow is an in-house guest of client 1 in room 101 with sequence 1, so each test names only
 * the fields it varies.
 */
#pragma once
// A fresh interface database with helpers to lay out rooms and guests for the in-house store.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gwybase/src/project/sqlite/schema_fixture.h"

// A nonzero CheckOut marks a departed guest in these tests. Master, Caller, the flags text and the
// display name default to zero or empty.
struct TGuestRow {
    uint32_t ResNo = 0;
    int32_t Client = 1;
    std::string RoomName = "101";
    int32_t CheckOut = 0;
    int32_t Master = 0;
    int32_t Sequence = 1;
    int32_t Caller = 0;
    std::string Flags{};
    std::string DisplayName{};
    int64_t WakeUpTime = 0;
};

class TInhouseFixture : public testing::Test {
protected:
    TSchemaDatabase db;
    TSQLInhouseState& store = *db.Inhouse;

    void Exec(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    void AddGuest(const TGuestRow& row)
    {
        // WakeNumber 7 and WakeTries 2 are fixed for every guest, and the wake-up tests expect
        // them. Values are bound, so quotes in names or flags need no escaping.
        ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Guests' (ResNo,Client,RoomName,CheckOut,Master,Sequence,Caller,"
                                       "WakeNumber,WakeUpTime,WakeTries,Flags,DisplayName) VALUES(?,?,?,?,?,?,?,7,?,2,?,?);",
                                       {int64_t{row.ResNo}, int64_t{row.Client}, row.RoomName, int64_t{row.CheckOut},
                                        int64_t{row.Master}, int64_t{row.Sequence}, int64_t{row.Caller},
                                        row.WakeUpTime, row.Flags, row.DisplayName}),
                  0);
    }

    void AddRoom(int32_t client, const std::string& name, int32_t checkIn, int32_t type)
    {
        ASSERT_EQ(db.Connection().Exec("INSERT INTO 'Rooms' (Client,RoomName,CheckIn,RoomType) VALUES(?,?,?,?);",
                                       {int64_t{client}, name, int64_t{checkIn}, int64_t{type}}),
                  0);
    }

    // A column of a guest row as text; "" when there is no row.
    std::string Guest(uint32_t resNo, const std::string& column, int32_t client = 1)
    {
        // The column text is pasted into the SQL, so it may be any expression over the row.
        return db.Value("SELECT " + column + " FROM 'Guests' WHERE ResNo=" + std::to_string(resNo) +
                        " AND Client=" + std::to_string(client) + ";");
    }
};
