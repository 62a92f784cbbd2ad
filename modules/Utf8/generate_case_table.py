#!/usr/bin/env python3
"""Writes Unicode_Case_Pairs.cpp, the fixed upper/lower letter pairs of the
case-insensitive comparison, from UnicodeData.txt.

The pairs come from the Name and General_Category fields only, never from the
case-mapping fields, so that every letter has at most one partner and lower-
and upper-casing undo each other. An upper-case letter U (Lu) and a lower-case
letter L (Ll) pair when U's name lacks the word SMALL, L's name lacks the word
CAPITAL, and L's name is U's with CAPITAL replaced by SMALL or with CAPITAL
left out, or U's name is L's with SMALL left out. An upper-case letter with
several such partners takes the lowest one.

The table was fixed from Unicode 14.0 data; 15.0 and 15.1 give the same pairs.
The counts checked below are those of the fixed table, so data that would
change it is refused rather than written.

Usage: generate_case_table.py [--data UnicodeData.txt] [--output FILE] [--check]
With --check nothing is written; the exit code says whether FILE is current.
"""

import argparse
import os
import sys

DEFAULT_DATA = "/usr/share/unicode/UnicodeData.txt"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Unicode_Case_Pairs.cpp")

EXPECTED_PAIRS = 1746
EXPECTED_FIRST = (0x0041, 0x0061)
EXPECTED_LAST = (0x1E921, 0x1E943)
EXPECTED_MATH = 441  # Mathematical Alphanumeric Symbols, U+1D400 to U+1D7CB
EXPECTED_SIMPLE = 1257  # pairs that are also each other's simple case mapping
EXPECTED_LENGTH_CHANGES = 20  # pairs whose UTF-8 forms differ in length


def read_data(path):
    letters = {}  # code point -> (name, category, simple upper, simple lower)
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            category = fields[2]
            if category not in ("Lu", "Ll"):
                continue
            code_point = int(fields[0], 16)
            upper = int(fields[12], 16) if fields[12] else None
            lower = int(fields[13], 16) if fields[13] else None
            letters[code_point] = (fields[1], category, upper, lower)
    return letters


def without_word(words, word):
    return " ".join(w for w in words if w != word)


def derive_pairs(letters):
    lower_by_name = {}
    lower_by_name_without_small = {}
    for code_point, (name, category, _, _) in letters.items():
        words = name.split(" ")
        if category != "Ll" or "CAPITAL" in words:
            continue
        lower_by_name[name] = code_point
        if "SMALL" in words:
            lower_by_name_without_small.setdefault(without_word(words, "SMALL"), []).append(code_point)

    pairs = []
    ties = []
    for code_point in sorted(letters):
        name, category, _, _ = letters[code_point]
        words = name.split(" ")
        if category != "Lu" or "SMALL" in words:
            continue
        candidates = set()
        if "CAPITAL" in words:
            for wanted in (" ".join("SMALL" if w == "CAPITAL" else w for w in words),
                           without_word(words, "CAPITAL")):
                if wanted in lower_by_name:
                    candidates.add(lower_by_name[wanted])
        candidates.update(lower_by_name_without_small.get(name, []))
        if not candidates:
            continue
        if len(candidates) > 1:
            ties.append(code_point)
        pairs.append((code_point, min(candidates)))
    return pairs, ties


def utf8_length(code_point):
    return 1 if code_point < 0x80 else 2 if code_point < 0x800 else 3 if code_point < 0x10000 else 4


def check_counts(pairs, ties, letters):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: got %r, expected %r" % (what, got, want))

    expect("pairs", len(pairs), EXPECTED_PAIRS)
    if pairs:
        expect("first pair", pairs[0], EXPECTED_FIRST)
        expect("last pair", pairs[-1], EXPECTED_LAST)
    expect("pairs in the mathematical letters", sum(1 for u, _ in pairs if 0x1D400 <= u <= 0x1D7CB), EXPECTED_MATH)
    expect("pairs that are simple case mappings",
           sum(1 for u, l in pairs if letters[u][3] == l and letters[l][2] == u), EXPECTED_SIMPLE)
    expect("pairs that change the byte length",
           sum(1 for u, l in pairs if utf8_length(u) != utf8_length(l)), EXPECTED_LENGTH_CHANGES)
    lowers = [l for _, l in pairs]
    expect("lower-case letters in two pairs", len(lowers) - len(set(lowers)), 0)
    expect("letters that are both upper and lower", len(set(lowers) & {u for u, _ in pairs}), 0)
    # Only the old Georgian capitals have two candidates (U+10D0.. and U+2D00..).
    expect("upper-case letters with several candidates outside U+10A0..U+10CD",
           [hex(u) for u in ties if not 0x10A0 <= u <= 0x10CD], [])
    return problems


def data_version(data_path):
    # UnicodeData.txt carries no version; the database's DerivedAge.txt beside it does.
    try:
        with open(os.path.join(os.path.dirname(data_path), "DerivedAge.txt"), encoding="utf-8") as f:
            first = f.readline().strip()
    except OSError:
        return ""
    if first.startswith("# DerivedAge-") and first.endswith(".txt"):
        return " " + first[len("# DerivedAge-"):-len(".txt")]
    return ""


def render(pairs, letters, data_path):
    out = []
    out.append("// Generated by generate_case_table.py from UnicodeData.txt%s; do not edit." % data_version(data_path))
    out.append("// Upper-case letter, lower-case letter; ascending by the upper-case letter.")
    out.append('#include "Utf8/Unicode_Case_Unique.h"')
    out.append("")
    out.append("const Unicode_Case_Pair UNICODE_CASE_PAIRS[UNICODE_CASE_PAIR_COUNT] = {")
    for upper, lower in pairs:
        out.append("    {0x%04X, 0x%04X},  // %s" % (upper, lower, letters[upper][0]))
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", default=DEFAULT_DATA)
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    letters = read_data(args.data)
    pairs, ties = derive_pairs(letters)
    problems = check_counts(pairs, ties, letters)
    if problems:
        for p in problems:
            print("generate_case_table: " + p, file=sys.stderr)
        return 1

    text = render(pairs, letters, args.data)
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("generate_case_table: %s is not current" % args.output, file=sys.stderr)
            return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
