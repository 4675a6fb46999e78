#!/bin/bash
# Malformed i386 programs made from a static and a dynamic hello: those the kernel starts
# run as under qemu-i386 (output and status); those it refuses end with the translator's
# user error naming the file and the reason, status 1, never an internal error. A program
# cut inside its last segment starts and dies by SIGBUS when it touches the missing part,
# as under qemu-i386. One whose file part was made to reach past the end of the file and
# over its zero-filled part cannot start: the kernel ends it with SIGSEGV when it clears
# the page past the end, qemu-i386's loader dies by SIGBUS there; here it starts on the
# file's other bytes and dies by a signal, which is all that is checked. A segment at
# address 0 is refused here: the kernel starts the program and kills it by SIGSEGV when
# the mapping fails (qemu-i386 maps it, and a position-independent program typed as an
# executable even runs).
# The cases come in three groups, each its own test: those that start ("starts"), those
# refused for their headers ("headers") and those refused for their type or a segment at 0
# ("types").
# usage: malformedPrograms.sh TRANSLATOR DAEMON WITH_DAEMON STATIC_HELLO DYNAMIC_HELLO GROUP
# (VEXA_PYTHON: the Python interpreter that patches the programs; python3 when unset)
set -u
translator=$(realpath "$1") daemon=$(realpath "$2") with_daemon=$3 static=$(realpath "$4") dynamic=$(realpath "$5")
group=$6
world=$(mktemp -d)
trap 'rm -rf "$world"' EXIT
chmod 0755 "$world"
mkdir "$world/bin" "$world/tmp" "$world/lib"
cp /usr/i686-linux-gnu/lib/ld-linux.so.2 /usr/i686-linux-gnu/lib/libc.so.6 "$world/lib/"

# patch SOURCE NAME CHANGE: NAME is SOURCE with CHANGE made to its bytes (b), its class-32
# program headers (h: offset of each) and the loads among them (loads).
patch() {
  "${VEXA_PYTHON:-python3}" - "$1" "$world/bin/$2" "$3" <<'PATCH'
import struct, sys
source, target, change = sys.argv[1:4]
b = bytearray(open(source, "rb").read())
phoff, = struct.unpack_from("<I", b, 28)
phnum, = struct.unpack_from("<H", b, 44)
h = [phoff + 32 * i for i in range(phnum)]
loads = [at for at in h if struct.unpack_from("<I", b, at)[0] == 1]
u32 = lambda at: struct.unpack_from("<I", b, at)[0]
def put(at, value, size=4): struct.pack_into("<I" if size == 4 else "<H", b, at, value)
exec(change)
open(target, "wb").write(b)
PATCH
  chmod 0755 "$world/bin/$2"
}
patch "$static" flags 'for at in loads: put(at + 24, u32(at + 24) | 0xfffffff8)'
patch "$static" past-last-segment 'del b[u32(loads[-1] + 4) + u32(loads[-1] + 16):]'
patch "$static" cut-in-last-segment 'del b[u32(loads[-1] + 4) + u32(loads[-1] + 16) // 2:]'
patch "$static" filesz-past-end 'put(loads[-1] + 16, u32(loads[-1] + 16) + 0x20000); put(loads[-1] + 20, u32(loads[-1] + 20) + 0x20000)'
patch "$static" misaligned 'put(loads[1] + 4, u32(loads[1] + 4) + 0x10)'
patch "$static" load-at-stack 'put(loads[-1] + 8, 0xbffff000)'
patch "$static" load-at-3g 'put(loads[-1] + 8, 0xc0000000)'
patch "$static" phentsize-0 'put(42, 0, 2)'
patch "$static" phentsize-1 'put(42, 1, 2)'
patch "$static" phentsize-16 'put(42, 16, 2)'
# Types other than executable (2) and shared object (3) are refused, of a static program and
# of a position-independent one; a static program typed as a shared object runs where it
# was linked. A segment at address 0 cannot be mapped: the first one of a static program
# moved there, or the position-independent program's, typed as an executable.
for type in 0 1 4 65535; do
  patch "$static" static-type-$type "put(16, $type, 2)"
  patch "$dynamic" pie-type-$type "put(16, $type, 2)"
done
patch "$static" static-type-3 'put(16, 3, 2)'
patch "$static" load-at-0 'put(loads[0] + 8, 0)'
patch "$dynamic" pie-type-2 'put(16, 2, 2)'
# The 486's machine number, taken as i386; an empty PT_LOAD, above the image or below it,
# maps nothing.
patch "$static" machine-486 'put(18, 6, 2)'
patch "$static" empty-load-above '
stack = [at for at in h if u32(at) == 0x6474e551][0]
for field, value in ((0, 1), (4, 0), (8, 0x08400000), (12, 0x08400000), (16, 0), (20, 0)): put(stack + field, value)'
patch "$static" empty-load-below '
stack = [at for at in h if u32(at) == 0x6474e551][0]
for field, value in ((0, 1), (4, 0), (8, 0x01000000), (12, 0x01000000), (16, 0), (20, 0)): put(stack + field, value)'
patch "$dynamic" two-interpreters '
interp = [at for at in h if u32(at) == 3][0]
note = [at for at in h if u32(at) == 4][0]
b[note:note + 32] = b[interp:interp + 32]'
patch "$dynamic" proc-interpreter '
interp = [at for at in h if u32(at) == 3][0]
text = b"/proc/self/exe"
b[u32(interp + 4):u32(interp + 4) + u32(interp + 16)] = text + bytes(u32(interp + 16) - len(text))'

runs= faults= refused=
case "$group" in
  starts)
    runs="flags past-last-segment cut-in-last-segment static-type-3 machine-486 empty-load-above empty-load-below"
    faults="filesz-past-end" ;;
  headers)
    refused="misaligned load-at-stack load-at-3g phentsize-0 phentsize-1 phentsize-16 two-interpreters proc-interpreter" ;;
  types)
    refused="static-type-0 static-type-1 static-type-4 static-type-65535"
    refused="$refused pie-type-0 pie-type-1 pie-type-4 pie-type-65535 load-at-0 pie-type-2" ;;
  *) echo "malformedPrograms.sh: no group '$group' (starts, headers or types)" >&2; exit 2 ;;
esac
for name in $runs; do
  (cd "$world/tmp" && qemu-i386 -L "$world" "$world/bin/$name" >"$world/tmp/$name.expected" 2>/dev/null
   echo "status $?" >>"$world/tmp/$name.expected")
done

cat >"$world/tmp/cases.sh" <<CASES
printf 'SUBJECT_WORLD_ROOT=%s\n' "$world" >/etc/opt/brannok-vexa/config
failures=0
for name in $runs; do
  (cd "$world/tmp" && qemu-ppc64 -L /usr/powerpc64-linux-gnu "$translator" /bin/\$name >"$world/tmp/\$name.got" 2>"$world/tmp/\$name.err"
   echo "status \$?" >>"$world/tmp/\$name.got")
  if ! cmp -s "$world/tmp/\$name.got" "$world/tmp/\$name.expected"; then
    echo "FAIL: \$name gave '\$(cat "$world/tmp/\$name.got")' ('\$(cat "$world/tmp/\$name.err")'), expected '\$(cat "$world/tmp/\$name.expected")'"
    failures=\$((failures + 1))
  fi
done
for name in $faults; do
  output=\$(cd "$world/tmp" && qemu-ppc64 -L /usr/powerpc64-linux-gnu "$translator" /bin/\$name 2>&1)
  status=\$?
  case "\$output" in *"[Error:"*) status="an error: \$output" ;; esac
  if [ "\$status" != 139 ] && [ "\$status" != 135 ]; then
    echo "FAIL: \$name gave \$status"
    failures=\$((failures + 1))
  fi
done
for name in $refused; do
  output=\$(cd "$world/tmp" && qemu-ppc64 -L /usr/powerpc64-linux-gnu "$translator" /bin/\$name 2>&1)
  status=\$?
  case "\$output" in
    "[Brannok Vexa][Error: 0022]"*"/bin/\$name"*) ;;
    *) status=refused-wrongly ;;
  esac
  case "\$output" in *0013*) status=internal-error ;; esac
  if [ "\$status" != 1 ]; then
    echo "FAIL: \$name gave \$status: '\$output'"
    failures=\$((failures + 1))
  else
    echo "\$name: \$output"
  fi
done
exit \$((failures > 0))
CASES

if "$with_daemon" --daemon "$daemon" -- bash "$world/tmp/cases.sh"; then
  echo "every malformed program as expected"
  exit 0
fi
exit 1
