#pragma once
// Helpers of the data API tests: a logged-in GUI over tables of the interface schema, and
// the database as the sqlite3 shell sees it.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gui_test_support.h"
#include "project/sqlite/sql/sql_generic.h"
#include "project/sqlite/sql/sql_tables.h"

namespace guitest {

// Output of a shell command.
inline std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

// Hands each write notification on to the GUI, which sends it to the peers, and keeps what
// was sent.
class TToldRecorder : public TGUIPeerNotifier {
public:
    explicit TToldRecorder(TGUI& gui) : Gui(gui) {}
    void NotifyPeers(Json::Value& event, uint64_t sessionId) override
    {
        Gui.NotifyPeers(event, sessionId);
        Events.push_back(event);
    }

    TGUI& Gui;
    std::vector<Json::Value> Events;
};

class TDataFixture : public TGUIFixture {
public:
    explicit TDataFixture(std::initializer_list<const char*> tables)
    {
        for (const char* name : tables)
            for (const TTableLayout& layout : TableLayouts)
                if (std::string(layout.table) == name) {
                    EXPECT_TRUE(Master.GetConnection()->CreateTable(name, layout.columns, false)) << name;
                }
        Generic = std::make_unique<TSQLGeneric>(&Master);
        Instance.Generic = Generic.get();
        Admin = Login("admin", AdminPassword, "tab-admin");
        EXPECT_FALSE(Admin.empty());
        Told = std::make_unique<TToldRecorder>(*Gui);
        Gui->SetPeerNotifier(Told.get());
    }
    ~TDataFixture() { Gui->SetPeerNotifier(Gui.get()); }

    // A data API call of the admin (or of the given session).
    Json::Value Call(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& session = "") const
    {
        return Request(method, "/gwy/api/v1/db/" + path, {"x-gwy-session: " + (session.empty() ? Admin : session)},
                       body)
            .Json();
    }
    TAnswer Export(const std::string& target) const
    {
        return Request("GET", "/gwy/api/v1/export/" + target, {"x-gwy-session: " + Admin});
    }
    // The database file as the sqlite3 shell dumps or queries it.
    std::string Dump() const { return Shell("sqlite3 '" + Folder.File("data.gwy") + "' .dump"); }
    std::string Sql(const std::string& statement) const
    {
        return Shell("sqlite3 '" + Folder.File("data.gwy") + "' \"" + statement + "\"");
    }
    void Exec(const std::string& statement) { EXPECT_EQ(Master.Execute(statement), 0) << statement; }

    std::unique_ptr<TSQLGeneric> Generic;
    std::string Admin;
    std::unique_ptr<TToldRecorder> Told;
};

} // namespace guitest
