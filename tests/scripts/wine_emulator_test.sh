#!/usr/bin/env bash
# wine_emulator_test.sh EMULATOR...: the runner that ctest starts the Windows build's programs with
# (scripts/lib/wine-emulator.sh), with bash in place of wine and the program. What ctest reads from
# it must end when the program ends, even while a process that the program started (as wine starts
# its desktop) lives on; complete, as it comes, with the program's exit code.
set -u
emulator=("$@")
work="$(mktemp -d)"
mkfifo "$work/out" "$work/go" "$work/linger"
# The lifelines: the program waits on go, its lasting process on linger. This script holds them
# open, so both end with it however it ends.
exec 6<>"$work/go" 7<>"$work/linger"
trap 'exec 6>&- 7>&-; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# run PROGRAM: starts PROGRAM (bash code, $1 is the work folder) through the emulator, its output
# on fd 5 of this script; sets pid.
run() {
  "${emulator[@]}" bash -c "$1" _ "$work" >"$work/out" 2>&1 6>&- 7>&- &
  pid=$!
  exec 5<"$work/out"
}

# A program that leaves a process behind which keeps its standard error, and ends with a failure.
run '
  bash -c "echo \$\$ >\"\$1/lingerer.part\"; mv \"\$1/lingerer.part\" \"\$1/lingerer\"; read -r _ <\"\$1/linger\"" _ "$1" &
  until [ -s "$1/lingerer" ]; do sleep 0.05; done
  seq 1 30000
  echo "to standard error" >&2
  echo "the last line"
  exit 3'
cat <&5 >"$work/got" &
reader=$!
wait "$pid"
status=$?
lingerer="$(cat "$work/lingerer")"
for fd in "/proc/$lingerer/fd"/*; do
  if [ "$(readlink "$fd")" = "$work/out" ]; then
    fail "the process the program left behind holds the output that ctest reads"
    echo >&7  # lets it end, and with it the output
    break
  fi
done
wait "$reader"
kill -0 "$lingerer" 2>/dev/null || fail "the process the program left behind has ended: nothing was tested"
echo >&7
[ "$status" = 3 ] || fail "exit code $status, not the program's 3"
expected="$( { seq 1 30000; echo "to standard error"; echo "the last line"; } )"
[ "$(cat "$work/got")" = "$expected" ] ||
  fail "the output is not the program's: $(wc -l <"$work/got") lines, the last: $(tail -n 1 "$work/got")"
exec 5<&-

# A program stopped while it runs, as ctest stops one at its time limit: what it wrote has come
# while it ran, and the output ends with it.
run 'echo "[ RUN      ] Stuck.Case"; read -r _ <"$1/go"'
IFS= read -r first <&5
[ "$first" = "[ RUN      ] Stuck.Case" ] || fail "the running program's first line: '$first'"
{ kill -KILL "$pid"; wait "$pid"; status=$?; } 2>/dev/null  # without bash's word on the kill
rest="$(cat <&5)"
[ "$status" = 137 ] || fail "exit status $status of the stopped program, not 137"
[ -z "$rest" ] || fail "output after the stop: '$rest'"
exec 5<&-

[ $failed = 0 ] && echo "wine_emulator_test: passed"
exit $failed
