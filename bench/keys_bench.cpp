// Cost of unlocking a key: the PIN derivation next to the same derivation in the
// browser's WebCrypto (Node) and in a bare OpenSSL call, and the routine signing path
// of a trusted PC (decrypt with stored unlock material, then sign).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "keys/portable_crypto.h"
#include "platform/crypto.h"

namespace {

constexpr std::string_view kPin = "correct horse 42";

struct SealedFixture {
    vorla::SealedPortableKey sealed;
    vorla::Bytes salt;

    static const SealedFixture& get() {
        static const SealedFixture fixture = [] {
            SealedFixture f;
            auto key = vorla::platform::generateP256Key();
            f.sealed = std::move(*vorla::encryptPortablePrivate(*key, kPin));
            f.salt = *vorla::decodeB64u(f.sealed.payload.crypto.salt);
            return f;
        }();
        return fixture;
    }
};

void BM_DerivePortableUnlock(benchmark::State& state) {
    const auto& f = SealedFixture::get();
    for (auto _ : state) {
        auto unlock = vorla::derivePortableUnlock(kPin, f.sealed.payload);
        if (!unlock) state.SkipWithError(unlock.error().message().c_str());
        benchmark::DoNotOptimize(unlock);
    }
}
BENCHMARK(BM_DerivePortableUnlock)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenSslPbkdf2(benchmark::State& state) {
    const auto& f = SealedFixture::get();
    unsigned char out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(kPin.data(), static_cast<int>(kPin.size()), f.salt.data(), static_cast<int>(f.salt.size()),
                          310000, EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond)->Iterations(20);

// One Node process per iteration; the script times a single deriveBits call after a
// warm-up, and that time is the iteration's.
void BM_WebCryptoPbkdf2(benchmark::State& state) {
    const auto& f = SealedFixture::get();
    std::string command = "node " VORLA_SOURCE_DIR "/tests/keys/webcrypto_peer.js pbkdf2 '" + std::string(kPin) +
                          "' " + f.sealed.payload.crypto.salt + " 310000";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        double ms = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
            pclose(pipe);
        }
        if (ms < 0) {
            state.SkipWithError("node did not answer");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_WebCryptoPbkdf2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_DecryptAndSign(benchmark::State& state) {
    const auto& f = SealedFixture::get();
    for (auto _ : state) {
        auto key = vorla::decryptPrivateKey(f.sealed.unlock, f.sealed.payload);
        if (!key) {
            state.SkipWithError(key.error().message().c_str());
            break;
        }
        auto signature = vorla::signRaw(*key, "challenge-0123456789abcdef");
        benchmark::DoNotOptimize(signature);
    }
}
BENCHMARK(BM_DecryptAndSign)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
