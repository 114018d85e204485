#!/usr/bin/env bash
# Builds the libFuzzer target of the FatturaPA reader with clang, ASan and UBSan.
# Not part of the normal build nor of CI.
#
#   tests/fatture/xml_import/fuzz/build_fuzzer.sh [output folder]   (default: build-fuzz)
#   build-fuzz/fuzz_payload_da_bytes corpus/ -max_total_time=600 -timeout=10 -rss_limit_mb=2048
#
# Seed the corpus with the small samples of tests/fixtures/fatturapa and use
# -dict=tests/fatture/xml_import/fuzz/fatturapa.dict -max_len=65536.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DVT_FUZZ_PAYLOAD -DVT_APP_LIBRARY -I"$root/app" \
  $(pkg-config --cflags Qt6Core libzip openssl libxml-2.0) \
  "$root/tests/fatture/xml_import/fuzz/fuzz_payload_da_bytes.cpp" \
  "$root/app/services/fatture/fattura_xml_import_service.cpp" \
  "$root/app/services/fatture/albero_xml.cpp" \
  "$root/app/utils/data_iso.cpp" \
  $(pkg-config --libs Qt6Core libzip libcrypto libxml-2.0) \
  -o "$out/fuzz_payload_da_bytes"
echo "$out/fuzz_payload_da_bytes"
