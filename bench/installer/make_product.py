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

WORDS_AT_A_TIME = 1 << 20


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
        # They are drawn and written a bounded number at a time, so that a
        # file of hundreds of megabytes does not need its words in memory;
        # the draws, and so the files, are those of drawing them all at once.
        left, written = size // 6 + 1, 0
        with open(os.path.join(folder, 'part-%03d.dat' % i), 'wb') as f:
            while left > 0:
                k = min(left, WORDS_AT_A_TIME)
                left -= k
                text = ' '.join(rng.choices(words, k=k)).encode('ascii')
                if written and text:
                    text = b' ' + text
                text = text[:size - written]
                f.write(text)
                written += len(text)


if __name__ == '__main__':
    main()
