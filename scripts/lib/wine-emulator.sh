#!/usr/bin/env bash
# wine-emulator.sh WINE PROGRAM ARGS...: how ctest runs the Windows build's programs
# (cmake/mingw-w64.cmake). This process becomes the program under wine, with the program's exit code;
# the program writes its output into a file of its own, which a reader passes on to this process's
# output as it comes and ends once the program has ended.
#
# Wine gives every process a program starts, and the desktop process (explorer) that the first window
# of the prefix starts, the program's standard error. The desktop lives as long as the prefix does,
# so an output pipe of ctest's would stay open after the program had ended, and ctest, which waits for
# the end of a test's output, would wait until the test's time limit.
set -u
out="$(mktemp "${TMPDIR:-/tmp}/quorvane-wine-output.XXXXXX")" || exit 1
exec 3>"$out" 4<"$out"
rm -f "$out"
# The reader watches this process id, which the exec below hands to the program. A process that
# outlives the program keeps only the nameless file.
tail -n +1 -f --pid=$$ <&4 3>&- 4<&- &
exec "$@" >&3 2>&3 3>&- 4<&-
