/*
 * Runs a TLS client over memory buffers, so the caller carries bytes between the socket and this
 * object. Configure sets the CA file, pinned fingerprint and host. Start builds a fresh context
 * and puts the first handshake bytes into out. Receive feeds received bytes in, finishes the
 * handshake, and returns decrypted text in plain and bytes to send in out. Encrypt turns text into
 * bytes to send once the handshake is done. A mutex guards the state, and GetError returns the
 * last failure text.
 */
#include "project/rat/rat_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>

namespace {

// Keeps only the hex digits, in lower case, so "AB:cd:01" becomes "abcd01", the form FingerprintOf
// produces; a text without hex digits gives an empty pin, which counts as none.
std::string NormalFingerprint(const std::string& text)
{
    std::string hex;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Takes the oldest queued error and clears the rest; with no queued error it gives a generic text.
std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return "handshake failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace

void TRATTls::Configure(const std::string& caFile, const std::string& fingerprint, const std::string& host)
{
    std::lock_guard<std::mutex> lock(mutex_);
    caFile_ = caFile;
    fingerprint_ = NormalFingerprint(fingerprint);
    host_ = host;
}

TRATTls::~TRATTls() { Reset(); }

// The pointers are nulled, so a second Reset frees nothing twice; done_ goes back to false so the
// next Start handshakes again. error_ is kept.
void TRATTls::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ssl_)
        SSL_free(ssl_); // frees both memory buffers
    ssl_ = nullptr;
    in_ = out_ = nullptr;
    if (ctx_)
        SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    done_ = false;
}

std::string TRATTls::GetError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// No lock of its own: every caller already holds mutex_.
void TRATTls::Fail(const std::string& text) { error_ = text; }

bool TRATTls::Start(std::string& out)
{
    // Reset takes mutex_ itself, so it must run before the lock; std::mutex is not recursive.
    Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (caFile_.empty() && fingerprint_.empty()) {
        Fail("neither a CA file nor a fingerprint is configured");
        return false;
    }
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        Fail(OpenSslError());
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (!caFile_.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, caFile_.c_str(), nullptr) != 1) {
            Fail("CA file '" + caFile_ + "' not usable: " + OpenSslError());
            return false;
        }
        // Without a CA file the chain is not verified, and only the fingerprint check in Receive
        // decides.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        Fail(OpenSslError());
        return false;
    }
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    // The host is checked only together with a CA file, as an IP address when it parses as one and
    // as a host name otherwise.
    if (!caFile_.empty() && !host_.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
    }
    // No answer has arrived yet, so this only writes the opening handshake bytes, which Drain
    // hands to the caller to send.
    SSL_do_handshake(ssl_);
    Drain(out);
    return true;
}

void TRATTls::Drain(std::string& out)
{
    char buffer[4096];
    int read = 0;
    // Appends everything pending in 4096-byte reads; does nothing without a buffer.
    while (out_ && (read = BIO_read(out_, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(read));
}

bool TRATTls::CheckFingerprint()
{
    if (fingerprint_.empty())
        return true;
    // SSL_get1_peer_certificate takes a reference, which X509_free gives back.
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer) {
        Fail("no peer certificate");
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(peer, &der);
    // When encoding fails, found is empty and cannot match the non-empty pin.
    const std::string found = length > 0 ? FingerprintOf(der, length) : std::string();
    OPENSSL_free(der);
    X509_free(peer);
    if (found != fingerprint_) {
        Fail("peer certificate fingerprint " + found + " is not the configured one");
        return false;
    }
    return true;
}

// Hex of the SHA-256 digest of the DER certificate: a digest byte 0x3A gives "3a", and 32 bytes
// give 64 characters; empty when the digest fails.
std::string TRATTls::FingerprintOf(const unsigned char* der, int length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

TRATTls::TResult TRATTls::Receive(const char* data, uint32_t length, std::string& plain, std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a prior successful Start there is nothing to feed.
    if (!ssl_)
        return FAILED;
    BIO_write(in_, data, static_cast<int>(length));
    TResult result = DATA;
    if (!done_) {
        const int answer = SSL_do_handshake(ssl_);
        Drain(out);
        if (answer != 1) {
            const int error = SSL_get_error(ssl_, answer);
            // More bytes are needed; any handshake bytes to send are already in out.
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return PENDING;
            const long verify = SSL_get_verify_result(ssl_);
            Fail(verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslError());
            return FAILED;
        }
        if (!CheckFingerprint())
            return FAILED;
        done_ = true;
        // Application data that arrived with the last handshake bytes is read below in the same
        // call.
        result = HANDSHAKE_DONE;
    }
    char buffer[4096];
    for (;;) {
        const int read = SSL_read(ssl_, buffer, sizeof buffer);
        if (read > 0) {
            plain.append(buffer, static_cast<size_t>(read));
            continue;
        }
        const int error = SSL_get_error(ssl_, read);
        // SSL_read can also produce records to send, so out is drained on each stop.
        Drain(out);
        // ZERO_RETURN, the peer's close, ends the loop without a failure.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_ZERO_RETURN)
            break;
        Fail(OpenSslError());
        return FAILED;
    }
    return result;
}

bool TRATTls::Encrypt(const char* data, uint32_t length, std::string& out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is sent before the handshake is done or for empty data.
    if (!ssl_ || !done_ || length == 0)
        return false;
    if (SSL_write(ssl_, data, static_cast<int>(length)) <= 0)
        return false;
    Drain(out);
    return true;
}
