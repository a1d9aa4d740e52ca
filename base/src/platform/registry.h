#pragma once
// Linux stand-in for registry keys: one small file per key path below a state folder,
// holding the key's named text values. Every write replaces the file atomically (temp
// file, fsync, rename), so a crash leaves the old or the new values, never a mix.
#include <map>
#include <string>

namespace platform {

// The folder that holds the keys; default "state/" beside the program. Set once at
// start-up (or by a test) before keys are used.
std::string GetRegistryRoot();
void SetRegistryRoot(const std::string& folder);

class TRegistryKey {
public:
    // A key path with "\" between its parts, as "SOFTWARE\vendor\app"; not opened yet.
    // Empty parts, "." and ".." make the key unusable (it never opens).
    explicit TRegistryKey(std::string path);

    // Opens an existing key; false when it does not exist.
    bool Open();
    // Opens the key, making it (with its parents' folders) when it does not exist.
    bool Create();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    // False when the key is not open or the file cannot be replaced.
    bool SetValue(const std::string& name, const std::string& value);
    // False when the key is not open or holds no such value.
    bool QueryValue(const std::string& name, std::string& value) const;
    bool DeleteValue(const std::string& name);
    // Removes the key with all its subkeys; true when nothing of it is left.
    bool DeleteTree();

private:
    // The key's file and the folder of its subkeys; empty for an unusable path.
    std::string File() const;
    std::string SubkeyFolder() const;
    bool Load();
    bool Save() const;

    std::string path_;
    bool open_ = false;
    std::map<std::string, std::string> values_;
};

} // namespace platform
