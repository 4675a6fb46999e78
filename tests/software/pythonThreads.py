# Two threading threads sum disjoint ranges and are joined.
import threading

sums = [0, 0]


def add(index, start, end):
    total = 0
    for value in range(start, end):
        total += value
    sums[index] = total


threads = [threading.Thread(target=add, args=(0, 0, 20000)), threading.Thread(target=add, args=(1, 20000, 40000))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(sums, sum(sums) == sum(range(40000)))
