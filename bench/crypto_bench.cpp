// Throughput of the digests and IDEA, and the 1024-bit RSA public
// operation; OpenSSL's for comparison when it was found at build time.
//
// The pairs that scripts/bench.sh turns into ratios, each measured with the
// same data in the same run:
//   Lib_Md5/N, Lib_Sha1/N  against  Ref_Md5/N, Ref_Sha1/N (OpenSSL), N = 64, 1024, 1 MiB
//   Lib_Rsa1024            against  Ref_Rsa1024 (OpenSSL)
//   Lib_Idea               against  Ref_Idea (libgcrypt), 1 MiB ECB
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "crypto/idea.h"
#include "crypto/md5.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/sha1_x86.h"

#if defined(SKP_BENCH_GCRYPT)
#include <gcrypt.h>
#endif
#if defined(SKP_BENCH_OPENSSL)
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#endif

using namespace skp;

namespace {

constexpr std::size_t kMiB = 1 << 20;

// Built on the first call and shared by the digest and cipher benchmarks, so both sides of a pair
// see equal bytes. The pattern runs 7, 138, 13 and so on (mod 256) and repeats after 256 bytes.
// Callers that change their input in place must copy it first.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kMiB);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 131 + 7);
        return d;
    }();
    return data;
}

// A 1024-bit modulus (product of two primes) and a block below it.
const unsigned char kModulus[128] = {
    0xde, 0xea, 0x09, 0xd1, 0xf2, 0x96, 0x39, 0x29, 0xe0, 0x0a, 0x58, 0x8f, 0x61, 0x45, 0x09, 0x39,
    0xed, 0x31, 0xe5, 0xca, 0x04, 0x2e, 0x52, 0x23, 0x2b, 0xe9, 0x47, 0xe5, 0xb5, 0xaa, 0xdf, 0x60,
    0x6c, 0x85, 0xe7, 0xa0, 0x9d, 0x21, 0x21, 0x42, 0x6e, 0xe7, 0xd6, 0x43, 0x0c, 0xcb, 0x26, 0x08,
    0xa8, 0xc2, 0x99, 0x1d, 0x8c, 0x57, 0x59, 0xae, 0x77, 0x7c, 0xb2, 0x57, 0x24, 0xa8, 0x67, 0x91,
    0x91, 0x6f, 0x83, 0xef, 0xa3, 0x53, 0x0d, 0xcb, 0xc4, 0x94, 0xba, 0x23, 0x0f, 0x31, 0x14, 0x0b,
    0x64, 0xe3, 0x93, 0x89, 0xf2, 0xf1, 0xb0, 0x6a, 0x67, 0x73, 0x8b, 0x97, 0xa9, 0xe5, 0xd5, 0xff,
    0x7d, 0xac, 0x92, 0x7a, 0x9e, 0xa1, 0xb5, 0x94, 0x8a, 0x27, 0x63, 0xa7, 0x3e, 0xeb, 0x65, 0x24,
    0xc9, 0xe0, 0x78, 0xcf, 0x54, 0xd3, 0x26, 0x66, 0x77, 0x89, 0xe2, 0x9a, 0x69, 0xd9, 0xdc, 0xb1,
};

// The bytes run from 1 to 128. The leading 0x01 is below the modulus's leading 0xde, so the block
// as a big-endian number is smaller than the modulus, which RSA without padding requires.
void Block(unsigned char out[128]) {
    for (int i = 0; i < 128; ++i) out[i] = static_cast<unsigned char>(i + 1);
}

void BM_Md5(benchmark::State& state) {
    unsigned char digest[16];
    for (auto _ : state) {
        Md5(Data().data(), Data().size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_Md5);

void BM_Sha1(benchmark::State& state) {
    unsigned char digest[20];
    for (auto _ : state) {
        // A new object for every digest, so each iteration starts from the initial state and its
        // construction is part of the measured cost.
        CSha1 sha;
        sha.Update(Data().data(), Data().size());
        sha.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_Sha1);

// The block functions alone: the portable one and, where the CPU has them,
// the SHA extensions (CSha1 uses the latter then).
void BM_Sha1BlocksPortable(benchmark::State& state) {
    for (auto _ : state) {
        // The standard SHA-1 starting words, set again each time because the block function
        // updates h in place. The call covers 1 MiB / 64 = 16,384 whole blocks; there is no
        // padding block, unlike in BM_Sha1.
        std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        Sha1BlocksPortable(h, Data().data(), kMiB / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_Sha1BlocksPortable);

void BM_Sha1BlocksShaExt(benchmark::State& state) {
    // The extension instructions would fault on a CPU that lacks them, so the check must come
    // before the first call. The benchmark is then reported as skipped with an error instead of
    // ending the program.
    if (!Sha1HasShaExtensions()) {
        state.SkipWithError("no SHA extensions on this CPU");
        return;
    }
    for (auto _ : state) {
        std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        Sha1BlocksShaExt(h, Data().data(), kMiB / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_Sha1BlocksShaExt);

void BM_IdeaEcb(benchmark::State& state) {
    // A private copy, because IdeaEcb overwrites its buffer. Each iteration encrypts the output of
    // the one before; the length stays 1 MiB, so the amount of work is the same.
    std::vector<unsigned char> buffer(Data());
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        IdeaEcb(0, key, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(BM_IdeaEcb);

void BM_RsaPublic1024(benchmark::State& state) {
    // The key is two leading bytes followed by the 128-byte modulus, 130 in all. No exponent is
    // passed: the comparison in BM_OpenSslRsaPublic1024 expects the result for 65537.
    unsigned char key[130] = {0x30, 0x82};
    std::memcpy(key + 2, kModulus, 128);
    unsigned char block[128], out[128];
    Block(block);
    for (auto _ : state) {
        // A zero return means failure, the reverse of the convention of the exports that return 0
        // for success.
        if (!RsaPublicBlock(block, 128, key, 130, out, 128)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RsaPublic1024);

// ---------------------------------------------------------------- pairs: ours

void Lib_Md5(benchmark::State& state) {
    // Takes the first n bytes of the shared data, so n must not exceed kMiB. At 64 bytes the fixed
    // cost of starting and finishing a digest weighs most; at 1 MiB the block function does.
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    unsigned char digest[16];
    for (auto _ : state) {
        Md5(Data().data(), n, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(Lib_Md5)->Arg(64)->Arg(1024)->Arg(kMiB);

void Lib_Sha1(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    unsigned char digest[20];
    for (auto _ : state) {
        CSha1 sha;
        sha.Update(Data().data(), n);
        sha.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(Lib_Sha1)->Arg(64)->Arg(1024)->Arg(kMiB);

// Runs the same body under the name that the ratio script pairs with Ref_Rsa1024, so the two names
// cannot drift apart in what they measure.
void Lib_Rsa1024(benchmark::State& state) { BM_RsaPublic1024(state); }
BENCHMARK(Lib_Rsa1024);

void Lib_Idea(benchmark::State& state) { BM_IdeaEcb(state); }
BENCHMARK(Lib_Idea);

#if defined(SKP_BENCH_OPENSSL)

// The one-shot call sets up and releases a digest context each time, a cost that RefDigest avoids
// by keeping one context.
void Digest(benchmark::State& state, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(Data().data(), Data().size(), digest, &len, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}

void BM_OpenSslMd5(benchmark::State& state) { Digest(state, EVP_md5()); }
BENCHMARK(BM_OpenSslMd5);
void BM_OpenSslSha1(benchmark::State& state) { Digest(state, EVP_sha1()); }
BENCHMARK(BM_OpenSslSha1);

// Builds a public key from the same modulus as BM_RsaPublic1024, times the raw operation, then
// checks after the loop that both libraries agree. Key building and the check stay outside the
// timing.
void BM_OpenSslRsaPublic1024(benchmark::State& state) {
    BIGNUM* n = BN_bin2bn(kModulus, 128, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, 65537);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder refers to n and e until this call turns them into a parameter array, so neither
    // number may be freed before it.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fromCtx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(fromCtx);
    EVP_PKEY_fromdata(fromCtx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    // Without padding the operation is the plain power modulo n, which is what RsaPublicBlock is
    // compared with. The input must then be as long as the modulus, 128 bytes.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    unsigned char block[128], out[128];
    Block(block);
    for (auto _ : state) {
        // Set for every call: OpenSSL reads it as the room in out and writes the result length
        // back into it.
        std::size_t outLen = sizeof out;
        if (EVP_PKEY_encrypt(ctx, out, &outLen, block, sizeof block) != 1) state.SkipWithError("openssl failed");
        benchmark::DoNotOptimize(out);
    }
    // Same answer as ours.
    unsigned char key[130] = {0x30, 0x82};
    std::memcpy(key + 2, kModulus, 128);
    unsigned char ours[128];
    RsaPublicBlock(block, 128, key, 130, ours, 128);
    // out still holds the result of the last iteration. A mismatch marks the whole benchmark as
    // failed, so no ratio rests on two different computations.
    if (std::memcmp(ours, out, 128) != 0) state.SkipWithError("results differ");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(fromCtx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(e);
    BN_free(n);
}
BENCHMARK(BM_OpenSslRsaPublic1024);

// ---------------------------------------------------------------- pairs: OpenSSL

// The fastest way through OpenSSL: the algorithm fetched once, one context
// used again for every digest.
void RefDigest(benchmark::State& state, const char* name) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        // Starts the context afresh. After EVP_DigestFinal_ex it takes no more data until it is
        // initialised again, so this call belongs inside the loop.
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, Data().data(), n);
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Ref_Md5(benchmark::State& state) { RefDigest(state, "MD5"); }
BENCHMARK(Ref_Md5)->Arg(64)->Arg(1024)->Arg(kMiB);
void Ref_Sha1(benchmark::State& state) { RefDigest(state, "SHA1"); }
BENCHMARK(Ref_Sha1)->Arg(64)->Arg(1024)->Arg(kMiB);
void Ref_Rsa1024(benchmark::State& state) { BM_OpenSslRsaPublic1024(state); }
BENCHMARK(Ref_Rsa1024);

#endif

#if defined(SKP_BENCH_GCRYPT)

// ---------------------------------------------------------------- pair: libgcrypt

// IDEA in ECB mode with the key set for every run, as IdeaEcb expands it.
void Ref_Idea(benchmark::State& state) {
    // This call also initialises libgcrypt, so it has to come before any other use of the library;
    // the control call below then declares the initialisation finished.
    if (!gcry_check_version(nullptr)) {
        state.SkipWithError("libgcrypt did not start");
        return;
    }
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    gcry_cipher_hd_t h = nullptr;
    // A libgcrypt build may leave IDEA out. The open then fails, and the benchmark is skipped with
    // no handle to close.
    if (gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0) != 0) {
        state.SkipWithError("libgcrypt has no IDEA");
        return;
    }
    std::vector<unsigned char> buffer(Data());
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        gcry_cipher_setkey(h, key, sizeof key);
        // A null input with length 0 tells libgcrypt to encrypt the buffer in place, as IdeaEcb
        // does. ECB needs whole 8-byte blocks; 1 MiB is 131,072 of them.
        gcry_cipher_encrypt(h, buffer.data(), buffer.size(), nullptr, 0);
        benchmark::DoNotOptimize(buffer.data());
    }
    gcry_cipher_close(h);
    // The same cipher text as ours.
    std::vector<unsigned char> ours(Data()), theirs(Data());
    // Both sides start from fresh copies of the data, because buffer has been encrypted once per
    // iteration by now. The comparison also shows that a first argument of 0 makes IdeaEcb
    // encrypt.
    IdeaEcb(0, key, ours.data(), ours.size());
    gcry_cipher_open(&h, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_ECB, 0);
    gcry_cipher_setkey(h, key, sizeof key);
    gcry_cipher_encrypt(h, theirs.data(), theirs.size(), nullptr, 0);
    gcry_cipher_close(h);
    if (ours != theirs) state.SkipWithError("results differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMiB);
}
BENCHMARK(Ref_Idea);

#endif

}  // namespace
