#pragma once
// A data folder made by a first stopped run, readied for a run whose consoles are used: the
// administrator's account, a station id so that the interface starts without a PMS, and the
// web server and the telnet console on free ports.
#include <fstream>
#include <string>

#include "gwybase/src/project/gui/gui_test_support.h"
#include "rezezez/src/project/main/database_file.h"

// statements: more of the data folder's settings, run last.
inline void PrepareConsoleRun(const std::string& data, const std::string& admin, const std::string& password,
                              const std::string& statements = "")
{
    std::ofstream(data + "/accounts.txt")
        << admin << ";" << guitest::StoredHash(admin, password) << ";Administrator;0xFFFF;4\n";
    QueryDatabaseFile(data + "/data.gwy",
                      "UPDATE 'Interface.Config' SET Value='0' WHERE Section='WebAccess' AND Key='Port';"
                      "UPDATE 'Interface.Config' SET Value='11' WHERE Section='System' AND Key='StationNumber';"
                      "DELETE FROM 'Interface.Config' WHERE Section='Debug' AND Key='Port';"
                      "INSERT INTO 'Interface.Config'(Section,Key,Value) VALUES('Debug','Port','0');" +
                          statements);
}
