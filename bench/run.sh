#!/bin/bash
# Runs the benchmark kernels as i386 programs under brannok-vexa and under qemu-i386, and
# built natively for ppc64, all three under this machine's emulators in one run, and
# prints each kernel's time over the native time. Asserts nothing about speed. Needs
# root (the translator runs beside a daemon of its own in private namespaces).
#
# The threads rows run four threads each (every build is made with -pthread): four sieves
# of their own, and four atomic adds to one counter.
#
# A row named KERNEL-sse2 runs the kernel from a second build, -O3 -msse2 -mfpmath=sse for
# i386 (nbody then in double, scalar and packed SSE2) and the same source at -O3 natively.
#
# The threads rows run once more under each fixed-mode test build of the translator, whose
# memory-consistency mode never changes: KERNEL-mode0 (none), -mode1 (exclusive: one thread at
# a time, all on one CPU), -mode2 (affinity: all on one CPU) and -mode4 (memory-ordered code).
# The other rows run the shipped memory-consistency settings, where the mode rises as
# threads and load appear; the mc column shows the mode each translated run ended in.
#
# Every row runs beside a daemon of its own, whose shared translation caches start empty. A
# row named KERNEL-cached runs KERNEL again right after KERNEL's row, beside the same
# daemon, so that the translator maps the caches KERNEL's run saved at its exit.
#
# usage: run.sh [--translator NAME] BUILD_DIR [KERNEL...]
#   --translator NAME  the translator of BUILD_DIR/bin timed in the vexa column (default
#                      brannok-vexa; brannok-vexa-early translates every block on its first
#                      entry); the fixed-mode rows keep their own
set -u
translator=brannok-vexa
if [ "${1:-}" = --translator ]; then translator=$2; shift 2; fi
build=$(realpath "$1"); shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
kernels=("$@")
[ ${#kernels[@]} -gt 0 ] || kernels=(start start-cached sieve crc32 sort nbody nbody64plus strings strings-nosse2 sad getpid writes
  sieve-sse2 crc32-sse2 sort-sse2 nbody-sse2 strings-sse2 sad-sse2 threads-sieve threads-counter
  threads-sieve-mode0 threads-sieve-mode1 threads-sieve-mode2 threads-sieve-mode4
  threads-counter-mode0 threads-counter-mode1 threads-counter-mode2 threads-counter-mode4)
# Work per kernel: the native run takes about 2 s under qemu-ppc64 (start-up alone is the
# start row).
declare -A scale=([start]=1 [sieve]=4000 [crc32]=36000 [sort]=3300 [nbody]=170 [nbody64plus]=170 [strings]=16000
  [strings-nosse2]=16000 [sad]=2000 [getpid]=13000 [writes]=8000 [threads-sieve]=3000 [threads-counter]=60)
# Rows that run a kernel under another translator setting: nbody64plus is nbody with the x87
# in doubles until 80-bit data appears (the shipped setting keeps it in 80 bits throughout);
# strings-nosse2 is strings with SSE2 off in the translator's configuration file.
declare -A program=([nbody64plus]=nbody [strings-nosse2]=strings [start-cached]=start)
declare -A setting=([nbody64plus]=VEXA_CFG_X87_PRECISION_TYPE=64BIT_PLUS)
declare -A config=([strings-nosse2]=SSE2_ENABLED=N)
# Rows that run a kernel under another translator of BUILD_DIR/bin: the fixed-mode rows.
declare -A translatorOf=()
for base in threads-sieve threads-counter; do
  for fixed in mode0:unordered mode1:exclusive mode2:affinity mode4:ordered; do
    program[$base-${fixed%%:*}]=$base
    translatorOf[$base-${fixed%%:*}]=brannok-vexa-${fixed#*:}
  done
done

out=$build/bench
mkdir -p "$out/world/bin"
[ -e "$out/world/dev" ] || ln -s /dev "$out/world/dev"
[ -e "$out/world/proc" ] || ln -s /proc "$out/world/proc"
i686-linux-gnu-gcc -O2 -static -pthread -o "$out/world/bin/kernels" "$here/kernels.c" || exit 1
powerpc64-linux-gnu-gcc -O2 -static -pthread -o "$out/kernels-ppc64" "$here/kernels.c" || exit 1
i686-linux-gnu-gcc -O3 -msse2 -mfpmath=sse -DKERNEL_DOUBLE -static -pthread -o "$out/world/bin/kernels-sse2" \
  "$here/kernels.c" || exit 1
powerpc64-linux-gnu-gcc -O3 -DKERNEL_DOUBLE -static -pthread -o "$out/kernels-sse2-ppc64" "$here/kernels.c" || exit 1

seconds() {  # seconds COMMAND...: the run's wall time; its checksum line in $out/last
  local start end
  start=$(date +%s.%N)
  # A run that has not ended after 5 minutes counts as failed.
  timeout 300 "$@" >"$out/last" 2>"$out/last.err" || { echo "failed"; return; }
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.3f", $2 - $1 }'
}

header() {
  printf '%-22s %6s %10s %10s %10s %9s %9s %3s\n' kernel scale native vexa qemu-i386 vexa/nat i386/nat mc
}

inside() {
  for kernel in "${kernels[@]}"; do
    base=${kernel%-sse2} binary=kernels
    [ "$base" = "$kernel" ] || binary=kernels-sse2
    k=${program[$base]:-$base}
    n=${scale[$kernel]:-${scale[$base]:-${scale[$k]:-10}}}
    printf 'SUBJECT_WORLD_ROOT=%s\n%s\n' "$out/world" "${config[$kernel]:-}" >/etc/opt/brannok-vexa/config
    native=$(seconds qemu-ppc64 "$out/$binary-ppc64" "$k" "$n")
    reference=$(seconds qemu-i386 "$out/world/bin/$binary" "$k" "$n"); expected=$(cat "$out/last")
    translated=$(cd "$out/world" && seconds env ${setting[$kernel]:-} qemu-ppc64 -L /usr/powerpc64-linux-gnu \
      "$build/bin/${translatorOf[$kernel]:-$translator}" "/bin/$binary" "$k" "$n")
    [ "$(cat "$out/last")" = "$expected" ] || translated="wrong"
    mode=$(awk '/^MC:/ { m = $2 } END { print (m == "" ? "-" : m) }' "$out/last.err")
    printf '%-22s %6s %10s %10s %10s %9s %9s %3s\n' "$kernel" "$n" "$native" "$translated" "$reference" \
      "$(awk -v a="$translated" -v b="$native" 'BEGIN { if (a + 0 > 0) printf "%.1f", a / b; else print "-" }')" \
      "$(awk -v a="$reference" -v b="$native" 'BEGIN { printf "%.1f", a / b }')" "$mode"
  done
}

header
for kernel in "${kernels[@]}"; do
  case "$kernel" in *-cached) continue ;; esac
  # The row, and its cached row when asked for, beside a daemon of their own.
  row=("$kernel")
  for other in "${kernels[@]}"; do [ "$other" = "$kernel-cached" ] && row+=("$other"); done
  "$root/tools/difftest/with-daemon" --daemon "$build/bin/brannok-vexa-daemon" -- \
    bash -c "$(declare -p scale program setting config translatorOf out build translator); kernels=(${row[*]});
      $(declare -f seconds inside); inside"
done
