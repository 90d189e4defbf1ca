// Encrypting and decrypting a stored secret through the full secret format (random nonce,
// AES-256-GCM, base64, UTF-8 check on the way back).

#include <benchmark/benchmark.h>

#include "src/services/master_key.h"

namespace {

void BM_EncryptSecret(benchmark::State& state) {
  qm::services::MasterKey key = qm::services::generate_master_key();
  std::string plain(static_cast<size_t>(state.range(0)), 'k');
  for (auto _ : state) {
    auto sealed = qm::services::encrypt_with_key(key, plain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DecryptSecret(benchmark::State& state) {
  qm::services::MasterKey key = qm::services::generate_master_key();
  std::string plain(static_cast<size_t>(state.range(0)), 'k');
  std::string sealed = qm::services::encrypt_with_key(key, plain).value();
  for (auto _ : state) {
    auto opened = qm::services::decrypt_with_key(key, sealed);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_EncryptSecret)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_DecryptSecret)->Arg(1024)->Arg(1 << 20);

}  // namespace
