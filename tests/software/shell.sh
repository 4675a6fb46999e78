# busybox sh: loops, functions, pipes, substitutions and the shell's own arithmetic.
set -u
# part functions
count() {
  local n=0
  while [ $n -lt "$1" ]; do n=$((n + 1)); printf '%s ' "$n"; done
  echo
  return $(($1 % 7))
}
count 5
echo "status $?"
fib() {
  if [ "$1" -lt 2 ]; then echo "$1"; return; fi
  echo $(( $(fib $(($1 - 1))) + $(fib $(($1 - 2))) ))
}
echo "fib 6 = $(fib 6)"
i=0
until [ $i -ge 3 ]; do i=$((i + 1)); done
echo "until: $i"
for word in alpha beta gamma; do
  case $word in
    a*) echo "$word starts with a" ;;
    *m*) echo "$word holds an m" ;;
    *) echo "$word: other" ;;
  esac
done
# part pipes
printf 'x 1\ny 2\nz 3\n' | while read -r name value; do echo "$name=$((value * 10))"; done
seq 1 20 | grep 1 | tr '\n' ' '; echo
path=/usr/lib/i386-linux-gnu/libc.so.6
echo "${path##*/} ${path%/*} ${#path} ${path#/usr}"
set -- one "two words" three
echo "$# args, second: $2"
for a in "$@"; do echo "[$a]"; done
(exit 3); echo "subshell status $?"
false | true; echo "pipe status $?"
cat <<END | sed 's/^/> /'
here document with $((6 * 7))
  and an indented line
END
trap 'echo "trap on exit"' EXIT
{ echo out; echo err >&2; } 2>&1 | sort
echo "last"
