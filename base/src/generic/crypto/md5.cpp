/*
 * Feeds bytes to an MD5 digest context until Finalize. Finalize copies the 16-byte digest into the
 * object and sets finalized; after that Update is ignored, and HexDigest reuses the stored digest.
 * The constructors that take data hash it and finalize at once.
 */
#include "generic/crypto/md5.h"

#include <algorithm>

#include "generic/exception/myexception.h"

MD5::MD5() : context_(EvpDigest::Algorithm::Md5) {}

MD5::MD5(const unsigned char* data, uint32_t length) : MD5()
{
    Update(data, length);
    Finalize();
}

MD5::MD5(const std::string& text) : MD5()
{
    Update(text);
    Finalize();
}

void MD5::Update(const unsigned char* data, uint32_t length)
{
    if (!finalized)
        context_.Update(data, length);
}

void MD5::Update(const char* data, uint32_t length)
{
    Update(reinterpret_cast<const unsigned char*>(data), length);
}

void MD5::Update(const std::string& text) { Update(text.data(), static_cast<uint32_t>(text.size())); }

MD5& MD5::Finalize()
{
    if (finalized)
        return *this;
    unsigned char bytes[EvpDigest::kMaxSize];
    const size_t length = context_.Final(bytes);
    // An MD5 context must produce exactly 16 bytes; any other length would make the copy below
    // wrong.
    XCHECK(length == sizeof(digest));
    std::copy(bytes, bytes + sizeof(digest), digest);
    finalized = true;
    return *this;
}

xstring MD5::HexDigest()
{
    Finalize();
    return xstring(reinterpret_cast<const char*>(digest), sizeof(digest)).BytesToHex();
}
