#!/usr/bin/env bash
# Fuzzes the key file reader and the key decryption with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. Not part of CI.
#   scripts/fuzz-keys.sh [seconds]     (default 300)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${1:-300}

# libstdc++ 12's <expected> needs clang 16 (conditionally trivial special members).
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev
  else
    echo "needs clang-16 and libclang-rt-16-dev" >&2
    exit 1
  fi
fi

out=build/fuzz
mkdir -p "$out/corpus"
# clang 16 announces an older concepts level than it implements; libstdc++ checks it.
clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
  -Isrc fuzz/portable_key_fuzz.cpp \
  src/keys/portable_format.cpp src/keys/portable_crypto.cpp src/keys/private_jwk.cpp \
  src/platform/crypto_posix.cpp src/platform/p256_curve.cpp src/platform/random_posix.cpp \
  -lcrypto -o "$out/portable_key_fuzz"

# Seeds: a real key file (way in 0) and the JWK of the fuzz target's fixed key (way in 1).
if [ -z "$(ls -A "$out/corpus")" ]; then
  node tests/keys/webcrypto_peer.js create "$out/sample.vorla" 12345678 VORLA-K-000001 >/dev/null
  { printf '\0'; cat "$out/sample.vorla"; } > "$out/corpus/keyfile"
  printf '\1{"kty":"EC","crv":"P-256","x":"axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY","y":"T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU","d":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE"}' > "$out/corpus/jwk"
fi

"$out/portable_key_fuzz" "$out/corpus" -max_total_time="$seconds" -print_final_stats=1
