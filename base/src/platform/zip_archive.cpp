/*
 * Reads and writes ZIP archives through minizip, keeping each minizip handle in a void pointer
 * cast back by Reader and Writer. TZipReader picks a current entry with Locate or Goto, which
 * record its size and name, then streams it with OpenEntry, ReadBlock and CloseEntry; Read and
 * ExtractTo wrap that sequence. TZipWriter opens each entry raw, so AddFile deflates through
 * TRawDeflater, encrypts with TZipCrypto when Create got a password, and hands minizip the size
 * and CRC it measured.
 */
#include "platform/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "platform/zip_crypto.h"

namespace platform {

namespace {

constexpr uint32_t BlockSize = 64 * 1024;
constexpr int CaseInsensitive = 2;
// Stored names longer than this are cut to this length when TakeEntryInfo reads them.
constexpr size_t MaxNameLength = 1024;

unzFile Reader(void* archive) { return static_cast<unzFile>(archive); }
zipFile Writer(void* archive) { return static_cast<zipFile>(archive); }

// An empty file of that name readable and writable by its owner only.
bool CreatePrivateFile(const std::string& path)
{
    // open's mode applies only to a new file and is reduced by the umask, so fchmod sets 0600 also
    // on a file that already existed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

uLong Crc(uLong crc, const char* data, size_t length)
{
    return crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
}

// The CRC of the file's bytes; none when it can not be read.
std::optional<uLong> FileCrc(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BlockSize);
    // The last read ends short and sets eof and fail, but gcount still counts its bytes, so they
    // enter the CRC before the loop stops.
    while (in) {
        in.read(buffer.get(), BlockSize);
        crc = Crc(crc, buffer.get(), size_t(in.gcount()));
    }
    // bad() tells a read error apart from the expected end of file.
    if (in.bad())
        return std::nullopt;
    return crc;
}

tm_zip Stamp(time_t modified)
{
    std::tm local{};
    localtime_r(&modified, &local);
    // localtime_r counts the year from 1900, so the year is passed in full.
    return tm_zip{uInt(local.tm_sec), uInt(local.tm_min),  uInt(local.tm_hour),
                  uInt(local.tm_mday), uInt(local.tm_mon), uInt(local.tm_year + 1900)};
}

// Raw deflate of a stream, encrypted when a password is given.
class TRawDeflater {
public:
    TRawDeflater(const std::string& password, uLong crc) : Crc(crc), Chunk(BlockSize)
    {
        // Negative window bits make deflate write a raw stream without zlib header or trailer, as
        // a ZIP entry stores it.
        Ready = deflateInit2(&Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                             Z_DEFAULT_STRATEGY) == Z_OK;
        if (!password.empty())
            Crypto = std::make_unique<TZipCrypto>(password);
    }
    ~TRawDeflater()
    {
        if (Ready)
            deflateEnd(&Stream);
    }
    TRawDeflater(const TRawDeflater&) = delete;
    TRawDeflater& operator=(const TRawDeflater&) = delete;

    bool IsReady() const { return Ready; }

    // The 12 bytes before encrypted data: random, then the check bytes of the CRC.
    std::vector<unsigned char> Header()
    {
        // Without a password no header is written and the data goes out plain.
        std::vector<unsigned char> header;
        if (!Crypto)
            return header;
        std::random_device random;
        for (int i = 0; i < 10; ++i)
            header.push_back(static_cast<unsigned char>(random()));
        // A reader checks these top CRC bytes after decrypting the header. Encrypting the header
        // advances the keys, so it must go out before any data.
        header.push_back(static_cast<unsigned char>(Crc >> 16));
        header.push_back(static_cast<unsigned char>(Crc >> 24));
        for (unsigned char& byte : header)
            byte = Crypto->Encrypt(byte);
        return header;
    }

    bool Feed(const char* data, size_t length, bool last, std::vector<unsigned char>& output)
    {
        Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        Stream.avail_in = static_cast<uInt>(length);
        int status = Z_OK;
        // A full output chunk means deflate may have more to give; on the last call the loop also
        // runs until Z_STREAM_END, so the stream's end is flushed.
        do {
            Stream.next_out = Chunk.data();
            Stream.avail_out = static_cast<uInt>(Chunk.size());
            status = deflate(&Stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return false;
            const size_t size = Chunk.size() - Stream.avail_out;
            // Only the compressed bytes are encrypted, in output order, because the cipher state
            // depends on every byte before.
            if (Crypto)
                for (size_t i = 0; i < size; ++i)
                    Chunk[i] = Crypto->Encrypt(Chunk[i]);
            output.insert(output.end(), Chunk.begin(), Chunk.begin() + std::ptrdiff_t(size));
        } while (Stream.avail_out == 0 || (last && status != Z_STREAM_END));
        return true;
    }

private:
    z_stream Stream{};
    bool Ready = false;
    uLong Crc;
    std::vector<unsigned char> Chunk;
    std::unique_ptr<TZipCrypto> Crypto;
};

} // namespace

TZipReader::~TZipReader() { Close(); }

bool TZipReader::Open(const std::string& path)
{
    Close();
    Archive = unzOpen64(path.c_str());
    return Archive != nullptr;
}

void TZipReader::Close()
{
    // CloseEntry goes first, as it needs the archive still open.
    CloseEntry();
    if (Archive)
        unzClose(Reader(Archive));
    Archive = nullptr;
    Size = 0;
    Name.clear();
}

bool TZipReader::TakeEntryInfo()
{
    unz_file_info64 info{};
    char stored[MaxNameLength + 1] = {};
    // The buffer holds one byte more than is passed, so a name cut to MaxNameLength stays
    // terminated.
    if (unzGetCurrentFileInfo64(Reader(Archive), &info, stored, MaxNameLength, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    Size = info.uncompressed_size;
    Name = stored;
    return true;
}

bool TZipReader::Locate(const std::string& name)
{
    CloseEntry();
    Size = 0;
    Name.clear();
    if (!Archive || unzLocateFile(Reader(Archive), name.c_str(), CaseInsensitive) != UNZ_OK)
        return false;
    return TakeEntryInfo();
}

bool TZipReader::Goto(int index)
{
    CloseEntry();
    Size = 0;
    Name.clear();
    if (!Archive || index < 0 || unzGoToFirstFile(Reader(Archive)) != UNZ_OK)
        return false;
    // Entries are walked from the first: index 3 takes one go-to-first and three go-to-next calls.
    for (int i = 0; i < index; ++i)
        if (unzGoToNextFile(Reader(Archive)) != UNZ_OK)
            return false;
    return TakeEntryInfo();
}

bool TZipReader::OpenEntry()
{
    CloseEntry();
    EntryOpen = Archive && unzOpenCurrentFile(Reader(Archive)) == UNZ_OK;
    return EntryOpen;
}

int64_t TZipReader::ReadBlock(char* buffer, uint32_t size)
{
    if (!EntryOpen)
        return -1;
    const int got = unzReadCurrentFile(Reader(Archive), buffer, size);
    return got < 0 ? -1 : got;
}

bool TZipReader::CloseEntry()
{
    if (!EntryOpen)
        return true;
    EntryOpen = false;
    return unzCloseCurrentFile(Reader(Archive)) == UNZ_OK; // checks the entry's CRC
}

bool TZipReader::Read(std::vector<char>& buffer)
{
    buffer.clear();
    if (!OpenEntry())
        return false;
    const std::unique_ptr<char[]> block = std::make_unique<char[]>(BlockSize);
    int64_t got = 0;
    // Reading stops once the buffer passes the recorded size: an entry of Size 100 reads 100
    // bytes, then 0 ends the loop; longer data stops one block later and fails the size test.
    while (buffer.size() <= Size && (got = ReadBlock(block.get(), BlockSize)) > 0)
        buffer.insert(buffer.end(), block.get(), block.get() + got);
    const bool closed = CloseEntry();
    return got >= 0 && closed && buffer.size() == Size;
}

bool TZipReader::ExtractTo(const std::string& path)
{
    if (!OpenEntry())
        return false;
    // The file is first made private, then opened again by ofstream, so writing keeps its 0600
    // mode.
    bool ok = CreatePrivateFile(path);
    if (ok) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BlockSize);
        int64_t got = 0;
        while (out && (got = ReadBlock(buffer.get(), BlockSize)) > 0)
            out.write(buffer.get(), std::streamsize(got));
        out.close();
        ok = got >= 0 && out;
    }
    // CloseEntry runs first, so the entry is closed even when ok is already false.
    ok = CloseEntry() && ok;
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

TZipWriter::~TZipWriter() { Close(); }

bool TZipWriter::Create(const std::string& path, const std::string& password)
{
    Close();
    if (!CreatePrivateFile(path))
        return false;
    Archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    Password = password;
    return Archive != nullptr;
}

bool TZipWriter::AddFile(const std::string& path, const std::string& name, const std::string& comment)
{
    if (!Archive)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    struct stat status{};
    const bool known = ::stat(path.c_str(), &status) == 0;
    zip_fileinfo info{};
    info.tmz_date = Stamp(known ? status.st_mtime : std::time(nullptr));
    // Encrypted data is led by check bytes of the CRC, so that is taken before writing.
    uLong expected = 0;
    if (!Password.empty()) {
        const std::optional<uLong> crc = FileCrc(path);
        if (!crc)
            return false;
        expected = *crc;
    }
    // Raw entry: deflated and, with a password, encrypted here; bit 0 marks the encryption.
    const int flags = Password.empty() ? 0 : 1;
    // Files of 0xFFFFFFFF bytes or more are opened as ZIP64 entries; a file whose size is unknown
    // is taken as small.
    const int large = known && status.st_size >= 0xFFFFFFFFLL ? 1 : 0;
    // The 1 after Z_DEFAULT_COMPRESSION is raw mode, so minizip writes the bytes as given; no
    // password goes to minizip, since TRawDeflater does the encryption.
    if (zipOpenNewFileInZip4_64(Writer(Archive), name.c_str(), &info, nullptr, 0, nullptr, 0,
                                comment.empty() ? nullptr : comment.c_str(), Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, large) != ZIP_OK)
        return false;
    TRawDeflater deflater(Password, expected);
    bool written = deflater.IsReady();
    // After the first failed write, later output is dropped, but the buffer is still cleared.
    const auto write = [&](std::vector<unsigned char>& bytes) {
        if (written && !bytes.empty())
            written = zipWriteInFileInZip(Writer(Archive), bytes.data(), unsigned(bytes.size())) == ZIP_OK;
        bytes.clear();
    };
    std::vector<unsigned char> output = deflater.Header();
    write(output);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BlockSize);
    while (written && in) {
        in.read(buffer.get(), BlockSize);
        const size_t got = size_t(in.gcount());
        crc = Crc(crc, buffer.get(), got);
        size += got;
        // !in turns true on the read that reaches the end, so that block is fed as the last one;
        // when the size is a multiple of the block, an empty last read just finishes the stream.
        written = deflater.Feed(buffer.get(), got, !in, output);
        write(output);
    }
    // A file that changed since its CRC was taken would fail the password check.
    const bool complete = written && in.eof() && (Password.empty() || crc == expected);
    // The entry is closed even when writing failed, with the size and CRC of what was read.
    const bool closed = zipCloseFileInZipRaw64(Writer(Archive), size, crc) == ZIP_OK;
    return complete && closed;
}

bool TZipWriter::Close()
{
    if (!Archive)
        return true;
    const bool closed = zipClose(Writer(Archive), nullptr) == ZIP_OK;
    Archive = nullptr;
    return closed;
}

} // namespace platform
