# Python's float power, exp, log and pow: the C library computes them on the x87 stack with
# 80-bit intermediates, so each must come out as on x86 to the last bit.
import math

print(9 ** 0.5, 25 ** 0.5, 2 ** 0.5, 10 ** -2, 1.1 ** 300)

# Primes to 100,000, the sieve bounded by int(n ** 0.5): a root that comes out a bit below
# an exact square's makes a square count as a prime. The roots that can go wrong so are
# those of the squares and their neighbours: each is checked, int(n ** 0.5) ** 2 <= n <
# (int(n ** 0.5) + 1) ** 2.
limit = 100000
near = sorted({k * k + d for k in range(2, int(limit ** 0.5) + 1) for d in (-1, 0, 1)})
wrong = [n for n in near if not int(n ** 0.5) ** 2 <= n < (int(n ** 0.5) + 1) ** 2]
print("roots of", len(near), "squares and neighbours up to", near[-1], "wrong:", wrong)
sieve = bytearray([1]) * (limit + 1)
sieve[0] = sieve[1] = 0
for p in range(2, int(limit ** 0.5) + 1):
    if sieve[p]:
        sieve[p * p::p] = bytes(len(range(p * p, limit + 1, p)))
print("primes below", limit, sum(sieve))

for x in (0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 9.0, 10.0, 25.0, 100.25, 709.0, 1e-300):
    print(x, math.exp(x / 7), math.log(x), math.pow(x, 0.5), math.pow(x, 1.1), math.pow(2.0, x / 3))
