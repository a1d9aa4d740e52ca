/*
 * Gives each test a fresh folder, ignoring removal errors. mkdtemp replaces the XXXXXX with a
 * unique suffix and creates the folder, and File joins a name under it.
 */
#pragma once
// A unique folder under /tmp for database files, removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <string>

class TSqlTestFolder {
public:
    TSqlTestFolder()
    {
        char pattern[] = "/tmp/gwy_sql_XXXXXX";
        const char* made = mkdtemp(pattern);
        // If mkdtemp fails, the path stays empty: removal is skipped and File gives names under
        // "/".
        path_ = made ? made : "";
    }
    ~TSqlTestFolder()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TSqlTestFolder(const TSqlTestFolder&) = delete;
    TSqlTestFolder& operator=(const TSqlTestFolder&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
