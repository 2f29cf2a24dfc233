#!/usr/bin/env python3
"""Writes a made-up product for the setup benchmark: COUNT files of text-like
data (words drawn from a made-up vocabulary, so it compresses about as well as
documents do) that add up to exactly MEGABYTES MB. The same seed always gives
the same files.

    make_product.py FOLDER MEGABYTES COUNT SEED
"""
import os
import random
import sys


def main():
    folder, megabytes, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    total = megabytes * 1024 * 1024
    rng = random.Random(seed)
    letters = 'abcdefghijklmnopqrstuvwxyz'
    words = [''.join(rng.choices(letters, k=rng.randint(2, 10))) for _ in range(4000)]
    weights = [rng.uniform(0.5, 1.5) for _ in range(count)]
    sizes = [int(total * w / sum(weights)) for w in weights]
    sizes[-1] += total - sum(sizes)
    os.makedirs(folder, exist_ok=True)
    for i, size in enumerate(sizes):
        # Words average six letters and a space: size / 6 of them are enough.
        text = ' '.join(rng.choices(words, k=size // 6 + 1)).encode('ascii')
        with open(os.path.join(folder, 'part-%03d.dat' % i), 'wb') as f:
            f.write(text[:size])


if __name__ == '__main__':
    main()
