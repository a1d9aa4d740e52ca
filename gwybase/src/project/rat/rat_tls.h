#pragma once
// TLS of the connector link over memory buffers: the socket worker passes the received
// bytes through, senders encrypt their frames. The peer is trusted only when its certificate
// chains to the configured CA file (and names the connector's address) or has the
// configured SHA-256 fingerprint.
#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class TRATTls {
public:
    enum TResult { PENDING, HANDSHAKE_DONE, DATA, FAILED };

    TRATTls() = default;
    // Trust for the next connection; host: the connector's address, checked against a
    // CA-verified certificate.
    void Configure(const std::string& caFile, const std::string& fingerprint, const std::string& host);
    TRATTls(const TRATTls&) = delete;
    TRATTls& operator=(const TRATTls&) = delete;
    ~TRATTls();

    // A new connection: the client's first handshake bytes into out.
    bool Start(std::string& out);
    // Received bytes: plain text into plain, handshake bytes to send into out.
    TResult Receive(const char* data, uint32_t length, std::string& plain, std::string& out);
    // Plain bytes to the bytes to send; false before the handshake is done.
    bool Encrypt(const char* data, uint32_t length, std::string& out);
    // Forgets the connection.
    void Reset();
    std::string GetError() const;

    // Lower-case hex of the SHA-256 of a DER certificate, without separators.
    static std::string FingerprintOf(const unsigned char* der, int length);

private:
    void Drain(std::string& out);
    bool CheckFingerprint();
    void Fail(const std::string& text);

    mutable std::mutex mutex_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    bool done_ = false;
    std::string caFile_;
    std::string fingerprint_;
    std::string host_;
    std::string error_;
};
