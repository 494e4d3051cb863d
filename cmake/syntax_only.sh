#!/bin/sh
# Compiler launcher for the syntax check: compiles each source with
# -fsyntax-only, then leaves the object file it names (-o) as an empty stamp,
# so the build tool counts the source as done until it changes. A precompiled
# header (-x c++-header) is compiled for real.
case " $* " in
*" c++-header "*) exec "$@" ;;
esac
"$@" -fsyntax-only || exit $?
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out=$2; break; fi
  shift
done
[ -n "$out" ] && : >"$out"
