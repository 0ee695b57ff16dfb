#!/usr/bin/python3
"""Every long option that `velkstan-scan --help` lists is documented.

    help_documented.py VELKSTAN_SCAN DOC

Runs the real program's --help, takes each long option it lists (the first
option on each line of its option list, as in "  -q,--quiet" or
"  --fmin FLOAT"), and fails naming every one that DOC (docs/velkstan-scan.md)
does not mention, either in a code span (`--fmin F`, `--header`) or in a
row of a table. "--error" mentioned only as part of "--no-error" does not
count.
"""
import re
import subprocess
import sys

OPTION_LINE = re.compile(r"^  (?:-[A-Za-z0-9],)?(--[A-Za-z0-9][A-Za-z0-9-]*)")
CODE_SPAN = re.compile(r"`([^`\n]+)`")


def listed_options(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"{program} --help: exit status {run.returncode}\n{run.stderr}")
    options = []
    for line in run.stdout.splitlines():
        match = OPTION_LINE.match(line)
        if match and match.group(1) not in options:
            options.append(match.group(1))
    return options, run.stdout


def documented_text(doc):
    """The parts of the document that count as mentions: code spans and table rows."""
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    pieces = CODE_SPAN.findall(text)
    pieces += [line for line in text.splitlines() if line.lstrip().startswith("|")]
    return pieces


def mentioned(option, pieces):
    token = re.compile(r"(?<![A-Za-z0-9-])" + re.escape(option) + r"(?![A-Za-z0-9-])")
    return any(token.search(piece) for piece in pieces)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: help_documented.py VELKSTAN_SCAN DOC")
    program, doc = sys.argv[1], sys.argv[2]
    options, help_text = listed_options(program)
    # The help's layout is what this test reads: when it finds too little, the
    # layout changed and the test must say so rather than pass on nothing.
    for expected in ("--help", "--fmin", "--output"):
        if expected not in options:
            sys.exit(f"{program} --help lists no {expected} in the form this test reads:\n{help_text}")
    pieces = documented_text(doc)
    missing = [option for option in options if not mentioned(option, pieces)]
    for option in missing:
        print(f"{doc} does not mention {option}, which velkstan-scan --help lists", file=sys.stderr)
    if missing:
        sys.exit(1)
    print(f"all {len(options)} long options of velkstan-scan --help are in {doc}")


if __name__ == "__main__":
    main()
