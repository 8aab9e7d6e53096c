// CSymmetricCipher against the cryptographic library called directly, deciphering 64 MiB with
// AES-256 in CTR mode: the wrapper (its stream filter and output buffer), the library's cipher
// object alone into a ready buffer, and the library's own filter into a string. Each deciphers
// once before the timing, so that the runs measure the deciphering and not the first touch of
// a fresh output buffer, and runs for two seconds at least.
#include "volume/crypto/algmid.h"
#include "volume/crypto/cipher.h"

#include <benchmark/benchmark.h>

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>

#include <string>

using namespace Dunmere;
using namespace Dunmere::Crypto;

namespace {

constexpr uint32_t kSize = 64 << 20;
constexpr uint32_t kCipherId = MakeCipherId(kCipherAes, 256);

const byteEx& PassPhrase() {
    static const byteEx phrase(reinterpret_cast<const uint8_t*>("bench pass phrase"), 17);
    return phrase;
}

// The cipher text is what the deciphering gets; its content does not change the work.
const std::string& CipherText() {
    static const std::string text = [] {
        std::string s;
        for (int i = 0; s.size() < kSize; ++i)
            s += "block " + std::to_string(i * 7919 % 4099);
        s.resize(kSize);
        return s;
    }();
    return text;
}

// The library's decryptor keyed as the wrapper keys itself, again on every message, as the
// wrapper's Decrypt does.
class CLibraryDecryptor {
public:
    CLibraryDecryptor() {
        CSymmetricCipher::DeriveKeyIV(kCipherId, kModeCtr, PassPhrase(), _key, _iv);
    }

    CryptoPP::SymmetricCipher& Keyed() {
        _decryptor.SetKeyWithIV(_key.data(), _key.size(), _iv.data(), _iv.size());
        return _decryptor;
    }

private:
    byteEx _key, _iv;
    CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption _decryptor;
};

void Wrapper(benchmark::State& state) {
    const std::string& cipher = CipherText();
    CSymmetricCipher wrapper(kCipherId, PassPhrase(), kCipherDecryptor, kModeCtr);
    byteEx plain;
    auto run = [&] {
        wrapper.Decrypt(plain, cipher.data(), kSize);
        benchmark::DoNotOptimize(plain.data());
    };
    run();
    for (auto _ : state)
        run();
    state.SetBytesProcessed(state.iterations() * int64_t(kSize));
}

void LibraryProcessData(benchmark::State& state) {
    const std::string& cipher = CipherText();
    CLibraryDecryptor decryptor;
    std::string plain(kSize, '\0');
    auto* out = reinterpret_cast<CryptoPP::byte*>(plain.data());
    auto run = [&] {
        decryptor.Keyed().ProcessData(out, reinterpret_cast<const CryptoPP::byte*>(cipher.data()),
                                      kSize);
        benchmark::DoNotOptimize(out);
    };
    run();
    for (auto _ : state)
        run();
    state.SetBytesProcessed(state.iterations() * int64_t(kSize));
}

void LibraryFilter(benchmark::State& state) {
    const std::string& cipher = CipherText();
    CLibraryDecryptor decryptor;
    std::string plain;
    auto run = [&] {
        plain.clear();
        CryptoPP::StringSource(cipher, true,
                               new CryptoPP::StreamTransformationFilter(
                                   decryptor.Keyed(), new CryptoPP::StringSink(plain)));
        benchmark::DoNotOptimize(plain.data());
    };
    run();
    for (auto _ : state)
        run();
    state.SetBytesProcessed(state.iterations() * int64_t(kSize));
}

} // namespace

BENCHMARK(Wrapper)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(LibraryProcessData)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(LibraryFilter)->Unit(benchmark::kMillisecond)->MinTime(2);
