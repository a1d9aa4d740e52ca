#pragma once
// The "--f" option of a command line: the data folder it names and where its value stands.
#include <optional>
#include <string>

struct TDataFolderOption {
    // The value's place in the command line, its quotes included.
    size_t Begin = 0;
    size_t End = 0;
    // Without its quotes ("'" or "\"").
    std::string Folder;
};

// The "--f" token itself (not "--f" within another option such as "--fs") and its value;
// nothing without the token.
std::optional<TDataFolderOption> FindDataFolderOption(const std::string& text);

// The command line with a relative data folder made absolute against the current folder:
// for a service, which the service manager starts in another folder. Unchanged when the
// folder is absolute, missing, or holds a quote that a quoted value could not keep.
std::string WithAbsoluteDataFolder(const std::string& text);
