# Python's float power, exp, log and pow: the C library computes them on the x87 stack with
# 80-bit intermediates, so each must come out as on x86 to the last bit.
import math

print(9 ** 0.5, 25 ** 0.5, 2 ** 0.5, 10 ** -2, 1.1 ** 300)

# Primes to 100,000 by trial division up to int(n ** 0.5): a root that comes out a bit
# below an exact square's counts the square as a prime.
limit = 100000
small = [p for p in range(2, 317) if all(p % d for d in range(2, int(p ** 0.5) + 1))]
count = 0
for n in range(2, limit + 1):
    root = int(n ** 0.5)
    for p in small:
        if p > root:
            count += 1
            break
        if n % p == 0:
            break
    else:
        count += 1
print("primes below", limit, count)

for x in (0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 9.0, 10.0, 25.0, 100.25, 709.0, 1e-300):
    print(x, math.exp(x / 7), math.log(x), math.pow(x, 0.5), math.pow(x, 1.1), math.pow(2.0, x / 3))
