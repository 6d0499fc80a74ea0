#!/usr/bin/env bash
# Builds the load-path fuzz target with clang (libFuzzer, ASan, UBSan) into build-fuzz
# and runs it for SECONDS (default 300), seeded with the project's own small files,
# the regression inputs and the smaller files of the corpus.
# New crashing or hanging inputs land in build-fuzz/findings/; keep them as
# regression inputs in tests/a3dlib/regressions/.
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options…]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null
seeds="$build/seeds"
work="$build/corpus"
mkdir -p "$seeds" "$work" "$build/findings"
"$build/make_fuzz_seeds" "$seeds"
if [ -d "$root/tests/a3dlib/regressions" ]; then
  find "$root/tests/a3dlib/regressions" -type f -exec cp {} "$seeds/" \;
fi
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  # Large streams make every run slow; the small ones reach the same parsers.
  find "$corpus/prc" "$corpus/asy" -name '*.prc' -size -40k -exec cp {} "$seeds/" \;
else
  echo "fuzz: no corpus at $corpus; seeding with the project's own files only"
fi
cd "$build/findings"
exec "$build/prc_load_fuzzer" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 "$@"
