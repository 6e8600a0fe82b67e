#!/usr/bin/env python3
"""A second, independent rendering of the daily word schedule, used to check tavi-cli.

Prints "DAY: NEW | FIXED | RANDOM" for each day of the range given on the command line
(default 0 3000), exactly as `tavi-cli schedule FIRST LAST` does. It is written separately from
the C++ code on purpose: runs are Python lists, the fixed review is built from list slices, and
the random review uses Python's stable sort, so a shared mistake is unlikely.
"""

import sys

MBIG = 2147483647
MSEED = 161803398


class SubtractiveGenerator:
    """Knuth's subtractive generator, ran3 form, with 32-bit values held in Python ints."""

    def __init__(self, seed):
        self.table = [0] * 56
        mj = MSEED - abs(seed)
        self.table[55] = mj
        mk = 1
        for i in range(1, 55):
            ii = (21 * i) % 55
            self.table[ii] = mk
            mk = mj - mk
            if mk < 0:
                mk += MBIG
            mj = self.table[ii]
        for _ in range(4):
            for i in range(1, 56):
                value = self.table[i] - self.table[1 + (i + 30) % 55]
                if value < 0:
                    value += MBIG
                self.table[i] = value
        self.first = 0
        self.second = 31

    def sample(self):
        self.first = 1 if self.first + 1 == 56 else self.first + 1
        self.second = 1 if self.second + 1 == 56 else self.second + 1
        r = self.table[self.first] - self.table[self.second]
        if r < 0:
            r += MBIG
        self.table[self.first] = r
        return r * (1.0 / MBIG)

    def draw(self):
        # Python floats are IEEE doubles, so this is the same rounding as the C++ code.
        return int(self.sample() * 2147483647.0)


def day_start(day):
    if day < 3:
        return 9 * day
    return 6 * day + day % 7 + 6


def day_count(day):
    if day < 3:
        return 9
    return 0 if day % 7 == 6 else 7


def new_run(day):
    return list(range(day_start(day), day_start(day) + day_count(day)))


# (days back, first position, last position) per day; later days follow LATER_SLICES.
EARLY_SLICES = {
    0: [],
    1: [(1, 3, 5)],
    2: [(2, 6, 8), (1, 3, 5)],
    3: [(3, 0, 2), (2, 6, 8), (1, 3, 5)],
    4: [(3, 0, 2), (2, 6, 8), (1, 4, 6)],
    5: [(3, 0, 2), (2, 0, 3), (1, 4, 6)],
}
LATER_SLICES = [(2, 0, 3), (1, 4, 6)]


def fixed_run(day):
    slices = EARLY_SLICES.get(day, LATER_SLICES)
    run = []
    for back, lo, hi in slices:
        run += new_run(day - back)[lo:hi + 1]
    return run


def pick(generator, candidates, how_many):
    numbered = [(generator.draw(), word) for word in candidates]
    numbered.sort(key=lambda pair: pair[0])  # list.sort is stable
    return [word for _, word in numbered[:how_many]]


def random_run(day, new, fixed):
    generator = SubtractiveGenerator(0)
    if day < 4:
        return []
    free = 20 - len(new) - len(fixed)
    before = day_start(day)
    fixed_set = set(fixed)
    back = max(day - 28, 0)
    if back == 0:
        return pick(generator, [w for w in range(before) if w not in fixed_set], free)
    boundary = day_start(back)
    recent = [w for w in range(boundary, before) if w not in fixed_set]
    recent_share = (free * 8) // 10
    chosen = pick(generator, recent, recent_share)
    chosen += pick(generator, range(boundary), free - recent_share)
    return chosen


def line(day):
    new = new_run(day)
    fixed = fixed_run(day)
    rand = random_run(day, new, fixed)
    runs = [" ".join(str(w) for w in run) for run in (new, fixed, rand)]
    return "%d: %s" % (day, " | ".join(runs))


def main(argv):
    first = int(argv[1]) if len(argv) > 1 else 0
    last = int(argv[2]) if len(argv) > 2 else 3000
    out = sys.stdout
    for day in range(first, last + 1):
        out.write(line(day) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
