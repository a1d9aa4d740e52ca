// ZIP archives through minizip.
#include "project/instance/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <strings.h>

#include <unzip.h>
#include <zip.h>

namespace {

// The read and compression buffer size, shared by the CRC pass, the deflater's output chunks and
// extraction.
constexpr size_t kChunk = 64 * 1024;

// An empty file of that name readable and writable by its owner only.
bool CreatePrivateFile(const std::string& path)
{
    // O_TRUNC empties an existing file. open applies the mode only when it creates the file, and
    // the umask may narrow it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fchmod sets 0600 also on a file that already existed with other rights.
    const bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

// A first pass over the source gets the CRC and size that the raw entry needs before its data is
// written: the encryption header carries CRC bytes, and the close passes both.
bool FileCrc(const std::string& path, uLong& crc, tm_zip& stamp, uint64_t& size)
{
    size = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(kChunk);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
        size += static_cast<uint64_t>(in.gcount());
    }
    // Reaching the end sets failbit, not badbit, so only a read error fails here.
    if (in.bad())
        return false;
    struct stat status {};
    std::tm local {};
    // The entry's time is the file's local modification time, or now when stat fails. The year
    // goes in as a full year and the month as tm's 0-based value.
    const time_t modified = ::stat(path.c_str(), &status) == 0 ? status.st_mtime : std::time(nullptr);
    localtime_r(&modified, &local);
    stamp = tm_zip{static_cast<uInt>(local.tm_sec), static_cast<uInt>(local.tm_min),
                   static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                   static_cast<uInt>(local.tm_mon), static_cast<uInt>(local.tm_year + 1900)};
    return true;
}

// The traditional PKWARE stream cipher.
class TZipCrypto {
public:
    explicit TZipCrypto(const std::string& password) : table_(get_crc_table())
    {
        for (const char c : password)
            Update(static_cast<unsigned char>(c));
    }
    unsigned char Encrypt(unsigned char plain)
    {
        const uint32_t temp = (keys_[2] | 2) & 0xffff;
        const auto cipher = static_cast<unsigned char>(plain ^ (((temp * (temp ^ 1)) >> 8) & 0xff));
        // The key update uses the plain byte, so every byte of the header and then the data must
        // pass through one object in stream order.
        Update(plain);
        return cipher;
    }

private:
    uint32_t Crc(uint32_t crc, unsigned char byte) const { return table_[(crc ^ byte) & 0xff] ^ (crc >> 8); }
    void Update(unsigned char byte)
    {
        keys_[0] = Crc(keys_[0], byte);
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
        keys_[2] = Crc(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }

    const z_crc_t* table_;
    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// Raw deflate of a stream, encrypted when a password is given.
class TRawDeflater {
public:
    TRawDeflater(const std::string& password, uLong crc) : crc_(crc)
    {
        // Negative window bits give raw deflate with no zlib header or trailer, the form a ZIP
        // entry stores.
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY);
        if (!password.empty())
            crypto_ = std::make_unique<TZipCrypto>(password);
    }
    ~TRawDeflater() { deflateEnd(&stream_); }
    TRawDeflater(const TRawDeflater&) = delete;
    TRawDeflater& operator=(const TRawDeflater&) = delete;

    // The 12 bytes before the data: random, then the check bytes of the CRC.
    std::vector<unsigned char> Header()
    {
        std::vector<unsigned char> header;
        if (!crypto_)
            return header;
        std::random_device random;
        // Ten random bytes come first, then the CRC's two high bytes, all encrypted by the same
        // cipher that then goes on to the data.
        for (int i = 0; i < 10; ++i)
            header.push_back(static_cast<unsigned char>(random()));
        header.push_back(static_cast<unsigned char>(crc_ >> 16));
        header.push_back(static_cast<unsigned char>(crc_ >> 24));
        for (unsigned char& byte : header)
            byte = crypto_->Encrypt(byte);
        return header;
    }
    bool Feed(const char* data, size_t length, bool last, std::vector<unsigned char>& output)
    {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(length);
        unsigned char chunk[kChunk];
        int status = Z_OK;
        do {
            stream_.next_out = chunk;
            stream_.avail_out = sizeof chunk;
            // Z_FINISH on the last call flushes everything; before that, deflate may hold data
            // back.
            status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return false;
            const size_t size = sizeof chunk - stream_.avail_out;
            if (crypto_)
                for (size_t i = 0; i < size; ++i)
                    chunk[i] = crypto_->Encrypt(chunk[i]);
            output.insert(output.end(), chunk, chunk + size);
        } while (stream_.avail_out == 0 || (last && status != Z_STREAM_END));
        return true;
    }

private:
    z_stream stream_ {};
    uLong crc_;
    std::unique_ptr<TZipCrypto> crypto_;
};

} // namespace

TZipWriter::~TZipWriter()
{
    Close();
}

bool TZipWriter::Create(const std::string& path, const std::string& password)
{
    // Finishes any archive still open before starting another.
    Close();
    if (!CreatePrivateFile(path))
        return false;
    // minizip opens the file made above; an existing file keeps its 0600 mode.
    handle_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    password_ = password;
    return handle_ != nullptr;
}

int TZipWriter::AddFile(const std::string& entry, const std::string& source, const std::string& comment)
{
    if (!handle_)
        return ZIP_PARAMERROR;
    uLong crc = 0;
    zip_fileinfo info {};
    uint64_t size = 0;
    if (!FileCrc(source, crc, info.tmz_date, size))
        return ZIP_ERRNO;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return ZIP_ERRNO;
    // Raw entry: deflated and, with a password, encrypted here; bit 0 marks the encryption.
    const int flags = password_.empty() ? 0 : 1;
    // raw is 1, so minizip neither compresses nor encrypts. The password argument is null, and the
    // last 1 turns on ZIP64.
    int result = zipOpenNewFileInZip4_64(handle_, entry.c_str(), &info, nullptr, 0, nullptr, 0, comment.c_str(),
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, 1);
    if (result != ZIP_OK)
        return result;
    TRawDeflater deflater(password_, crc);
    // Stops writing after the first error but still clears the bytes, so the loop below ends with
    // that error kept.
    const auto write = [&](std::vector<unsigned char>& bytes) {
        if (result == ZIP_OK && !bytes.empty())
            result = zipWriteInFileInZip(handle_, bytes.data(), static_cast<unsigned>(bytes.size()));
        bytes.clear();
    };
    std::vector<unsigned char> output = deflater.Header();
    write(output);
    std::vector<char> buffer(kChunk);
    while (result == ZIP_OK && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // !in after the read marks the last chunk. A short final read passes its gcount and
        // finishes the stream.
        if (!deflater.Feed(buffer.data(), static_cast<size_t>(in.gcount()), !in, output))
            result = ZIP_INTERNALERROR;
        write(output);
    }
    if (result == ZIP_OK && in.bad())
        result = ZIP_ERRNO;
    // The entry is closed even after a failure, with the sizes and CRC from the first pass. The
    // first error wins over the close result.
    const int closed = zipCloseFileInZipRaw64(handle_, size, crc);
    return result != ZIP_OK ? result : closed;
}

bool TZipWriter::Close()
{
    if (!handle_)
        return false;
    const int result = zipClose(handle_, nullptr);
    // The handle is dropped even when zipClose fails, so a second Close returns false.
    handle_ = nullptr;
    return result == ZIP_OK;
}

TZipReader::~TZipReader()
{
    Close();
}

bool TZipReader::Open(const std::string& path)
{
    Close();
    handle_ = unzOpen64(path.c_str());
    return handle_ != nullptr;
}

void TZipReader::Close()
{
    if (handle_)
        unzClose(handle_);
    handle_ = nullptr;
}

// Walks from the first item, so reaching index n takes n steps.
bool TZipReader::Goto(int index)
{
    if (!handle_ || index < 0 || unzGoToFirstFile(handle_) != UNZ_OK)
        return false;
    for (int i = 0; i < index; ++i)
        if (unzGoToNextFile(handle_) != UNZ_OK)
            return false;
    return true;
}

int TZipReader::Find(const std::string& name, std::string& storedName, uint64_t& size)
{
    if (!handle_)
        return -1;
    int index = 0;
    // index counts items in directory order; the first name that is equal without regard to case
    // wins.
    for (int status = unzGoToFirstFile(handle_); status == UNZ_OK; status = unzGoToNextFile(handle_), ++index) {
        unz_file_info64 info {};
        // One byte is kept back so that a name filling the buffer stays zero-terminated; longer
        // names are compared truncated.
        char stored[1024] = {};
        if (unzGetCurrentFileInfo64(handle_, &info, stored, sizeof stored - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            return -1;
        if (strcasecmp(stored, name.c_str()) == 0) {
            storedName = stored;
            size = info.uncompressed_size;
            return index;
        }
    }
    return -1;
}

bool TZipReader::Read(int index, std::vector<char>& buffer, uint64_t size)
{
    if (!Goto(index) || unzOpenCurrentFile(handle_) != UNZ_OK)
        return false;
    buffer.resize(size);
    // Reads the whole item in one call. Success needs exactly size bytes, as Find reports it.
    const int read = unzReadCurrentFile(handle_, buffer.data(), static_cast<unsigned>(size));
    const int closed = unzCloseCurrentFile(handle_);
    return read >= 0 && static_cast<uint64_t>(read) == size && closed == UNZ_OK;
}

int TZipReader::Extract(int index, const std::string& path)
{
    if (!Goto(index) || unzOpenCurrentFile(handle_) != UNZ_OK)
        return UNZ_PARAMERROR;
    // The file is created private first; the ofstream below then truncates and writes the same
    // file, which keeps its 0600 mode.
    int result = CreatePrivateFile(path) ? UNZ_OK : UNZ_ERRNO;
    if (result == UNZ_OK) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::vector<char> buffer(kChunk);
        int read = 0;
        // 0 ends the item; a negative value is a read error.
        while ((read = unzReadCurrentFile(handle_, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            out.write(buffer.data(), read);
        out.close();
        if (read < 0 || !out)
            result = UNZ_ERRNO;
    }
    const int closed = unzCloseCurrentFile(handle_); // checks the item's CRC
    if (result == UNZ_OK && closed != UNZ_OK)
        result = closed;
    // A failed extraction removes the path, so no partial file remains.
    if (result != UNZ_OK)
        std::remove(path.c_str());
    return result;
}
