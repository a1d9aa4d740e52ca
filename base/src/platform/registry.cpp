/*
 * Keeps each key as a text file under a root folder: the backslash path maps to folders, and the
 * values live in "<path>.key" beside the folder of the key's subkeys. Open and Create read the
 * whole file into values_. Each change rewrites the whole file through a temporary file, fsync and
 * rename. DeleteTree removes both the file and the subkey folder. The root is set or computed
 * lazily under its own mutex.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex rootMutex;
std::string registryRoot;

std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable /proc/self/exe the root falls back to the working folder.
    return error ? std::string("./") : program.parent_path().string() + "/";
}

// Values are kept one a line as name, TAB, value; backslash, TAB and line ends escaped.
std::string Escape(const std::string& text)
{
    std::string out;
    // Example: a value "a<TAB>b<LF>" is written as a\tb\n, so each record stays on one line and
    // its first raw TAB always separates name from value.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept literally; an unknown escape such as \x yields just
        // x.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

bool SyncFolder(const std::string& folder)
{
    // Opens the folder itself so fsync can flush its entries, making a rename inside it durable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string GetRegistryRoot()
{
    std::lock_guard<std::mutex> lock(rootMutex);
    // An empty root, also after SetRegistryRoot(""), makes this compute the default again.
    if (registryRoot.empty())
        registryRoot = ProgramFolder() + "state/";
    return registryRoot;
}

void SetRegistryRoot(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(rootMutex);
    registryRoot = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

TRegistryKey::TRegistryKey(std::string path) : path_(std::move(path)) {}

std::string TRegistryKey::SubkeyFolder() const
{
    if (path_.empty())
        return "";
    std::string relative;
    std::stringstream parts(path_);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        // A leading or doubled backslash gives an empty part; that, "." or "..", or a part holding
        // '/', makes the key unusable. Example: "SOFTWARE\vendor\app" yields root +
        // "SOFTWARE/vendor/app", with the file at ".../app.key".
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            return "";
        relative += (relative.empty() ? "" : "/") + part;
    }
    return relative.empty() ? "" : GetRegistryRoot() + relative;
}

std::string TRegistryKey::File() const
{
    const std::string folder = SubkeyFolder();
    return folder.empty() ? "" : folder + ".key";
}

bool TRegistryKey::Open()
{
    // Reloads on every call, so a second Open sees values written through another key object.
    open_ = !File().empty() && Load();
    return open_;
}

bool TRegistryKey::Create()
{
    const std::string file = File();
    if (file.empty())
        return open_ = false;
    if (Open())
        return true;
    std::error_code error;
    // Makes the parent folders so Save can create the file; the error is ignored, since a failing
    // Save then reports it.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    values_.clear();
    open_ = Save();
    return open_;
}

bool TRegistryKey::Load()
{
    std::ifstream in(File(), std::ios::binary);
    if (!in)
        return false;
    values_.clear();
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // Lines without a TAB are skipped, and a repeated name keeps its last value.
        if (tab != std::string::npos)
            values_[Unescape(line.substr(0, tab))] = Unescape(line.substr(tab + 1));
    }
    return true;
}

bool TRegistryKey::Save() const
{
    const std::string file = File();
    const std::string temp = file + ".tmp";
    std::string content;
    for (const auto& [name, value] : values_)
        content += Escape(name) + "\t" + Escape(value) + "\n";

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        // An error or a zero-byte write stops the loop; the size check below then fails the save.
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool ok = written == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    // On failure the temporary file is removed and the old key file is left as it was.
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushes the folder entry so the rename itself survives a crash; its result does not change
    // the outcome.
    SyncFolder(std::filesystem::path(file).parent_path().string());
    return true;
}

bool TRegistryKey::SetValue(const std::string& name, const std::string& value)
{
    if (!open_)
        return false;
    // Keeps a copy so a failed Save restores values_ to what the file still holds.
    const auto previous = values_;
    values_[name] = value;
    if (Save())
        return true;
    values_ = previous;
    return false;
}

bool TRegistryKey::QueryValue(const std::string& name, std::string& value) const
{
    if (!open_)
        return false;
    const auto found = values_.find(name);
    if (found == values_.end())
        return false;
    value = found->second;
    return true;
}

bool TRegistryKey::DeleteValue(const std::string& name)
{
    if (!open_ || values_.erase(name) == 0)
        return false;
    return Save();
}

bool TRegistryKey::DeleteTree()
{
    const std::string file = File();
    if (file.empty())
        return false;
    std::error_code error;
    std::filesystem::remove_all(SubkeyFolder(), error);
    std::filesystem::remove(file, error);
    open_ = false;
    values_.clear();
    // Removal errors are ignored: success means neither the file nor the folder still exists. The
    // key is closed either way.
    return !std::filesystem::exists(file) && !std::filesystem::exists(SubkeyFolder());
}

} // namespace platform
