// The postings automate's transfer: data packets into the local copy with the running
// CRC, the end of a transfer, and transfers dropped for values that cannot be.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "generic/crypto/crc32.h"
#include "generic/filesystem/filesystem.h"
#include "generic/string/xstream.h"
#include "project/automate/postings_automate.h"
#include "project/automate/postings_fetch_host.h"

namespace {

constexpr char kDelayState[] = "delay";

xstring Hex(uint32_t value) { return xstring(std::to_string(value)).ToHex(0); }

// Renames without ever replacing the target; 0 or the error number (EEXIST when the
// target is there).
int RenameNoReplace(const std::string& from, const std::string& to)
{
    // RENAME_NOREPLACE makes the rename fail with EEXIST when the target exists. EINVAL or ENOSYS
    // means the flag is not supported.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a link fails on an existing target.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    // The result of unlink is ignored; if it fails, both names remain.
    unlink(from.c_str());
    return 0;
}

} // namespace

void TRezezezPostingsAutomate::RemoveLocalCopy() { std::remove(LocalPath(kLocalCopy).c_str()); }

void TRezezezPostingsAutomate::DropPackets() { Packets.clear(); }

void TRezezezPostingsAutomate::OnPacket()
{
    if (Packets.empty())
        return;
    // Packets outside the read step are only counted in RetryCount; the sixth such call (more than
    // kStrayPackets = 5) abandons the file.
    if (Step != STEP_READ) {
        if (++RetryCount > kStrayPackets) {
            AbandonTransfer();
        } else {
            xstream line;
            line << Prefix << "handle incoming packets without read state, current state: " << Step;
            Log(line.str(), 7);
        }
        return;
    }
    const std::string path = LocalPath(kLocalCopy);
    // Append mode lets each read answer extend the copy begun in this transfer.
    FILE* const file = std::fopen(path.c_str(), "ab");
    if (!file)
        throw TMyException("local file access '" + path + "' failed", __FILE__, __LINE__, "HandleIncomingPacket");
    // The CRC continues from RunningCrc, so a transfer split over several batches yields one
    // checksum.
    XCrc32 crc(XCrc32::kZlibPolynomial, RunningCrc);
    const char* fault = nullptr;
    for (const auto& packet : Packets) {
        if (!packet->Parameters || packet->Parameters->Count() == 0)
            continue;
        const xstring& bytes = (*packet->Parameters->Values)[0];
        if (bytes.empty()) {
            fault = "data packet without bytes";
            break;
        }
        // BytesLeft is what the connector announced as still to come; with 100 left, a 120-byte
        // packet is a fault.
        if (BytesLeft < bytes.size()) {
            fault = "more data than announced";
            break;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            std::fclose(file);
            throw TMyException("local file access '" + path + "' failed", __FILE__, __LINE__,
                               "HandleIncomingPacket");
        }
        RunningCrc = crc.Update(bytes.data(), static_cast<uint32_t>(bytes.size()));
        BytesLeft -= bytes.size();
    }
    // The file is closed and the packets dropped before a fault is handled, so the copy can be
    // removed.
    std::fclose(file);
    DropPackets();
    if (fault) {
        DropTransfer(fault);
        return;
    }
    // Data trickling in neither stretches nor shortens the wait for it.
    RestartTimeout();
    // The transfer is done only when nothing announced is left and no further read is pending.
    if (BytesLeft == 0 && BytesPending == 0)
        FinishTransfer();
}

void TRezezezPostingsAutomate::DropTransfer(const xstring& what)
{
    xstream line;
    line << Prefix << "protocol error from rBox (" << what << "), transfer dropped and listed again";
    Log(line.str(), 2);
    DropPackets();
    RemoveLocalCopy();
    BytesPending = 0;
    BytesLeft = 0;
    RequestPending = false;
    // Process runs the next step at once, so the close is sent straight away.
    if (FileNumber != -1) {
        // The open remote file is closed now; the close answer leads to the listing.
        Step = STEP_CLOSE;
        Process();
        return;
    }
    Step = STEP_LIST;
    ChangeState(kDelayState, kDropDelay);
}

void TRezezezPostingsAutomate::AbandonTransfer()
{
    // Unlike DropTransfer, no close is sent; the file number is simply forgotten.
    RetryCount = 0;
    FileNumber = -1;
    Step = STEP_LIST;
    RequestPending = false;
    DropPackets();
    ChangeState(kDelayState, kDropDelay);
}

void TRezezezPostingsAutomate::FinishTransfer()
{
    // An ExpectedCrc of 0 means none was sent, and then the copy can never count as corrupted.
    const bool corrupted = ExpectedCrc != 0 && ExpectedCrc != RunningCrc;
    xtime start = TransferStart;
    xstream done;
    done << Prefix << "file transfer completed after " << start.FormatDuration() << " (crc: " << Hex(RunningCrc);
    if (corrupted)
        done << " expected: " << Hex(ExpectedCrc);
    done << ")";
    Log(done.str(), corrupted ? 4 : 6);
    if (ExpectedCrc == 0)
        Log(Prefix + "file transfer unchecked, rBox sent no crc", 4);
    int error = 0;
    if (!corrupted) {
        // On success the remote file is marked for deletion in the config before the delete is
        // sent, so a restart still knows to delete it.
        error = RenameNoReplace(LocalPath(kLocalCopy), LocalPath(kLocalFile));
        if (error == 0) {
            Step = STEP_DELETE;
            RequestPending = false;
            SetDeletePending(true);
            Process();
            return;
        }
    }
    // Otherwise the remote file is only closed, not deleted, so it is fetched again later.
    Step = STEP_CLOSE;
    RequestPending = false;
    xstream line;
    line << Prefix;
    if (corrupted)
        // "transfered" is kept on purpose: log watchers may search for it.
        line << "transfered file corrupted";
    else
        line << "can not process local file copy, err: " << error;
    line << " (retry #" << RetryCount + 1 << " - " << Hex(RunningCrc) << ")";
    // EEXIST (an unread local file is still there) is logged at level 4; corruption and other
    // errors at level 1.
    Log(line.str(), corrupted || error != EEXIST ? 1 : 4);
    // When RetryCount equals kCorruptedRetry (4), the copy is archived and the remote file
    // deleted, which ends the loop.
    if (corrupted && RetryCount == kCorruptedRetry) {
        KeepCorrupted();
        Step = STEP_DELETE;
    }
    // After KeepCorrupted has moved the copy, this finds nothing to remove.
    RemoveLocalCopy();
    Process();
}

// The copy moves into the log folder's "postings/" under a timestamped name and is gzipped only if
// the move succeeded.
void TRezezezPostingsAutomate::KeepCorrupted()
{
    const XFileSystem files;
    const std::string folder = Host.GetLogPath() + "postings/";
    files.CreateDirectory(folder);
    const std::string target = folder + "corrupted." + xtime(true).Format("%Y%m%d_%H%M%S") + ".txt";
    if (files.MoveFile(LocalPath(kLocalCopy), target, false))
        files.GzipFile(target, true);
}
