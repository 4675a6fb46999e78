# dash: loops, functions, pipes, substitutions, redirections and traps.
square() { echo $(($1 * $1)); }
i=1
total=0
while [ $i -le 5 ]; do
  total=$((total + $(square $i)))
  i=$((i + 1))
done
echo "sum of squares: $total"
for w in red green blue; do printf '%s:%d\n' "$w" "${#w}"; done | while IFS=: read -r name length; do echo "$name has $length letters"; done
set -- "a b" c
echo "$#: $1 / $2"
v=${unset_variable:-fallback}; echo "$v"
{ echo to-stderr >&2; } 2>/dev/null; echo "after a silenced stream"
echo saved >file; read -r line <file; echo "read back: $line"; rm file
exec 3>&1; echo "through descriptor 3" >&3; exec 3>&-
case "x$v" in xfall*) echo matched;; *) echo "no match";; esac
(trap 'echo "trap in a subshell"' EXIT; exit 4); echo "status $?"
printf '%s\n' 3 1 2 | /usr/bin/sort | /usr/bin/tr '\n' ' '; echo
echo "$(echo nested $(echo substitution))"
