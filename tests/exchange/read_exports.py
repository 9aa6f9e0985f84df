#!/usr/bin/env python3
"""Reads an exported CSV file with Python's csv module (excel dialect) and an exported vCard
file with python3-vobject, as other programs would, and prints what they read as JSON:

    read_exports.py CARDS.csv CARDS.vcf

{"header": [...], "csv": [[Name, Phone, Fax, Notes, Last Update], ...],
 "vcard": [[FN, voice TEL, fax TEL, NOTE, REV], ...]}

The CSV cells are given as written, and also with the spreadsheet guard taken off by the rule
the README states (one apostrophe off a cell that is apostrophes and then = + - @ tab or CR).
"""

import csv
import json
import re
import sys

import vobject

GUARDED = re.compile(r"^'+[=+\-@\t\r]")


def unguarded(cell):
    return cell[1:] if GUARDED.match(cell) else cell


def main():
    csv_path, vcf_path = sys.argv[1:3]
    with open(csv_path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f, dialect="excel"))
    with open(vcf_path, newline="", encoding="utf-8") as f:
        text = f.read()
    cards = []
    for card in vobject.readComponents(text):
        phone = fax = ""
        for tel in card.contents.get("tel", []):
            types = [t.lower() for t in tel.params.get("TYPE", [])]
            if "fax" in types:
                fax = tel.value
            else:
                phone = tel.value
        note = card.note.value if "note" in card.contents else ""
        rev = card.rev.value if "rev" in card.contents else ""
        cards.append([card.fn.value, phone, fax, note, rev])
    json.dump({"header": rows[0], "written": rows[1:],
               "csv": [[unguarded(cell) for cell in row] for row in rows[1:]],
               "vcard": cards}, sys.stdout)


if __name__ == "__main__":
    main()
