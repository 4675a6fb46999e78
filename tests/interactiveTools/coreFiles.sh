#!/bin/bash
# The subject's core files against qemu-i386's, read by the host's gdb. Each case runs under
# qemu-i386 and under the translator (beside a daemon, in a private mount namespace whose
# /proc/sys/kernel/core_pattern says "core" and core_uses_pid "0"). qemu-i386's run
# directory holds a directory named "core", so that the kernel writes no core of the
# emulator itself there.
#
# Cases: segv, abort, quit (a static program, the limit unlimited: both cores exist, are
# i386 cores, and gdb reads the same frames, registers and global from them; the statuses
# are equal and ours says "(core dumped)"), dynamic (a position-independent program's
# SIGSEGV), threads (three threads, the main one faulting), limit0 (no file at all, the
# status and standard error as qemu-i386's), nobody (a directory the program cannot write:
# no core, "(core dump failed!)"), pipe (a pattern piping to a program: nothing written, the
# log says why), secure (AT_SECURE: no core of either kind when suid_dumpable reads "0", the
# subject's core when it reads "1", and when it reads "2" only by an absolute pattern),
# badnames (patterns naming a link, a directory, a way out of the world, a name too long:
# never a write through the link or outside the world).
#
# usage: coreFiles.sh TRANSLATOR DAEMON WITH_DAEMON STATIC_PROGRAM DYNAMIC_PROGRAM CASES...
# (VEXA_PYTHON: the Python interpreter that compares the cores; python3 when unset)
set -u
translator=$(realpath "$1") daemon=$(realpath "$2") with_daemon=$3 static=$(realpath "$4") dynamic=$(realpath "$5")
shift 5
cases="$*"
here=$(cd "$(dirname "$0")" && pwd)
world=$(mktemp -d)
trap 'rm -rf "$world"' EXIT
chmod 0755 "$world"
mkdir -p "$world/bin" "$world/lib" "$world/reference" "$world/run" "$world/etc"
cp /usr/i686-linux-gnu/lib/ld-linux.so.2 /usr/i686-linux-gnu/lib/libc.so.6 "$world/lib/"
cp "$static" "$world/bin/dying"
cp "$dynamic" "$world/bin/dying-pie"
# A copy every user may reach.
cp "$translator" "$world/translator"
chmod 0755 "$world/translator" "$world/bin/dying" "$world/bin/dying-pie"

# case -> program, argument, core limit
program_of() { case $1 in dynamic) echo dying-pie ;; *) echo dying ;; esac; }
argument_of() { case $1 in abort | quit | threads) echo "$1" ;; *) echo segv ;; esac; }
limit_of() { case $1 in limit0) echo 0 ;; *) echo unlimited ;; esac; }

# The reference runs.
for name in $cases; do
  case $name in nobody | pipe | secure | badnames) continue ;; esac
  dir="$world/reference/$name"
  mkdir -p "$dir/core"
  program=$(program_of "$name")
  (
    cd "$dir" && ulimit -c "$(limit_of "$name")"
    if [ "$program" = dying-pie ]; then
      qemu-i386 -L /usr/i686-linux-gnu -E LD_LIBRARY_PATH=/usr/i686-linux-gnu/lib "$world/bin/$program" \
        "$(argument_of "$name")" >stdout 2>stderr
    else
      qemu-i386 "$world/bin/$program" "$(argument_of "$name")" >stdout 2>stderr
    fi
    echo $? >status
  )
done

cat >"$world/cases.sh" <<CASES
set -u
world="$world"
printf 'SUBJECT_WORLD_ROOT=%s\n' "\$world" >/etc/opt/brannok-vexa/config
printf 'core\n' >"\$world/etc/core_pattern"
printf '0\n' >"\$world/etc/core_uses_pid"
mount --bind "\$world/etc/core_pattern" /proc/sys/kernel/core_pattern || exit 90
mount --bind "\$world/etc/core_uses_pid" /proc/sys/kernel/core_uses_pid || exit 90
failures=0
fail() { echo "FAIL: \$*"; failures=\$((failures + 1)); }
translate() { qemu-ppc64 -L /usr/powerpc64-linux-gnu "\$world/translator" "\$@"; }

# The files of a run directory, one line.
files() { (cd "\$1" && ls -A | tr '\n' ' '); }

# run NAME [COMMAND PREFIX...]: runs the case's program in its run directory; status and
# standard error are left there.
run() {
  local name=\$1; shift
  local dir="\$world/run/\$name"
  mkdir -p "\$dir"
  (cd "\$dir" && ulimit -c "\$(limit_of \$name)" && "\$@" qemu-ppc64 -L /usr/powerpc64-linux-gnu "\$world/translator" \
     "/bin/\$(program_of \$name)" "\$(argument_of \$name)" >"\$world/run/\$name.stdout" 2>"\$world/run/\$name.stderr"
   echo \$? >"\$world/run/\$name.status")
}

program_of() { case \$1 in dynamic) echo dying-pie ;; *) echo dying ;; esac; }
argument_of() { case \$1 in abort | quit | threads) echo "\$1" ;; *) echo segv ;; esac; }
limit_of() { case \$1 in limit0) echo 0 ;; *) echo unlimited ;; esac; }
reference_core() { ls "\$world/reference/\$1"/qemu_*.core 2>/dev/null | head -1; }

for name in $cases; do
  case \$name in
    segv | abort | quit | threads | dynamic)
      run \$name
      ours="\$world/run/\$name/core"
      ref=\$(reference_core \$name)
      [ -f "\$ours" ] || { fail "\$name: no core of ours: \$(files "\$world/run/\$name"); \$(cat "\$world/run/\$name.stderr")"; continue; }
      [ -n "\$ref" ] || { fail "\$name: no core of qemu-i386"; continue; }
      [ "\$(files "\$world/run/\$name")" = "core " ] || fail "\$name: files \$(files "\$world/run/\$name")"
      status=\$(cat "\$world/run/\$name.status")
      [ "\$status" = "\$(cat "\$world/reference/\$name/status")" ] || fail "\$name: status \$status"
      grep -q "(core dumped)" "\$world/run/\$name.stderr" || fail "\$name: no (core dumped)"
      grep -q "Error:" "\$world/run/\$name.stderr" && fail "\$name: an error: \$(cat "\$world/run/\$name.stderr")"
      for core in "\$ours" "\$ref"; do
        header=\$(i686-linux-gnu-readelf -h "\$core")
        for word in ELF32 "little endian" "CORE (Core file)" "Intel 80386"; do
          case "\$header" in *"\$word"*) ;; *) fail "\$name: \$core is not \$word" ;; esac
        done
      done
      notes=\$(i686-linux-gnu-readelf -n "\$ours")
      for note in NT_PRSTATUS NT_PRPSINFO NT_AUXV NT_FPREGSET; do
        case "\$notes" in *"\$note"*) ;; *) fail "\$name: no \$note" ;; esac
      done
      kind=static root=/ ref_root=/
      [ \$name = dynamic ] && kind=dynamic root="\$world" ref_root=/usr/i686-linux-gnu
      if [ \$name = threads ]; then
        kind=threads
        [ "\$(echo "\$notes" | grep -c NT_PRSTATUS)" = 3 ] || fail "threads: not three status notes"
      fi
      "${VEXA_PYTHON:-python3}" "$here/compareCores.py" \$kind "\$world/bin/\$(program_of \$name)" "\$ref" "\$ref_root" "\$ours" "\$root" >"\$world/run/\$name.diff" ||
        fail "\$name: \$(cat "\$world/run/\$name.diff")"
      ;;
    limit0)
      run \$name
      [ "\$(files "\$world/run/\$name")" = "" ] || fail "limit0: files \$(files "\$world/run/\$name")"
      [ "\$(cat "\$world/run/\$name.status")" = "\$(cat "\$world/reference/\$name/status")" ] || fail "limit0: status"
      cmp -s "\$world/run/\$name.stderr" "\$world/reference/\$name/stderr" || fail "limit0: standard error \$(cat "\$world/run/\$name.stderr")"
      ;;
    nobody)
      mkdir -p "\$world/run/nobody"
      chmod 0755 "\$world/run/nobody"
      run nobody setpriv --reuid=nobody --regid=nogroup --clear-groups
      [ "\$(files "\$world/run/nobody")" = "" ] || fail "nobody: files \$(files "\$world/run/nobody")"
      [ "\$(cat "\$world/run/nobody.status")" = 139 ] || fail "nobody: status \$(cat "\$world/run/nobody.status")"
      grep -q "(core dump failed!)" "\$world/run/nobody.stderr" || fail "nobody: \$(cat "\$world/run/nobody.stderr")"
      ;;
    pipe)
      printf '|/bin/false %%p\n' >"\$world/etc/core_pattern"
      run pipe env VEXA_CFG_SHOW_WARNINGS=Y
      printf 'core\n' >"\$world/etc/core_pattern"
      [ "\$(files "\$world/run/pipe")" = "" ] || fail "pipe: files \$(files "\$world/run/pipe")"
      [ "\$(cat "\$world/run/pipe.status")" = 139 ] || fail "pipe: status"
      grep -rq "pipes to a program; no core file is written" /var/opt/brannok-vexa/log || fail "pipe: nothing logged"
      ;;
    secure)
      # suid_dumpable, the pattern, the files expected, whether "(core dump failed!)" is.
      for row in "0 core - no" "1 core core yes-core" "2 core - failed" "2 /run/secure2a/core core yes-core"; do
        set -- \$row
        dumpable=\$1 pattern=\$2 expected=\$3 said=\$4
        dir="\$world/run/secure\$dumpable"
        [ "\$pattern" = core ] || dir="\$world/run/secure\${dumpable}a"
        mkdir -p "\$dir"
        chown 1001 "\$dir"
        printf '%s\n' \$dumpable >"\$world/etc/suid_dumpable"
        printf '%s\n' "\$pattern" >"\$world/etc/core_pattern"
        mount --bind "\$world/etc/suid_dumpable" /proc/sys/fs/suid_dumpable || exit 90
        (cd "\$dir" && ulimit -c unlimited && setpriv --ruid=1000 --euid=1001 qemu-ppc64 -L /usr/powerpc64-linux-gnu \
           "\$world/translator" /bin/dying segv >/dev/null 2>"\$dir.stderr"; echo \$? >"\$dir.status")
        umount /proc/sys/fs/suid_dumpable
        printf 'core\n' >"\$world/etc/core_pattern"
        what="secure \$dumpable \$pattern"
        [ "\$expected" = - ] && expected="" || expected="\$expected "
        [ "\$(files "\$dir")" = "\$expected" ] || fail "\$what: files \$(files "\$dir")"
        [ "\$(cat "\$dir.status")" = 139 ] || fail "\$what: status \$(cat "\$dir.status")"
        if [ \$said = failed ]; then
          grep -q "(core dump failed!)" "\$dir.stderr" || fail "\$what: \$(cat "\$dir.stderr")"
        else
          grep -q "core dump failed" "\$dir.stderr" && fail "\$what: \$(cat "\$dir.stderr")"
        fi
        [ -z "\$expected" ] || [ "\$(stat -c %a "\$dir/core")" = 600 ] || fail "\$what: mode \$(stat -c %a "\$dir/core")"
      done
      ;;
    badnames)
      # Patterns that name a link, a directory, a link out of the world, a climb out of it,
      # and a name too long for a path. Nothing is ever written through the link or outside
      # the world; the run directory's entry "core" is prepared per row.
      outside="\$world.outside"
      mkdir -p "\$outside"
      ln -sfn "\$outside" "\$world/escape"
      long=/\$(head -c 5000 /dev/zero | tr '\\0' a)
      for row in link directory escape climb long; do
        dir="\$world/run/bad-\$row"
        mkdir -p "\$dir"
        printf 'precious\n' >"\$outside/target"
        pattern=core
        case \$row in
          link) ln -s "\$outside/target" "\$dir/core" ;;
          directory) mkdir "\$dir/core" ;;
          escape) pattern=/escape/core ;;
          climb) pattern=../../../../../../../../../../../core ;;
          long) pattern=\$long ;;
        esac
        printf '%s\n' "\$pattern" >"\$world/etc/core_pattern"
        (cd "\$dir" && ulimit -c unlimited && translate /bin/dying segv >/dev/null 2>"\$dir.stderr"; echo \$? >"\$dir.status")
        printf 'core\n' >"\$world/etc/core_pattern"
        [ "\$(cat "\$dir.status")" = 139 ] || fail "bad \$row: status \$(cat "\$dir.status")"
        [ "\$(cat "\$outside/target")" = precious ] || fail "bad \$row: written through to the target"
        [ "\$(ls -A "\$outside")" = target ] || fail "bad \$row: outside the world \$(ls -A "\$outside")"
        case \$row in
          link)
            # As the kernel does: the link goes, a fresh file takes its name.
            [ -f "\$dir/core" ] && [ ! -L "\$dir/core" ] || fail "bad link: \$(ls -l "\$dir")"
            grep -q "(core dumped)" "\$dir.stderr" || fail "bad link: \$(cat "\$dir.stderr")" ;;
          directory)
            [ -d "\$dir/core" ] && [ -z "\$(ls -A "\$dir/core")" ] || fail "bad directory: \$(ls -lR "\$dir")"
            grep -q "(core dump failed!)" "\$dir.stderr" || fail "bad directory: \$(cat "\$dir.stderr")" ;;
          escape | long)
            [ "\$(files "\$dir")" = "" ] || fail "bad \$row: files \$(files "\$dir")"
            grep -q "(core dump failed!)" "\$dir.stderr" || fail "bad \$row: \$(cat "\$dir.stderr")" ;;
          climb)
            # Inside the world, the climb ends at its root.
            [ -f "\$world/core" ] || fail "bad climb: no core at the world's root"
            rm -f "\$world/core" ;;
        esac
      done
      rm -rf "\$outside" "\$world/escape"
      ;;
  esac
  echo "case \$name done"
done
exit \$((failures > 0))
CASES

if "$with_daemon" --daemon "$daemon" -- bash "$world/cases.sh"; then
  echo "every core file as expected"
  exit 0
fi
exit 1
