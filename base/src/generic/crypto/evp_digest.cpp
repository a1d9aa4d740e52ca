/*
 * Wraps one OpenSSL digest context for MD5 or SHA-1. The constructor makes the context and starts
 * a message, Update feeds bytes, and Final writes the digest. A failing OpenSSL call is reported
 * through XCHECK, and a missing algorithm is reported through XTHROW.
 */
#include "generic/crypto/evp_digest.h"

#include <openssl/evp.h>

#include <new>
#include <string>

#include "generic/exception/myexception.h"

namespace {

// Fetched once: an implicit fetch on every start costs more than hashing a short text.
const EVP_MD* Fetched(const char* name)
{
    EVP_MD* method = EVP_MD_fetch(nullptr, name, nullptr);
    if (!method)
        XTHROW(std::string("no message digest ") + name);
    return method;
}

const EVP_MD* Method(EvpDigest::Algorithm algorithm)
{
    // Both methods are fetched on the first call, whichever algorithm is asked for, so a missing
    // one throws then. Later calls reuse the stored pointers.
    static const EVP_MD* const md5 = Fetched("MD5");
    static const EVP_MD* const sha1 = Fetched("SHA1");
    return algorithm == EvpDigest::Algorithm::Md5 ? md5 : sha1;
}

} // namespace

void EvpDigest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

EvpDigest::EvpDigest(Algorithm algorithm) : algorithm_(algorithm), context_(EVP_MD_CTX_new())
{
    if (!context_)
        throw std::bad_alloc();
    Reset();
}

void EvpDigest::Reset() { XCHECK(EVP_DigestInit_ex(context_.get(), Method(algorithm_), nullptr) == 1); }

void EvpDigest::Update(const void* data, size_t length)
{
    XCHECK(EVP_DigestUpdate(context_.get(), data, length) == 1);
}

size_t EvpDigest::Final(unsigned char out[kMaxSize])
{
    static_assert(kMaxSize >= 20, "room for a SHA-1 digest");
    unsigned length = 0;
    // After Final the context is finished, so Reset must start a new message before Update is
    // called again.
    XCHECK(EVP_DigestFinal_ex(context_.get(), out, &length) == 1);
    return length;
}
