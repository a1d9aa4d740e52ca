/*
 * File and folder helpers of XFileSystem on POSIX: existence tests, moving and copying under
 * no-replace rules, gzip packing and unpacking through zlib, and the program's own path from
 * /proc/self/exe. They also list mounted drives and walk folders into Json trees or flat TFileInfo
 * lists, and create or remove folders recursively. Listings go through TDirectory, which skips "."
 * and ".." and closes itself at scope end. Failures mostly return false with errno left by the
 * system call; MoveFile and CopyFile set EEXIST or ENOENT themselves.
 */
#include "generic/filesystem/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// A folder listing, closed when it goes out of scope.
class TDirectory {
public:
    // A failed opendir leaves dir_ null; callers check IsOpen before Next, which hands dir_ to
    // readdir unchecked.
    explicit TDirectory(const std::string& path) : dir_(opendir(path.c_str())) {}
    ~TDirectory()
    {
        if (dir_)
            closedir(dir_);
    }
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;

    bool IsOpen() const { return dir_ != nullptr; }
    // The next entry name other than "." and ".."; false at the end.
    bool Next(std::string& name)
    {
        // readdir gives null both at the end and on error; the two are not told apart.
        while (const dirent* entry = readdir(dir_)) {
            name = entry->d_name;
            if (name != "." && name != "..")
                return true;
        }
        return false;
    }

private:
    DIR* dir_;
};

bool IsDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

xstring ToUtf8(const std::string& text)
{
    xstring converted(text);
    converted.Convert(xstring::CONVERT_LATIN1_TO_UTF8);
    return converted;
}

// Copies source into the open gzip stream; false on a read or write error.
bool CompressInto(FILE* source, gzFile target, size_t fileSize)
{
    // The block is the file size held to 1..8192 bytes, so a 100-byte file reads in one 100-byte
    // block and an empty file still gets a 1-byte buffer.
    const size_t blockSize = std::clamp<size_t>(fileSize, 1, 8192);
    std::vector<char> block(blockSize);
    size_t count;
    while ((count = std::fread(block.data(), 1, blockSize, source)) > 0) {
        // gzwrite returns the uncompressed bytes it took, so anything short of count is a failure.
        if (gzwrite(target, block.data(), static_cast<unsigned>(count)) != static_cast<int>(count))
            return false;
    }
    // fread gives 0 at end of file and on error alike; ferror tells them apart.
    return !std::ferror(source);
}

// Copies the decompressed stream into target; false on corrupt data or a write error.
bool DecompressInto(gzFile source, FILE* target)
{
    char block[256];
    int count;
    while ((count = gzread(source, block, sizeof(block))) > 0) {
        if (std::fwrite(block, 1, static_cast<size_t>(count), target) != static_cast<size_t>(count))
            return false;
    }
    // A stream that ends early reports Z_BUF_ERROR but reads as an end.
    int error = Z_OK;
    // The loop ends on 0 at the end or on a negative count on error; success needs both a clean
    // end and no error left on the stream.
    gzerror(source, &error);
    return count == 0 && error == Z_OK;
}

} // namespace

xstring& XFileSystem::NormalizePath(xstring& path) const
{
    // Backslashes become slashes and a non-empty path gets a trailing separator; an empty path
    // stays empty.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() != '/')
        path += FILE_PATH_SEPARATOR;
    return path;
}

bool XFileSystem::DirectoryExists(const std::string& path) const { return IsDirectory(path); }

bool XFileSystem::FileExists(const std::string& path) const
{
    // Folders do not count as files, and a file that exists but cannot be opened for reading
    // counts as missing.
    if (path.empty() || IsDirectory(path))
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

bool XFileSystem::MoveFile(const std::string& from, const std::string& to, bool replace) const
{
    // Only identical strings are caught here; two spellings of one file still go through rename.
    if (from == to)
        return true;
    // With replace false, RENAME_NOREPLACE makes renameat2 fail with EEXIST instead of
    // overwriting.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0)
        return true;
    if (errno == EINVAL && !replace) {
        // File system without RENAME_NOREPLACE.
        struct stat status {};
        // lstat, so a dangling link at the target also counts as existing.
        if (lstat(to.c_str(), &status) == 0) {
            errno = EEXIST;
            return false;
        }
        if (std::rename(from.c_str(), to.c_str()) == 0)
            return true;
    }
    // Only a move across file systems (EXDEV) falls back to copy and delete; other errors return
    // with errno from the failed call.
    if (errno != EXDEV)
        return false;
    // Another file system: copy, then delete the source.
    if (IsDirectory(from) || !CopyFile(from, to, replace))
        return false;
    // If the source cannot be removed the copy is deleted again so the file is not left in two
    // places, and the unlink error is restored afterwards.
    if (unlink(from.c_str()) != 0) {
        const int error = errno;
        unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool XFileSystem::CopyFile(const std::string& from, const std::string& to, bool overwrite) const
{
    // A missing source, or one that is a folder, is reported as ENOENT.
    if (from.empty() || to.empty() || !FileExists(from)) {
        errno = ENOENT;
        return false;
    }
    struct stat status {};
    // An existing target, even a dangling link, blocks the copy without overwrite; with overwrite
    // it is unlinked first so copy_file with copy_options::none can create it.
    if (lstat(to.c_str(), &status) == 0) {
        if (!overwrite) {
            errno = EEXIST;
            return false;
        }
        unlink(to.c_str());
    }
    std::error_code error;
    if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error))
        return true;
    // file_exists means a target this call did not write, so it stays; other failures remove what
    // was partly written.
    if (error != std::errc::file_exists)
        unlink(to.c_str());
    errno = error.value();
    return false;
}

xstring XFileSystem::GetApplicationPath(bool nameOnly) const
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the returned length builds the string; a failure gives an
    // empty path.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return xstring();
    xstring path(buffer, static_cast<size_t>(length));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!nameOnly)
        return path;
    const size_t slash = path.rfind('/');
    // E.g. "/opt/app/server" gives "server"; a path without a slash is returned whole.
    return slash == std::string::npos ? path : xstring(path.substr(slash + 1));
}

xstring XFileSystem::GetApplicationDirectory() const
{
    // Cutting at the last slash and adding the separator turns "/opt/app/server" into "/opt/app/";
    // an empty path gives only the separator.
    xstring path = GetApplicationPath(false);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(slash);
    return path + FILE_PATH_SEPARATOR;
}

void XFileSystem::GzipFile(const std::string& path, bool removeSource) const
{
    const std::string archive = path + ".gz";
    // Nothing happens when the source is missing or a ".gz" of that name already exists, so an
    // earlier archive is never overwritten.
    if (!FileExists(path) || FileExists(archive))
        return;
    gzFile target = gzopen(archive.c_str(), "wb");
    if (!target)
        return;
    bool written = false;
    if (FILE* source = std::fopen(path.c_str(), "rb")) {
        struct stat status {};
        // The size only picks the block size; a failed fstat leaves 0 and thus a 1-byte block.
        fstat(fileno(source), &status);
        written = CompressInto(source, target, static_cast<size_t>(std::max<off_t>(status.st_size, 0)));
        std::fclose(source);
    }
    // The close writes the rest of the stream: a failure there is a failed archive too.
    if (gzclose(target) != Z_OK)
        written = false;
    // A source that did not open, a failed copy or a failed close deletes the archive and keeps
    // the source; the source is removed only after a complete archive.
    if (!written) {
        unlink(archive.c_str());
        return;
    }
    if (removeSource)
        unlink(path.c_str());
}

bool XFileSystem::GunzipFile(const std::string& source, const std::string& target, bool overwrite) const
{
    // An existing target is replaced only with overwrite.
    if (!FileExists(source) || (FileExists(target) && !overwrite))
        return false;
    // The target is opened, and so truncated, before the source is tried.
    FILE* output = std::fopen(target.c_str(), "wb");
    if (!output)
        return false;
    bool ok = true;
    // A source that does not open as a stream leaves an empty target.
    if (gzFile input = gzopen(source.c_str(), "rb")) {
        ok = DecompressInto(input, output);
        gzclose(input);
    }
    if (std::fclose(output) != 0)
        ok = false;
    // On a read, write or close failure the target is deleted so no partial output stays.
    if (!ok)
        unlink(target.c_str());
    return ok;
}

bool XFileSystem::GetDrives(Json::Value& drives) const
{
    // seen keeps each mount point once; "/" always comes first.
    std::set<std::string> seen;
    auto append = [&](const std::string& mountPoint) {
        if (!seen.insert(mountPoint).second)
            return;
        const xstring text = ToUtf8(mountPoint);
        Json::Value drive(Json::objectValue);
        drive["name"] = text;
        drive["id"] = text;
        drives.append(drive);
    };
    append("/");
    if (FILE* mounts = setmntent("/proc/self/mounts", "r")) {
        static const std::set<std::string> images = {"squashfs", "iso9660", "udf"};
        while (const mntent* entry = getmntent(mounts)) {
            struct stat device {};
            // Only mounts whose source is a block device count; image file systems and mount
            // points that are not reachable folders are skipped too.
            if (stat(entry->mnt_fsname, &device) != 0 || !S_ISBLK(device.st_mode))
                continue;
            if (images.count(entry->mnt_type) || !IsDirectory(entry->mnt_dir))
                continue;
            append(entry->mnt_dir);
        }
        endmntent(mounts);
    }
    return true;
}

bool XFileSystem::GetDirectoryTree(const xstring& path, int16_t depth, Json::Value& result, bool includeFiles,
                                   const xstring& filter, int flags) const
{
    // 0 means no limit: -1 only moves further from 0 as WalkDirectory counts it down.
    if (depth == 0)
        depth = -1;
    const size_t slash = path.rfind('/');
    Json::Value root(Json::objectValue);
    root["id"] = std::string(path);
    // The name is the text after the last slash, so a path ending in a slash gets an empty name.
    root["name"] = slash == std::string::npos ? std::string(path) : path.substr(slash + 1);
    root["children"] = Json::Value(Json::arrayValue);
    // When the top folder cannot be listed, result is left as it was passed and the return
    // reflects that earlier value.
    if (WalkDirectory(path, depth, root["children"], includeFiles, filter, flags))
        result = root;
    return !result.isNull();
}

bool XFileSystem::WalkDirectory(xstring path, int16_t& depth, Json::Value& children, bool includeFiles,
                                const xstring& filter, int flags) const
{
    // path is a copy, so normalising it leaves the caller's text alone.
    NormalizePath(path);
    // Each subfolder is walked with depth one lower and depth is restored after, so siblings see
    // the same value; with depth 2 the folder and its subfolders' contents are listed and deeper
    // folders are left out whole.
    if (depth == 0)
        return false;
    TDirectory listing(path);
    if (!listing.IsOpen())
        return false;
    std::string name;
    while (listing.Next(name)) {
        const std::string full = path + name;
        struct stat status {};
        if (stat(full.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            // Only hidden folders are skipped; hidden files are still listed.
            if (IsHiddenName(name))
                continue;
            Json::Value node(Json::objectValue);
            node["id"] = ToUtf8(full);
            node["name"] = ToUtf8(name);
            node["children"] = Json::Value(Json::arrayValue);
            const int16_t saved = depth--;
            // A subfolder that cannot be listed or lies at the depth limit is left out; an empty
            // one is kept without a children member.
            if (WalkDirectory(full + FILE_PATH_SEPARATOR, depth, node["children"], includeFiles, filter, flags)) {
                if (node["children"].empty())
                    node.removeMember("children");
                children.append(node);
            }
            depth = saved;
        } else if (includeFiles) {
            if (!filter.empty() && !xstring(name).RegexMatch(filter, flags))
                continue;
            Json::Value node(Json::objectValue);
            node["id"] = ToUtf8(full);
            node["name"] = ToUtf8(name);
            // Size and modification time are cut to 32 bits and stored as strings.
            node["st_size"] = std::to_string(static_cast<uint32_t>(status.st_size));
            node["st_mtime"] = std::to_string(static_cast<uint32_t>(status.st_mtime));
            node["dl"] = true;
            children.append(node);
        }
    }
    return true;
}

void XFileSystem::RemoveDirectory(xstring& path) const
{
    // Depth first: lstat, so links to folders are unlinked rather than followed; the listing
    // closes at the end of the inner block before rmdir.
    NormalizePath(path);
    {
        TDirectory listing(path);
        if (!listing.IsOpen())
            return;
        std::string name;
        while (listing.Next(name)) {
            xstring full(path + name);
            struct stat status {};
            // An entry that lstat cannot read is also tried with unlink.
            if (lstat(full.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                unlink(full.c_str());
            else
                RemoveDirectory(full);
        }
    }
    // rmdir fails without a report when anything inside could not be removed.
    rmdir(path.c_str());
}

bool XFileSystem::ReadFile(const std::string& path, std::unique_ptr<uint8_t[]>& buffer, uint32_t& size) const
{
    if (path.empty() || !FileExists(path))
        return false;
    // Opening at the end lets tellg give the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    // buffer and size are cleared only once the file opened; empty files and files above 4 GiB
    // then fail with them cleared.
    buffer.reset();
    size = 0;
    const std::streamoff length = file.tellg();
    if (length <= 0 || length > static_cast<std::streamoff>(UINT32_MAX))
        return false;
    auto data = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(data.get()), length))
        return false;
    size = static_cast<uint32_t>(length);
    buffer = std::move(data);
    return true;
}

bool XFileSystem::CreateDirectory(const std::string& path) const
{
    if (path.empty())
        return false;
    if (IsDirectory(path))
        return true;
    // An absolute path keeps its leading separator; empty pieces from doubled separators are
    // skipped and each prefix is created in turn.
    std::string prefix = path[0] == '/' ? FILE_PATH_SEPARATOR : "";
    for (const xstring& piece : xstring(path).Split(FILE_PATH_SEPARATOR)) {
        if (piece.empty())
            continue;
        prefix += piece + FILE_PATH_SEPARATOR;
        if (IsDirectory(prefix))
            continue;
        // EEXIST is accepted only when the prefix is a folder by then, so a file with that name
        // fails the call.
        if (mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(prefix)))
            return false;
    }
    return true;
}

bool XFileSystem::ScanDirectory(xstring& folder, std::vector<TFileInfo>& list, bool recursive,
                                const xstring& filter, int flags) const
{
    NormalizePath(folder);
    TDirectory listing(folder);
    if (!listing.IsOpen())
        return false;
    std::string name;
    while (listing.Next(name)) {
        const std::string full = folder + name;
        struct stat status {};
        // An entry stat cannot read is still listed with a zeroed status, and a zeroed mode is not
        // a folder, so it is not descended.
        if (stat(full.c_str(), &status) != 0)
            std::memset(&status, 0, sizeof(status));
        // The filter only decides what is listed; subfolders are searched whether or not their
        // names match, hidden ones and links to folders included.
        if (filter.empty() || xstring(name).RegexMatch(filter, flags))
            list.push_back(TFileInfo{name, folder, status, std::string()});
        if (recursive && S_ISDIR(status.st_mode)) {
            xstring sub(full);
            ScanDirectory(sub, list, recursive, filter, flags);
        }
    }
    // Reports whether list holds any entries, including ones it held before the call, not whether
    // this folder was read.
    return !list.empty();
}
