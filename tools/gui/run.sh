#!/usr/bin/env bash
# Runs a GUI test program on a private X server of its own, as CTest does for every
# case of a library built with korvale_library(... GUI ...):
#   tools/gui/run.sh <test program> [arguments...]
# Listing the cases needs no display, so it runs the program directly.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then exec "$@"; fi
done

# No accessibility bus, X11 even on a Wayland desktop (the GL canvas is GLX only), and
# GTK's settings kept in memory so that a run never reads or writes the user's.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
# Mesa writes its shader cache from a thread of its own, into the user's cache folder;
# one still writing as a case ends makes LeakSanitizer's thread walk crash ("Tracer
# caught signal 11"). A run compiles its few shaders afresh instead.
export MESA_SHADER_CACHE_DISABLE=true
# llvmpipe draws on the thread that asks, with no workers of its own: the leak check at
# a GL program's exit then meets no renderer thread in the middle of its own exit
# (seen as the same "Tracer caught signal 11").
export LP_NUM_THREADS=0
# fontconfig's caches live until the process ends; LeakSanitizer counts them as leaks.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# Cases run side by side (and beside other builds): start the search for a free display
# number at a random place, so that two runs rarely race for one number.
exec xvfb-run -a -n $((200 + RANDOM % 3000)) -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
