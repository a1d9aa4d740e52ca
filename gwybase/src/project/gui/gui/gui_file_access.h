#pragma once
// Which files the web interface may touch: only what lies inside the working folders of the
// data folder, with links resolved, so no name or link leads out of them.
#include <string>
#include <vector>

#include <json/value.h>

namespace platform {
class TRegex;
}

namespace gui_files {

// The working folders below the data folder that file requests may reach.
std::vector<std::string> AllowedFolders(const std::string& dataPath);
// The requested path (absolute, or relative to the data folder) with every link resolved;
// false when it lies outside the allowed folders. The file itself need not exist.
bool Confine(const std::string& dataPath, const std::string& requested, std::string& resolved);
// A plain file name: the part after the last "/" or "\"; "" when that is empty, ".." or
// starts with a dot.
std::string PlainName(const std::string& name);
// The text from the name's last "." on, lower-cased; "" without a ".".
std::string Extension(const std::string& name);

// The folder tree as nodes: a folder {"id", "name", "children"} (no "children" when its
// listing is empty), a file {"id", "name", "st_size", "st_mtime", "dl": true}. Links and
// hidden folders are not followed; depth 0 has no limit, depth 1 lists no sub-folders.
// False when the folder cannot be opened.
bool ListTree(const std::string& folder, int depth, bool withFiles, const platform::TRegex* mask,
              Json::Value& root);

} // namespace gui_files
