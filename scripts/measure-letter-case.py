#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes platform/letter_case.inc from what a folder that ignores letter case really does: every
# pair of BMP letters that Unicode relates by case (a letter and its capital, or its small letter)
# is made as a file in FOLDER under one spelling and looked up under the other. Letters found to be
# one name are grouped; each maps to the smallest code point of its group.
#
#     scripts/measure-letter-case.py /mnt/exfat-drive/empty-folder > platform/letter_case.inc
#
# Measured on an exFAT drive (mkfs.exfat's upcase table, exfat-fuse): a Samba share folds a subset
# of it (tests/workbench/test_real_mounts.cpp checks both).
import os
import sys

folder = sys.argv[1]
pairs = set()
for cp in range(0x80, 0x10000):
    if 0xD800 <= cp < 0xE000:
        continue
    ch = chr(cp)
    up, low = ch.upper(), ch.lower()
    if len(up) == 1 and up != ch:
        pairs.add((cp, ord(up)))
    if len(low) == 1 and low != ch:
        pairs.add((ord(low), cp))

parent = {}


def root(x):
    while parent.get(x, x) != x:
        x = parent[x]
    return x


# A name of its own for each pair: a FUSE mount keeps a name it just looked up (found or missing)
# for a moment, so a name made again would be answered from that cache, not by the drive.
for n, (a, b) in enumerate(sorted(pairs)):
    tail = "_%d" % n
    made, looked = os.path.join(folder, chr(a) + tail), os.path.join(folder, chr(b) + tail)
    try:
        open(made, "x").close()
    except OSError:
        continue
    try:
        same = os.path.exists(looked)
    finally:
        os.unlink(made)
    if same:
        ra, rb = root(a), root(b)
        if ra != rb:
            parent[max(ra, rb)] = min(ra, rb)

table = sorted((x, root(x)) for x in parent)
print("// SPDX-License-Identifier: GPL-3.0-or-later")
print("// Made by scripts/measure-letter-case.py on an exFAT drive: a letter, and the letter it is one")
print("// name with there (the smallest of its group). Sorted by the first.")
for i in range(0, len(table), 6):
    print(" ".join("{0x%04X, 0x%04X}," % p for p in table[i:i + 6]))
