#!/bin/sh
# Compiler launcher for -fsyntax-only compiles: runs the compile, then leaves
# the object file it names (-o) as an empty stamp, so the build tool counts the
# source as done until it changes. Any other compile (the precompiled header)
# keeps its output.
"$@" || exit $?
case " $* " in
*" -fsyntax-only "*) ;;
*) exit 0 ;;
esac
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out=$2; break; fi
  shift
done
[ -n "$out" ] && : >"$out"
