/*
 * Keeps the web interface's file requests inside the working folders of the data folder. Confine
 * makes a requested path absolute against the data folder, resolves its links with
 * weakly_canonical as far as the path exists, and accepts it only when its components begin with
 * those of one resolved working folder. ListTree and its recursive helper turn a folder into JSON
 * nodes and skip links, found with lstat. PlainName and Extension reduce the names that come with
 * requests.
 */
#include "project/gui/gui/gui_file_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/regex.h"

namespace fs = std::filesystem;

namespace gui_files {

namespace {

// These folders, each directly below the data folder, are the only roots that Confine accepts and
// AllowedFolders offers.
constexpr const char* WorkingFolders[] = {"logs", "cache", "postings", "download", "update"};

// The path with links resolved as far as it exists; the missing rest is appended as given,
// normalised lexically (a ".." there cannot pass a link).
fs::path Resolved(const fs::path& path)
{
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    // On an error the path is empty, which Confine treats as a refusal.
    return error ? fs::path() : canonical.lexically_normal();
}

bool IsInside(const fs::path& path, const fs::path& folder)
{
    // The paths are compared component by component, not as text. "/d/logs" contains "/d/logs/a"
    // and itself, but not "/d/logsx".
    const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    (void)unused;
    return end == folder.end();
}

} // namespace

std::vector<std::string> AllowedFolders(const std::string& dataPath)
{
    std::vector<std::string> folders;
    // The data path is joined as text, so it must end with "/": "/d/" gives "/d/logs/".
    for (const char* name : WorkingFolders)
        folders.push_back(dataPath + name + "/");
    return folders;
}

bool Confine(const std::string& dataPath, const std::string& requested, std::string& resolved)
{
    resolved.clear();
    if (requested.empty() || dataPath.empty())
        return false;
    fs::path path(requested);
    // A relative path is taken against the data folder, so "logs/x.txt" becomes
    // "<data>/logs/x.txt".
    if (path.is_relative())
        path = fs::path(dataPath) / path;
    const fs::path target = Resolved(path);
    if (target.empty())
        return false;
    // Each working folder is resolved too, so a working folder that is a link is compared by its
    // target. A folder that fails to resolve is skipped.
    for (const char* name : WorkingFolders) {
        const fs::path folder = Resolved(fs::path(dataPath) / name);
        if (!folder.empty() && IsInside(target, folder)) {
            // The resolved form is handed back rather than the request's text, and the callers in
            // this document open that form.
            resolved = target.string();
            return true;
        }
    }
    return false;
}

std::string PlainName(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    std::string plain = slash == std::string::npos ? name : name.substr(slash + 1);
    // A name that ends in a separator gives "". So do "..", "." and hidden names such as the
    // ".upload-" temporaries.
    if (plain.empty() || plain[0] == '.')
        return std::string();
    return plain;
}

std::string Extension(const std::string& name)
{
    // "Data.TAR.GZ" gives ".gz" and "a." gives ".". A dot in a folder part would count too, so
    // callers pass the bare name.
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& ch : extension)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return extension;
}

namespace {

// Depth counts down by one per level, and 0 stays 0, so it has no limit. At 2 the first level of
// folders is listed with their files but without their sub-folders. At 1 no folder is listed.
void ListChildren(const fs::path& folder, int depth, bool withFiles, const platform::TRegex* mask,
                  Json::Value& children)
{
    std::error_code error;
    // Errors end the walk quietly: a folder that cannot be read, or fails midway, just gives fewer
    // children.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        struct stat status{};
        // lstat is used, not stat, so links to folders or files are skipped rather than followed.
        // An entry that vanished after being listed is skipped too.
        if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            continue;
        if (S_ISDIR(status.st_mode)) {
            // Only folders are hidden by a leading dot; hidden files are listed unless the mask
            // drops them.
            if (name[0] == '.' || depth == 1)
                continue;
            Json::Value node(Json::objectValue);
            node["id"] = path.string();
            node["name"] = name;
            Json::Value sub(Json::arrayValue);
            ListChildren(path, depth == 0 ? 0 : depth - 1, withFiles, mask, sub);
            if (!sub.empty())
                node["children"] = sub;
            children.append(node);
        } else if (withFiles && S_ISREG(status.st_mode) && (!mask || mask->Search(name))) {
            Json::Value node(Json::objectValue);
            node["id"] = path.string();
            node["name"] = name;
            // The size and the time go out as decimal text, not as numbers.
            node["st_size"] = std::to_string(status.st_size);
            node["st_mtime"] = std::to_string(status.st_mtime);
            node["dl"] = true;
            children.append(node);
        }
    }
}

} // namespace

bool ListTree(const std::string& folder, int depth, bool withFiles, const platform::TRegex* mask, Json::Value& root)
{
    std::error_code error;
    // The path is only normalised here, not resolved, so the folder should come from Confine.
    const fs::path path = fs::path(folder).lexically_normal();
    // The probe only tests that the folder opens; on failure root is left untouched.
    fs::directory_iterator probe(path, error);
    if (error)
        return false;
    root = Json::Value(Json::objectValue);
    root["id"] = path.string();
    // "/d/logs/" has an empty filename, so the parent's last part, "logs", is used as the name.
    root["name"] = (path.has_filename() ? path.filename() : path.parent_path().filename()).string();
    Json::Value children(Json::arrayValue);
    ListChildren(path, depth, withFiles, mask, children);
    // The root always has "children", even when empty, unlike its sub-folders.
    root["children"] = children;
    return true;
}

} // namespace gui_files
