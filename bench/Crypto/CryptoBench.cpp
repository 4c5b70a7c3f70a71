// Goals on the reference machine, with a 2048-bit key and a 64-byte answer: encrypting (public key import
// included, as the application does per prompt) under 0.2 ms, decrypting under 2 ms; a key pair under 1 s on average
// (its time varies with the primes found).
#include "Platform/Crypto/AnswerEncryption.h"

#include <benchmark/benchmark.h>

using namespace tarn::crypto;

namespace {

const QString answer = QString(64, u'a');

const PrivateKey &benchKey()
{
    static const PrivateKey key = PrivateKey::generate().value();
    return key;
}

void encryptAnswerFromWireKey(benchmark::State &state)
{
    const QByteArray wire = benchKey().publicKey().toDer();
    for (auto _ : state) {
        const Result<PublicKey> key = PublicKey::fromBytes(wire);
        Result<QByteArray> sealed = encryptAnswer(*key, answer);
        if (!sealed)
            state.SkipWithError(qPrintable(sealed.errorMessage()));
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(encryptAnswerFromWireKey);

void decryptAnswer(benchmark::State &state)
{
    const QByteArray sealed = encryptAnswer(benchKey().publicKey(), answer).value();
    for (auto _ : state) {
        Result<SecureBytes> opened = decrypt(benchKey(), sealed);
        if (!opened)
            state.SkipWithError(qPrintable(opened.errorMessage()));
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(decryptAnswer);

void generateKeyPair(benchmark::State &state)
{
    for (auto _ : state) {
        Result<PrivateKey> key = PrivateKey::generate();
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(generateKeyPair)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
