#pragma once
// One OpenSSL message digest context; keeps OpenSSL's headers out of the hash classes.
#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

class EvpDigest {
public:
    enum class Algorithm { Md5, Sha1 };
    static constexpr size_t kMaxSize = 20;

    // Throws std::bad_alloc when OpenSSL cannot make the context.
    explicit EvpDigest(Algorithm algorithm);

    // Starts a new message.
    void Reset();
    void Update(const void* data, size_t length);
    // Writes the digest of the message (16 or 20 bytes) and returns its length.
    size_t Final(unsigned char out[kMaxSize]);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };

    Algorithm algorithm_;
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};
