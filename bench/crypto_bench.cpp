// The hand-written CRC-32, SHA-1 and MD5 the base library used before, against the library
// classes that now compute with zlib and OpenSSL. Each runs on 64 bytes, 4 KiB and 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generic/crypto/crc32.h"
#include "generic/crypto/md5.h"
#include "generic/crypto/sha1.h"

namespace {

// ---- The former hand-written versions, kept only as the baseline.

class HandCrc32 {
public:
    // The table is built from polynomial by shifting right, least significant bit first. running
    // is the CRC carried between Update calls, and it is 0 for a fresh run.
    explicit HandCrc32(uint32_t polynomial = 0xEDB88320, uint32_t running = 0);
    uint32_t Update(const void* data, uint32_t length);
    uint32_t Calculate(const void* data, uint32_t length, uint32_t start) const;

private:
    // One entry per byte value, which lets Calculate consume eight bits per table lookup.
    uint32_t table_[256];
    uint32_t polynomial_;
    uint32_t running_;
};

// A streaming SHA-1. Input fills 64-byte blocks and compresses each full one into H. Result pads
// the tail once and returns the same five words on every later call.
class HandSha1 {
public:
    HandSha1() { Reset(); }
    void Reset();
    void Input(const unsigned char* data, unsigned length);
    bool Result(uint32_t words[5]);

private:
    void ProcessMessageBlock();
    void PadMessage();

    uint32_t H[5];
    // The message length in bits, split into two 32-bit words. Input adds 8 per byte and carries
    // into Length_High.
    uint32_t Length_Low;
    uint32_t Length_High;
    unsigned char Message_Block[64];
    // The number of bytes filled in Message_Block, from 0 to 64. ProcessMessageBlock sets it back
    // to 0.
    int32_t Message_Block_Index;
    // Set once Result has padded. Any later non-empty Input then sets Corrupted.
    bool Computed;
    // Set by input after Result, or by the bit count wrapping both words. Result then returns
    // false.
    bool Corrupted;
};

// A streaming MD5. Update buffers partial blocks and compresses full ones. Finalize appends the
// padding and the length and writes digest, which stays all zero until then.
class HandMd5 {
public:
    HandMd5();
    void Update(const unsigned char* data, uint32_t length);
    HandMd5& Finalize();
    const unsigned char* Digest() const { return digest; }

private:
    void Init();
    void Transform(const unsigned char block[64]);

    bool finalized;
    unsigned char buffer[64];
    // The bit count, low word first. Finalize encodes both words little-endian as the 8-byte
    // length.
    uint32_t count[2];
    uint32_t state[4];
    unsigned char digest[16];
};

// Each of the 8 steps shifts right and XORs in the polynomial when the bit shifted out was 1. For
// example, i = 0 never sets a bit, so table_[0] is 0.
HandCrc32::HandCrc32(uint32_t polynomial, uint32_t running) : polynomial_(polynomial), running_(running)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ ((c & 1) ? polynomial_ : 0);
        table_[i] = c;
    }
}

uint32_t HandCrc32::Update(const void* data, uint32_t length)
{
    // The running value is fed back as start, so two calls over the halves of a buffer give the
    // same CRC as one call over the whole.
    running_ = Calculate(data, length, running_);
    return running_;
}

uint32_t HandCrc32::Calculate(const void* data, uint32_t length, uint32_t start) const
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The start is inverted on entry and the result on exit, so a returned value can be passed
    // back as start. With length 0 the two inversions cancel and start comes back unchanged.
    uint32_t c = ~start;
    for (uint32_t i = 0; i < length; ++i)
        c = (c >> 8) ^ table_[(c ^ bytes[i]) & 0xFF];
    return ~c;
}

// bits must be 1 to 31; the callers use 1, 5 and 30.
inline uint32_t CircularShift(int bits, uint32_t word) { return (word << bits) | (word >> (32 - bits)); }

void HandSha1::Reset()
{
    Length_Low = 0;
    Length_High = 0;
    Message_Block_Index = 0;
    H[0] = 0x67452301;
    H[1] = 0xEFCDAB89;
    H[2] = 0x98BADCFE;
    H[3] = 0x10325476;
    H[4] = 0xC3D2E1F0;
    Computed = false;
    Corrupted = false;
}

void HandSha1::Input(const unsigned char* data, unsigned length)
{
    // Empty input returns before the Computed check, so it never marks a finished hash as
    // corrupted.
    if (length == 0)
        return;
    if (Computed || Corrupted) {
        Corrupted = true;
        return;
    }
    // Each byte adds 8 bits. When Length_Low wraps to 0 it carries into Length_High, and if both
    // wrap the length passed 2^64 bits and the loop stops.
    for (unsigned i = 0; i < length && !Corrupted; ++i) {
        Message_Block[Message_Block_Index++] = data[i];
        Length_Low += 8;
        if (Length_Low == 0) {
            ++Length_High;
            if (Length_High == 0)
                Corrupted = true;
        }
        // A full block is compressed at once, so at most 63 bytes wait in Message_Block between
        // calls.
        if (Message_Block_Index == 64)
            ProcessMessageBlock();
    }
}

bool HandSha1::Result(uint32_t words[5])
{
    if (Corrupted)
        return false;
    // Padding runs only on the first call; later calls return the stored H. The block and the
    // length are wiped once padding is done.
    if (!Computed) {
        PadMessage();
        std::memset(Message_Block, 0, sizeof(Message_Block));
        Length_Low = 0;
        Length_High = 0;
        Computed = true;
    }
    std::memcpy(words, H, sizeof(H));
    return true;
}

void HandSha1::ProcessMessageBlock()
{
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t W[80];
    // The first 16 schedule words are the block read as big-endian words. Each later word XORs
    // four earlier ones and rotates the result left by 1.
    for (int t = 0; t < 16; ++t) {
        W[t] = static_cast<uint32_t>(Message_Block[t * 4]) << 24;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 1]) << 16;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 2]) << 8;
        W[t] |= static_cast<uint32_t>(Message_Block[t * 4 + 3]);
    }
    for (int t = 16; t < 80; ++t)
        W[t] = CircularShift(1, W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16]);

    uint32_t A = H[0], B = H[1], C = H[2], D = H[3], E = H[4];
    // There are 80 rounds in four groups of 20, each with its own f and K[t / 20]. For example, t
    // = 45 uses the majority function and K[2].
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (B & C) | ((~B) & D);
        else if (t < 40)
            f = B ^ C ^ D;
        else if (t < 60)
            f = (B & C) | (B & D) | (C & D);
        else
            f = B ^ C ^ D;
        const uint32_t temp = CircularShift(5, A) + f + E + W[t] + K[t / 20];
        E = D;
        D = C;
        C = CircularShift(30, B);
        B = A;
        A = temp;
    }
    H[0] += A;
    H[1] += B;
    H[2] += C;
    H[3] += D;
    H[4] += E;
    Message_Block_Index = 0;
}

// Called only from Result, on the first call, with 0 to 63 bytes still in the block.
void HandSha1::PadMessage()
{
    // 0x80, zeros, then the 64-bit big-endian bit length in the last 8 bytes of a block.
    if (Message_Block_Index > 55) {
        // With more than 55 bytes there is no room left for 0x80 and the 8-byte length. So 0x80
        // and zeros finish this block, and the length goes into an extra block of zeros. For
        // example, at index 60: 0x80 goes at 60, zeros fill to 63, the block is compressed, then
        // bytes 0 to 55 are zeroed.
        Message_Block[Message_Block_Index++] = 0x80;
        while (Message_Block_Index < 64)
            Message_Block[Message_Block_Index++] = 0;
        ProcessMessageBlock();
        while (Message_Block_Index < 56)
            Message_Block[Message_Block_Index++] = 0;
    } else {
        // With 55 bytes or fewer, 0x80 and zeros up to byte 55 fit in this same block.
        Message_Block[Message_Block_Index++] = 0x80;
        while (Message_Block_Index < 56)
            Message_Block[Message_Block_Index++] = 0;
    }
    // This writes the bit count of the message alone, because the padding bytes never add to
    // Length_Low or Length_High.
    Message_Block[56] = static_cast<unsigned char>(Length_High >> 24);
    Message_Block[57] = static_cast<unsigned char>(Length_High >> 16);
    Message_Block[58] = static_cast<unsigned char>(Length_High >> 8);
    Message_Block[59] = static_cast<unsigned char>(Length_High);
    Message_Block[60] = static_cast<unsigned char>(Length_Low >> 24);
    Message_Block[61] = static_cast<unsigned char>(Length_Low >> 16);
    Message_Block[62] = static_cast<unsigned char>(Length_Low >> 8);
    Message_Block[63] = static_cast<unsigned char>(Length_Low);
    ProcessMessageBlock();
}

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// These are the four MD5 functions of b, c and d. FF to II each do one step: add the function, the
// word and the constant to a, rotate left by s, then add b.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t Md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    a = RotateLeft(a + G(b, c, d) + x + ac, s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    a = RotateLeft(a + Md5H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac)
{
    a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

// Little-endian words to bytes and back.
void Encode(unsigned char* output, const uint32_t* input, unsigned length)
{
    // length is in bytes and a multiple of 4, and input holds length / 4 words. For example,
    // 0x12345678 becomes 78 56 34 12.
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i]);
        output[j + 1] = static_cast<unsigned char>(input[i] >> 8);
        output[j + 2] = static_cast<unsigned char>(input[i] >> 16);
        output[j + 3] = static_cast<unsigned char>(input[i] >> 24);
    }
}

void Decode(uint32_t* output, const unsigned char* input, unsigned length)
{
    // The inverse of Encode: each group of four bytes, lowest first, becomes one word.
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
}

HandMd5::HandMd5() { Init(); }

void HandMd5::Init()
{
    finalized = false;
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = 0;
    count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    std::memset(digest, 0, sizeof(digest));
}

void HandMd5::Update(const unsigned char* data, uint32_t length)
{
    // index is the number of bytes already buffered, taken from the bit count. After 70 bytes,
    // count[0] is 560 and index is 6.
    unsigned index = (count[0] >> 3) & 0x3F;
    // The length in bits is added to the low word. A wrap, seen as a sum smaller than the addend,
    // carries 1, and length >> 29 adds the bits that length << 3 shifted out.
    if ((count[0] += (length << 3)) < (length << 3))
        ++count[1];
    count[1] += (length >> 29);

    const unsigned partLength = 64 - index;
    unsigned i = 0;
    // If the input completes the buffer, the buffer is filled and compressed, whole blocks are
    // then compressed straight from data, and the rest is buffered from 0. For example, index 6
    // with length 200: 58 bytes fill the buffer, 128 go straight through and 14 are kept.
    if (length >= partLength) {
        std::memcpy(&buffer[index], data, partLength);
        Transform(buffer);
        for (i = partLength; i + 63 < length; i += 64)
            Transform(&data[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&buffer[index], &data[i], length - i);
}

HandMd5& HandMd5::Finalize()
{
    // 0x80 followed by zeros.
    static const unsigned char padding[64] = {0x80};
    // A second Finalize returns at once and keeps the digest written the first time.
    if (finalized)
        return *this;

    unsigned char bits[8];
    // The length is captured before padding, since the padding Updates add to count.
    Encode(bits, count, 8);
    const unsigned index = (count[0] >> 3) & 0x3F;
    // Pads to 56 bytes past a block boundary so that the 8-byte length ends a block. Index 10
    // needs 46 bytes, and index 56 needs 64 (120 - 56).
    const unsigned padLength = (index < 56) ? (56 - index) : (120 - index);
    Update(padding, padLength);
    Update(bits, 8);
    Encode(digest, state, 16);

    // The buffered input and the count are wiped once the digest is stored.
    std::memset(buffer, 0, sizeof(buffer));
    count[0] = 0;
    count[1] = 0;
    finalized = true;
    return *this;
}

void HandMd5::Transform(const unsigned char block[64])
{
    // Four rounds of 16 steps run over the block's 16 little-endian words, and each step rotates
    // the roles of a, b, c and d. The results are then added into state.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    Decode(x, block, 64);

    FF(a, b, c, d, x[0], 7, 0xd76aa478);   FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);  FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);   FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);  FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);   FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1); FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);  FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e); FF(b, c, d, a, x[15], 22, 0x49b40821);

    GG(a, b, c, d, x[1], 5, 0xf61e2562);   GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51); GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);   GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681); GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);   GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);  GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);  GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);  GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    HH(a, b, c, d, x[5], 4, 0xfffa3942);   HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122); HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);   HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);  HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);  HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);  HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);   HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8); HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    II(a, b, c, d, x[0], 6, 0xf4292244);   II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7); II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);  II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d); II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);   II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);  II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);   II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);  II(b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The local copy of the block's words is cleared before returning.
    std::memset(x, 0, sizeof(x));
}

// ---- Benchmarks

const std::vector<unsigned char>& Data()
{
    // One MiB of bytes from a fixed seed, made on first use and shared by every benchmark. Each
    // size hashes the same prefix on every run.
    static const std::vector<unsigned char> data = [] {
        std::mt19937 random(1);
        std::vector<unsigned char> bytes(1 << 20);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        return bytes;
    }();
    return data;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20); }

// Reports throughput as iterations times the size in bytes, which makes the three sizes
// comparable.
void Bytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

// A fresh object per call, as the callers make them.
void BM_Crc32Hand(benchmark::State& state)
{
    const auto length = static_cast<uint32_t>(state.range(0));
    // A new HandCrc32 per iteration means building its 256-entry table is part of the timed work.
    for (auto _ : state)
        benchmark::DoNotOptimize(HandCrc32().Update(Data().data(), length));
    Bytes(state);
}
BENCHMARK(BM_Crc32Hand)->Apply(Sizes);

void BM_Crc32Zlib(benchmark::State& state)
{
    const auto length = static_cast<uint32_t>(state.range(0));
    // Same loop shape as BM_Crc32Hand, so the only difference in the timed work is the class.
    for (auto _ : state)
        benchmark::DoNotOptimize(XCrc32().Update(Data().data(), length));
    Bytes(state);
}
BENCHMARK(BM_Crc32Zlib)->Apply(Sizes);

void BM_Sha1Hand(benchmark::State& state)
{
    const auto length = static_cast<unsigned>(state.range(0));
    uint32_t words[5];
    for (auto _ : state) {
        // The object is made inside the loop, so each iteration times setting the starting state,
        // the input and the padding in Result.
        HandSha1 sha;
        sha.Input(Data().data(), length);
        benchmark::DoNotOptimize(sha.Result(words));
    }
    Bytes(state);
}
BENCHMARK(BM_Sha1Hand)->Apply(Sizes);

void BM_Sha1OpenSsl(benchmark::State& state)
{
    const auto length = static_cast<unsigned>(state.range(0));
    uint32_t words[5];
    for (auto _ : state) {
        SHA1 sha;
        sha.Input(Data().data(), length);
        benchmark::DoNotOptimize(sha.Result(words));
    }
    Bytes(state);
}
BENCHMARK(BM_Sha1OpenSsl)->Apply(Sizes);

void BM_Md5Hand(benchmark::State& state)
{
    const auto length = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        HandMd5 md5;
        md5.Update(Data().data(), length);
        // Finalize pads and writes the digest, and passing the digest pointer to DoNotOptimize
        // keeps that work from being dropped.
        benchmark::DoNotOptimize(md5.Finalize().Digest());
    }
    Bytes(state);
}
BENCHMARK(BM_Md5Hand)->Apply(Sizes);

void BM_Md5OpenSsl(benchmark::State& state)
{
    const auto length = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        MD5 md5;
        md5.Update(Data().data(), length);
        // Finalize's result is passed to DoNotOptimize, as in BM_Md5Hand.
        benchmark::DoNotOptimize(md5.Finalize());
    }
    Bytes(state);
}
BENCHMARK(BM_Md5OpenSsl)->Apply(Sizes);

} // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
