#!/bin/bash
# What a user meets when the program cannot run: a missing program, a directory, a
# file that is not ELF, an x86-64 and a PowerPC ELF, a dynamic program whose interpreter
# is not in the world, and no daemon. Each ends with the translator's own message and
# status 1, never a crash.
# usage: userErrors.sh TRANSLATOR DAEMON WITH_DAEMON I386_PROGRAM
set -u
translator=$(realpath "$1") daemon=$(realpath "$2") with_daemon=$3 dynamic=$(realpath "$4")
world=$(mktemp -d)
trap 'rm -rf "$world"' EXIT
chmod 0755 "$world"
mkdir "$world/bin" "$world/tmp"
printf 'hello\n' >"$world/bin/text"
cp /bin/true "$world/bin/x86-64"
cp "$translator" "$world/bin/ppc64"
cp "$dynamic" "$world/bin/dynamic"
chmod 0755 "$world/bin"/*

cat >"$world/tmp/cases.sh" <<CASES
printf 'SUBJECT_WORLD_ROOT=%s\n' "$world" >/etc/opt/brannok-vexa/config
failures=0
expect() {  # expect PROGRAM MESSAGE
  output=\$(cd "$world/tmp" && qemu-ppc64 -L /usr/powerpc64-linux-gnu "$translator" "\$1" 2>&1)
  status=\$?
  if [ "\$status" != 1 ] || [ "\$output" != "[Brannok Vexa]\$2" ]; then
    echo "FAIL: \$1 gave status \$status and '\$output'"
    failures=\$((failures + 1))
  fi
}
expect /bin/missing "[Error: 0008] Cannot access x86 binary '/bin/missing'. Please check that the file exists, the path to the file is valid and that the permissions on the path are correct."
expect /bin "[Error: 0007] x86 binary '/bin' is not a valid file. It may be a directory. Please check that the file is an executable binary."
expect /bin/text "[Error: 0006] x86 binary '/bin/text' is not a valid binary. It may be a data file. Please check that the file is an executable binary."
for elf in x86-64 ppc64; do
  expect /bin/\$elf "[Error: 0003] File '/bin/\$elf' is not a valid x86 binary. The file may be a Tarsel binary. Please check the type of the file."
done
# The examination names the program whose interpreter it cannot reach.
expect /bin/dynamic "[Error: 0008] Cannot access x86 binary '/bin/dynamic'. Please check that the file exists, the path to the file is valid and that the permissions on the path are correct."
exit \$((failures > 0))
CASES

failures=0
"$with_daemon" --daemon "$daemon" -- bash "$world/tmp/cases.sh" || failures=1
# No daemon: the link to it cannot be made.
output=$("$with_daemon" --no-daemon -- bash -c "printf 'SUBJECT_WORLD_ROOT=%s\n' '$world' >/etc/opt/brannok-vexa/config
  cd '$world/tmp' && qemu-ppc64 -L /usr/powerpc64-linux-gnu '$translator' /bin/text" 2>&1)
status=$?
case "$output" in
  "[Brannok Vexa][Error: 0020] Could not create directory /var/opt/brannok-vexa/daemon/brannok-vexa-daemon/"*", which is needed to communicate with brannok-vexa-daemon (error ('No such file or directory', 2)).") ;;
  *) echo "FAIL: without a daemon: '$output'"; failures=1 ;;
esac
[ "$status" = 1 ] || { echo "FAIL: without a daemon, status $status"; failures=1; }
[ "$failures" = 0 ] && echo "every user error as expected"
exit "$failures"
