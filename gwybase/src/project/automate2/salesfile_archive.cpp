/*
 * Chooses free names in the archive folder and moves sales files there. FreeName probes the
 * numbers from 1 upward and checks every ending for each number, so a ".txt" and its ".txt.gz"
 * never share a number with another file. Archive moves the file and then compresses it; MoveAside
 * only moves it.
 */
#include "project/automate2/salesfile_archive.h"

#include <climits>
#include <filesystem>

#include "generic/filesystem/filesystem.h"

namespace SalesFileArchive {

namespace {

bool Exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link still makes its name taken.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace

std::string FreeName(const std::string& folder, const xtime& time, std::initializer_list<const char*> endings,
                     const char* ending)
{
    const std::string stem = folder + "postings." + time.Format("%Y%m%d_%H%M%S_");
    for (int64_t n = 1; n <= INT32_MAX; ++n) {
        const std::string base = stem + std::to_string(n);
        bool taken = false;
        // For MoveAside with ".unreadable", n = 1 is taken if base1.txt, base1.txt.gz or
        // base1.unreadable exists, and then n = 2 is tried.
        for (const char* other : endings)
            taken = taken || Exists(base + other);
        if (!taken)
            return base + ending;
    }
    return std::string();
}

std::string Archive(const std::string& file, const std::string& folder, const xtime& time)
{
    XFileSystem files;
    // Its result is not checked; only the move's result decides whether a path is returned.
    files.CreateDirectory(folder);
    const std::string text = FreeName(folder, time, {".txt", ".txt.gz"}, ".txt");
    if (text.empty() || !files.MoveFile(file, text, false))
        return std::string();
    files.GzipFile(text, true);
    // The ".gz" name was already reserved, because FreeName checked ".txt.gz" for this number.
    return text + ".gz";
}

std::string MoveAside(const std::string& file, const std::string& folder, const xtime& time, const char* ending)
{
    XFileSystem files;
    files.CreateDirectory(folder);
    const std::string target = FreeName(folder, time, {".txt", ".txt.gz", ending}, ending);
    if (target.empty() || !files.MoveFile(file, target, false))
        return std::string();
    return target;
}

} // namespace SalesFileArchive

