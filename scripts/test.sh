#!/usr/bin/env bash
# Builds everything and runs every test suite: the front end (Vitest), the stand-in backend's own
# tests (node --test against a started instance), the C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (including the end-to-end tests of the real
# window under Xvfb), formatting, clang-tidy and the check of the test files compiled together, and
# a short run of every fuzz target. Ends with one summary line.
# Order: both C++ builds (release with the benchmarks, then the sanitizer build) start at once, in the background,
# beside the front end's and the stand-in's tests; clang-tidy and then the fuzz build run beside
# everything, at a lower priority still, from as soon as the sanitizer build is configured (tidy needs
# only its compile commands). The C++ tests start when both builds are done; the fuzz targets run
# last. Each part's output is shown in its section. The front end is built once (scripts/ui.sh
# skips a build whose inputs have not changed).
# bench/README.md ("The test command") has what each part costs cold.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs=$(nproc)
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}" # the sanitizer and fuzz builds together pass the 5G default
bash scripts/install-deps.sh || exit 1

passed=0 failed=0
add_counts() { # "N passed, M failed" pairs from a suite
  passed=$((passed + $1)); failed=$((failed + $2))
}
status=0

mkdir -p build
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# The C++ builds, a little below the tests that run meanwhile (the front end's jsdom cases wait on
# timers); their own output goes to a log that their section shows.
rm -f build/release-build.log build/asan-build.log build/builds.status
cmake --preset release >build/release-build.log 2>&1; release_configured=$?
cmake --preset asan >build/asan-build.log 2>&1; asan_configured=$?
(
  release=1 asan=1
  if [ "$release_configured" = 0 ] && nice -n 5 cmake --build build/release -j "$jobs" --target tobrel benches >>build/release-build.log 2>&1; then release=0; fi
  if [ "$asan_configured" = 0 ] && nice -n 5 cmake --build build/asan -j "$jobs" >>build/asan-build.log 2>&1; then asan=0; fi
  echo "$release $asan" >build/builds.status
) &
builds_pid=$!

# clang-tidy (src/, the checks of .clang-tidy; it needs only the configured compile commands) and
# the fuzz build need only processors: they run beside everything else, below the builds, and
# their output is shown once the C++ tests are done.
rm -f build/tidy.log build/fuzz-build.log build/beside.status
(
  tidy=0 fuzz=0
  nice -n 15 bash scripts/tidy.sh build/asan >build/tidy.log 2>&1 || tidy=1
  if CC=clang CXX=clang++ cmake --preset fuzz >build/fuzz-build.log 2>&1 &&
     nice -n 15 cmake --build build/fuzz -j "$jobs" >>build/fuzz-build.log 2>&1; then :; else fuzz=1; fi
  echo "$tidy $fuzz" >build/beside.status
) &
beside_pid=$!
fuzz_built=0
finish_beside_tests() {
  wait "$beside_pid"
  read -r tidy_failed fuzz_failed <build/beside.status || { tidy_failed=1; fuzz_failed=1; }
  echo "== clang-tidy (src/, the checks of .clang-tidy)"
  cat build/tidy.log
  [ "$tidy_failed" = 0 ] || { status=1; add_counts 0 1; }
  if [ "$fuzz_failed" = 0 ]; then fuzz_built=1; else tail -60 build/fuzz-build.log; fi
}

echo "== front end"
# The areas' order and the absence of import circles (a second; the script lists what breaks them).
node scripts/check-ui-layers.mjs || { status=1; add_counts 0 1; }
# Formatting and exports nothing uses: a failure counts as one failed check.
bash scripts/ui.sh format:check >/dev/null || { echo "front end: not formatted (npm run format in ui/)"; status=1; add_counts 0 1; }
bash scripts/ui.sh lint:exports || { status=1; add_counts 0 1; }
if bash scripts/ui.sh build && bash scripts/ui.sh test -- --reporter=default --reporter=json --outputFile=../build/vitest.json; then :; else status=1; fi
if [ -f build/vitest.json ]; then
  read -r p f < <(python3 -c 'import json,sys;d=json.load(open("build/vitest.json"));print(d["numPassedTests"],d["numFailedTests"])')
  add_counts "$p" "$f"
else
  add_counts 0 1
fi

echo "== stand-in backend (node --test)"
mkdir -p build
rm -f build/devbackend-tests.tap
bash devbackend/test/run.sh --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$root/build/devbackend-tests.tap" || status=1
if [ -f build/devbackend-tests.tap ]; then
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' build/devbackend-tests.tap | tail -n1)
  f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' build/devbackend-tests.tap | tail -n1)
  add_counts "${p:-0}" "${f:-1}"
else
  add_counts 0 1
fi

echo "== C++ formatting (.clang-format)"
# A failure counts as one failed check.
bash scripts/format-check.sh || { status=1; add_counts 0 1; }

echo "== C++ test files compiled together (file-local names one file could take for another's)"
# A failure counts as one failed check; it reads the sanitizer build's configured list of files.
if [ "$asan_configured" = 0 ]; then
  python3 scripts/check-unity-names.py build/asan || { status=1; add_counts 0 1; }
fi

wait "$builds_pid"
read -r release_failed asan_failed <build/builds.status || { release_failed=1; asan_failed=1; }
echo "== release application and benchmarks (the build scripts/run.sh starts; one end-to-end test runs it; the benchmarks are built only here)"
cat build/release-build.log
[ "$release_failed" = 0 ] || { status=1; add_counts 0 1; }

echo "== C++ (asan + ubsan)"
cat build/asan-build.log
if [ "$asan_failed" = 0 ]; then
  # A test that fails is run once more and counts as passed only if that run passes; the failed
  # run's output stays above in the log, and the list below names every test that needed it. The
  # end-to-end tests drive a real window on a machine that may be loaded: a timing fault they meet
  # once is to be mended, not to cost a run (those seen are listed in bench/README.md).
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --repeat until-pass:2 --output-junit "$root/build/ctest.xml" | tee build/ctest.log
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
  again=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Timeout\|Exception\).*/\1/p' build/ctest.log | sort -u)
  [ -z "$again" ] || { echo "== C++: tests that failed a run and were run once more (see above):"; echo "$again"; }
  if [ -f build/ctest.xml ]; then
    read -r p f < <(python3 -c '
import xml.etree.ElementTree as E
r=E.parse("build/ctest.xml").getroot()
t=int(r.get("tests",0)); f=int(r.get("failures",0))+int(r.get("errors",0) or 0); print(t-f-int(r.get("skipped",0) or 0), f)')
    add_counts "$p" "$f"
  fi
else
  status=1; add_counts 0 1
fi

finish_beside_tests

echo "== fuzz (libFuzzer, short runs)"
if [ "$fuzz_built" = 1 ]; then
  out=$(bash scripts/fuzz.sh); rc=$?; echo "$out"
  [ $rc -eq 0 ] || status=1
  read -r p f < <(echo "$out" | sed -n 's/^fuzz: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p')
  add_counts "${p:-0}" "${f:-1}"
else
  status=1; add_counts 0 1
fi

[ "$failed" -gt 0 ] && status=1
echo "all: $passed passed, $failed failed"
exit $status
