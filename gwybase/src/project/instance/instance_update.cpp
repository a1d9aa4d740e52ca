// Self-update.
#include "project/instance/instance_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "generic/crypto/md5.h"
#include "generic/filesystem/filesystem.h"
#include "generic/log/log.h"
#include "generic/log/log_entry.h"
#include "platform/zip_archive.h"

namespace {

// Length of a hex MD5 digest; only this many leading characters of the reference are compared.
constexpr size_t kDigestLength = 32;

void Write(TLog* log, const xstring& text)
{
    // Level 7 on the main channel; with no log, messages are dropped.
    if (log)
        log->Log(text, 7, LOG_MAIN_CHANNEL);
}

std::string ProgramName(const std::string& fileName)
{
    // Text before the first '.', e.g. "prog.bin" gives "prog"; a name without a dot is kept whole.
    return fileName.substr(0, fileName.find('.'));
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A folder of the program's user that no one else can write to.
bool IsTrustedFolder(const std::string& folder)
{
    struct stat status {};
    // False when stat fails, the path is not a folder, another user owns it, or group or others
    // may write to it.
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The MD5 item's first line without leading backslashes, lower-cased.
std::string ReferenceDigest(const std::vector<char>& buffer)
{
    std::string text(buffer.begin(), buffer.end());
    // "\\\\ABC\r\n" becomes "abc": leading backslashes go, the text is cut at the first carriage
    // return, then lower-cased. A line ending in "\n" alone keeps that "\n".
    text.erase(0, text.find_first_not_of('\\') == std::string::npos ? text.size() : text.find_first_not_of('\\'));
    text = text.substr(0, text.find('\r'));
    return Lower(text);
}

// Unpacks and verifies; the name of the last item found goes to unpacked.
bool Verify(const TUpdateContext& context, platform::TZipReader& zip, std::string& unpacked)
{
    std::vector<char> md5;
    // The MD5 item must exist and be non-empty before the program item is looked at.
    if (!zip.Locate("MD5") || zip.EntrySize() < 1 || !zip.Read(md5)) {
        Write(context.log, "update: failed, file malformed");
        return false;
    }
    const std::string reference = ReferenceDigest(md5);
    if (!zip.Locate(context.programFileName) || zip.EntrySize() < 1) {
        Write(context.log, "update: failed, file malformed");
        return false;
    }
    // The item matched the program's file name; it is written under that name only.
    unpacked = context.programFileName;
    Write(context.log, xstring("update: extract file " + zip.EntryName()));
    if (!zip.ExtractTo(context.updateFolder + unpacked)) {
        Write(context.log, "update: failed (unzip item)");
        return false;
    }
    std::unique_ptr<uint8_t[]> data;
    uint32_t length = 0;
    // The digest is taken from the file as written to disk, not from the archive buffer.
    if (!XFileSystem().ReadFile(context.updateFolder + unpacked, data, length)) {
        Write(context.log, "update: verify integrity: failed (unzip)");
        return false;
    }
    const std::string digest = Lower(MD5(data.get(), length).HexDigest());
    // The reference must have at least 32 characters, and its first 32 must equal the digest;
    // anything after them, such as a file name, is ignored.
    const bool ok = reference.compare(0, kDigestLength, digest) == 0 && reference.size() >= kDigestLength;
    Write(context.log, xstring(std::string("update: verify integrity: ") + (ok ? "ok" : "failed (md5)")));
    return ok;
}

} // namespace

bool IsUpdatePending(const xstring& updateFolder, const xstring& programFileName)
{
    const XFileSystem fs;
    // True for either file, without checking the package's contents.
    return fs.FileExists(updateFolder + ProgramName(programFileName) + ".zip") ||
        fs.FileExists(updateFolder + "gui.gwy");
}

bool ExtractUpdate(const TUpdateContext& context)
{
    const std::string package = context.updateFolder + ProgramName(context.programFileName) + ".zip";
    if (!XFileSystem().FileExists(package))
        return false;
    // The folder check comes before the archive is opened, so nothing is unpacked into a folder
    // others can write to.
    if (!IsTrustedFolder(context.updateFolder)) {
        Write(context.log, xstring("update: failed, folder '" + context.updateFolder + "' is open to other users"));
        return false;
    }
    platform::TZipReader zip;
    if (!zip.Open(package)) {
        Write(context.log, "update: failed, file malformed");
        return false;
    }
    std::string unpacked;
    const bool ok = Verify(context, zip, unpacked);
    zip.Close();
    // Removing the package on success stops it from being unpacked again; on failure, the
    // unverified program file is removed instead.
    if (ok)
        std::remove(package.c_str());
    else if (!unpacked.empty())
        std::remove((context.updateFolder + unpacked).c_str());
    return ok;
}

// Unpacks any package and then, if a program file waits in the update folder, swaps it in. The
// swap renames the running file to ".ib4", moves the new one in, restores ".ib4" if that move
// fails, and calls shutdown. Without a new program file, a "web.gwy" or "gui.gwy" there triggers
// restartWeb.
void SelfUpdate(const TUpdateContext& context)
{
    const XFileSystem fs;
    const auto move = [&](const std::string& from, const std::string& to, bool replace) {
        return context.move ? context.move(from, to, replace) : fs.MoveFile(from, to, replace);
    };
    // The result is not needed: ExtractUpdate deletes an unverified file, so a file found below
    // passed verification, now or on an earlier run.
    ExtractUpdate(context);
    const std::string program = context.programFolder + context.programFileName;
    const std::string fresh = context.updateFolder + context.programFileName;
    if (fs.FileExists(fresh) && IsTrustedFolder(context.updateFolder)) {
        Write(context.log, "update: prepare self update");
        // The new file takes the running program's permissions (it was unpacked owner-only).
        struct stat status {};
        // Mode is copied only when the running program can be stat'ed; the mask keeps the
        // permission, setuid, setgid and sticky bits.
        if (::stat(program.c_str(), &status) == 0)
            ::chmod(fresh.c_str(), status.st_mode & 07777);
        // Replace is true, so an ".ib4" left by an earlier swap is overwritten.
        if (!move(program, program + ".ib4", true)) {
            Write(context.log, "update: self update failed (state 1)");
            return;
        }
        if (!move(fresh, program, false)) {
            // Never leave the installation without its program file.
            move(program + ".ib4", program, false);
            Write(context.log, "update: self update failed (state 2)");
            return;
        }
        Write(context.log, "update: initialize self shutdown");
        // Both callbacks are optional; without shutdown the new file waits until the next start.
        if (context.shutdown)
            context.shutdown();
    } else if (fs.FileExists(context.updateFolder + "web.gwy") || fs.FileExists(context.updateFolder + "gui.gwy")) {
        if (context.restartWeb)
            context.restartWeb();
    }
}
