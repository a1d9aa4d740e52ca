/*
 * Exercises the client and connector functions of TSQLGeneric on a TSchemaDatabase, whose
 * 'Interface.Clients' table already holds an enabled client 1 before any test adds rows. Clients
 * are walked in number order, enabled and disabled, and registered from a hotel name. Connectors
 * get one row per TConnectionHandle link in 'Interface.Connector' and are removed by link, by UUID
 * or all at once. A final test uses a base that was never opened and expects neutral results from
 * every call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gwybase/src/project/sqlite/schema_fixture.h"

namespace {

class TSQLGenericClientTest : public ::testing::Test {
protected:
    void Run(const std::string& sql) { ASSERT_EQ(db.Connection().Exec(sql), 0) << sql; }

    // Feeds each number found back in as the start of the next call, beginning at 0. The cap of
    // ten stops a walk that never ends, and a finished walk must leave client at 0.
    std::vector<int32_t> WalkClients(bool includeDisabled)
    {
        std::vector<int32_t> walked;
        int32_t client = 0;
        while (db.Generic->GetNextClient(client, includeDisabled) && walked.size() < 10)
            walked.push_back(client);
        EXPECT_EQ(client, 0);
        return walked;
    }

    std::string Hotel(int32_t client) const
    {
        return db.Value("SELECT Hotel FROM 'Interface.Clients' WHERE Client=" + std::to_string(client) + ";");
    }
    std::string Disabled(int32_t client) const
    {
        return db.Value("SELECT Disabled FROM 'Interface.Clients' WHERE Client=" + std::to_string(client) + ";");
    }

    TSchemaDatabase db;
};

} // namespace

TEST_F(TSQLGenericClientTest, WalkClientsInOrder)
{
    // The values are Client, Hotel and Disabled, so client 3 is disabled and client 5 enabled.
    Run("INSERT INTO 'Interface.Clients' VALUES(3,'Three',1);"
        "INSERT INTO 'Interface.Clients' VALUES(5,'Five',0);");
    // Without disabled clients, 3 is skipped and the walk gives 1 then 5.
    EXPECT_EQ(WalkClients(false), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(WalkClients(true), (std::vector<int32_t>{1, 3, 5}));

    int32_t client = 5;
    // Starting after the last client gives false and resets client to 0; a negative start finds
    // the first client, 1.
    EXPECT_FALSE(db.Generic->GetNextClient(client, true));
    EXPECT_EQ(client, 0);
    client = -4;
    EXPECT_TRUE(db.Generic->GetNextClient(client, false));
    EXPECT_EQ(client, 1);
}

TEST_F(TSQLGenericClientTest, EnableAndDisableClients)
{
    Run("INSERT INTO 'Interface.Clients' VALUES(3,'Three',1);");
    const struct {
        int32_t client;
        bool enabled;
    } cases[] = {{1, true}, {3, false}, {0, false}, {9, false}};
    for (const auto& c : cases)
        EXPECT_EQ(db.Generic->IsClientEnabled(c.client), c.enabled) << c.client;

    db.Generic->SetClientDisabled(1, true);
    db.Generic->SetClientDisabled(3, false);
    EXPECT_FALSE(db.Generic->IsClientEnabled(1));
    EXPECT_TRUE(db.Generic->IsClientEnabled(3));

    Run("INSERT INTO 'Interface.Clients' VALUES(0,'Zero',0);");
    // Client 0 is never written: its row keeps Disabled 0 after a request to disable it.
    db.Generic->SetClientDisabled(0, true);
    EXPECT_EQ(Disabled(0), "0");
}

TEST_F(TSQLGenericClientTest, RegisterClientFromItsLogIn)
{
    // A new number gets a row with its name, quote included, and Disabled 0.
    EXPECT_TRUE(db.Generic->RegisterClient(7, "Hotel O'Hara"));
    EXPECT_EQ(Hotel(7), "Hotel O'Hara");
    EXPECT_EQ(Disabled(7), "0");

    // The same name again: nothing to write, a disabled client stays disabled.
    db.Generic->SetClientDisabled(7, true);
    EXPECT_FALSE(db.Generic->RegisterClient(7, "Hotel O'Hara"));
    EXPECT_EQ(Disabled(7), "1");

    // Another name updates the row and enables the client.
    EXPECT_TRUE(db.Generic->RegisterClient(7, "Grand 'Palace'"));
    EXPECT_EQ(Hotel(7), "Grand 'Palace'");
    EXPECT_EQ(Disabled(7), "0");

    // Nothing to do counts as done.
    const int64_t rows = db.Count("Interface.Clients");
    // Client 0 and an empty name both report true, yet neither adds a row.
    EXPECT_TRUE(db.Generic->RegisterClient(0, "Zero"));
    EXPECT_TRUE(db.Generic->RegisterClient(8, ""));
    EXPECT_EQ(db.Count("Interface.Clients"), rows);
}

TEST_F(TSQLGenericClientTest, OneConnectorRowPerLink)
{
    const TConnectionHandle link{17, 1};
    // The first row for link {17,1} is stored. A second add on the same link is refused, and so is
    // an add on a default handle, which leaves one row.
    EXPECT_TRUE(db.Generic->AddConnector(4, link, "127.0.0.1", "U-1", "Front'Desk", "2.1", 65535, true));
    EXPECT_FALSE(db.Generic->AddConnector(5, link, "127.0.0.2", "U-2", "Other", "3.0", 80, false));
    EXPECT_FALSE(db.Generic->AddConnector(6, TConnectionHandle{}, "127.0.0.3", "U-3", "None", "1.0", 80, false));
    EXPECT_EQ(db.Count("Interface.Connector"), 1);

    const SQLite::TSQLResult row =
        db.Connection().Query("SELECT CID,Socket,IP,Machine,Port,SSL,UUID,Version,TimeStamp FROM 'Interface.Connector';");
    ASSERT_EQ(row.RowCount(), 1);
    // Expected in the query's column order; SSL true reads back as 1, and TimeStamp is checked
    // only for its length of 19.
    const std::vector<std::string> expected = {"4", "17", "127.0.0.1", "Front'Desk", "0", "1", "U-1", "2.1"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row.Rows()[0][i], expected[i]) << row.ColumnName(static_cast<int>(i));
    EXPECT_EQ(row.Rows()[0][8].size(), 19u) << row.Rows()[0][8];

    xstring version = "stale";
    EXPECT_TRUE(db.Generic->GetConnectorVersion(4, version));
    EXPECT_EQ(version, "2.1");
    // A CID without a row, or CID 0, returns false and empties the output instead of keeping the
    // stale text.
    EXPECT_FALSE(db.Generic->GetConnectorVersion(5, version));
    EXPECT_EQ(version, "");
    version = "stale";
    EXPECT_FALSE(db.Generic->GetConnectorVersion(0, version));
    EXPECT_EQ(version, "");

    // A later link on the same descriptor number has a row of its own; each goes with its link.
    const TConnectionHandle later{17, 2};
    EXPECT_TRUE(db.Generic->AddConnector(5, later, "127.0.0.2", "U-2", "Other", "3.0", 80, false));
    // Deleting a link that has no row changes nothing. Deleting link then removes only CID 4,
    // which leaves the row of later, also on socket 17. A second delete of link is harmless.
    db.Generic->DeleteConnector(TConnectionHandle{18, 1});
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "4,5");
    db.Generic->DeleteConnector(link);
    EXPECT_EQ(db.Value("SELECT group_concat(CID || ':' || Socket) FROM 'Interface.Connector';"), "5:17");
    db.Generic->DeleteConnector(link);
    db.Generic->DeleteConnector(later);
    EXPECT_EQ(db.Count("Interface.Connector"), 0);
}

TEST_F(TSQLGenericClientTest, DeleteConnectorByUUID)
{
    ASSERT_TRUE(db.Generic->AddConnector(1, {10, 1}, "127.0.0.1", "U-1", "m", "1", 1, false));
    ASSERT_TRUE(db.Generic->AddConnector(2, {11, 1}, "127.0.0.1", "U-1", "m", "1", 1, false));
    ASSERT_TRUE(db.Generic->AddConnector(3, {12, 1}, "127.0.0.1", "U-2", "m", "1", 1, false));
    ASSERT_TRUE(db.Generic->AddConnector(4, {13, 1}, "127.0.0.1", "x' OR '1'='1", "m", "1", 1, false));

    // With a CID, only that CID's row of the UUID goes: CID 2 is deleted while CID 1, also U-1,
    // stays. With 0, every row of the UUID goes, as the next two calls show.
    db.Generic->DeleteConnectorByUUID("U-1", 2);
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "1,3,4");
    // The UUID full of quotes matches only its own row, CID 4.
    db.Generic->DeleteConnectorByUUID("x' OR '1'='1", 0);
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "1,3");
    ASSERT_TRUE(db.Generic->AddConnector(5, {14, 1}, "127.0.0.1", "U-1", "m", "1", 1, false));
    db.Generic->DeleteConnectorByUUID("U-1", 0);
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "3");

    // The end of a link whose row went with its UUID takes no later row, which may have
    // the same row id.
    db.Generic->DeleteConnectorByUUID("U-2", 0);
    // CID 6 is added after the rows on sockets 10 to 14 went by UUID, so the later deletes of
    // those links must find nothing of theirs and leave CID 6 alone.
    ASSERT_TRUE(db.Generic->AddConnector(6, {15, 1}, "127.0.0.1", "U-3", "m", "1", 1, false));
    for (const int socket : {10, 11, 12, 13, 14})
        db.Generic->DeleteConnector({socket, 1});
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "6");
    // Its link can have a row again.
    EXPECT_TRUE(db.Generic->AddConnector(3, {12, 1}, "127.0.0.1", "U-2", "m", "1", 1, false));
}

TEST_F(TSQLGenericClientTest, ClearedConnectorsLeaveNoRowAndNoLinkBehind)
{
    const TConnectionHandle link{20, 3};
    ASSERT_TRUE(db.Generic->AddConnector(1, link, "127.0.0.1", "U", "m", "1", 1, false));
    // Clearing removes the rows and the links they held. link can be added again, and deleting it
    // then removes only CID 1, not CID 2 of another link.
    db.Generic->ClearConnectors();
    EXPECT_EQ(db.Count("Interface.Connector"), 0);
    ASSERT_TRUE(db.Generic->AddConnector(2, {21, 1}, "127.0.0.1", "U", "m", "1", 1, false));
    EXPECT_TRUE(db.Generic->AddConnector(1, link, "127.0.0.1", "U", "m", "1", 1, false));
    db.Generic->DeleteConnector(link);
    EXPECT_EQ(db.Value("SELECT group_concat(CID) FROM 'Interface.Connector';"), "2");
}

TEST_F(TSQLGenericClientTest, ConcurrentConnectsOfOneLinkStoreOneRow)
{
    constexpr int kThreads = 8;
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    // Eight threads add different CIDs on the same link {42,1} at once; exactly one may succeed,
    // and the table must end with one row.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            if (db.Generic->AddConnector(static_cast<uint32_t>(i + 1), {42, 1}, "127.0.0.1", "U", "m", "1", 1, false))
                ++added;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(db.Count("Interface.Connector"), 1);
}

TEST(TSQLGenericClientNoConnectionTest, NeutralResults)
{
    TSqlTestFolder folder;
    // The base is created but never opened, so TSQLGeneric has no connection.
    TSQLBase master(folder.File("none.gwy"));
    TSQLGeneric generic(&master);
    EXPECT_FALSE(generic.IsClientEnabled(1));
    generic.SetClientDisabled(1, true);
    int32_t client = 3;
    EXPECT_FALSE(generic.GetNextClient(client, true));
    EXPECT_EQ(client, 0);
    // Without a connection, RegisterClient still reports done, AddConnector fails and the deletes
    // just have to return. The version output keeps its old text here, unlike the empty text given
    // with a connection.
    EXPECT_TRUE(generic.RegisterClient(1, "Hotel"));
    EXPECT_FALSE(generic.AddConnector(1, {1, 1}, "127.0.0.1", "U", "m", "1", 1, false));
    generic.DeleteConnector({1, 1});
    generic.ClearConnectors();
    generic.DeleteConnectorByUUID("U", 0);
    xstring version = "kept";
    EXPECT_FALSE(generic.GetConnectorVersion(1, version));
    EXPECT_EQ(version, "kept");
}
