#pragma once
// Statements on a program's database file through a connection of the test's own.
#include <sqlite3.h>

#include <string>

// Runs the statements; the first value of the last row that came back, "(none)" when no
// row came and "(null)" for a NULL.
inline std::string QueryDatabaseFile(const std::string& file, const std::string& statements)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string value = "(none)";
    sqlite3_exec(
        db, statements.c_str(),
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] ? values[0] : "(null)";
            return 0;
        },
        &value, nullptr);
    sqlite3_close(db);
    return value;
}
