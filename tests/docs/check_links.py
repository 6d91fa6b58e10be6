#!/usr/bin/env python3
"""Every relative link and image in the repository's Markdown files points at something that exists.

Scans each Markdown file git tracks (git ls-files '*.md'): inline links and images,
[text](target) and ![alt](target), and reference definitions, [name]: target. A target's file part
(before any #anchor or ?query) must name an existing file or folder, relative to the Markdown file
that holds it (or to the repository's root when it starts with /). Web and mail links (http:,
https:, mailto:) and links to an anchor on the same page (#...) are not checked; neither is text
inside code blocks or code spans. Prints each broken link as file:line: target and exits 1 if there
is any, 0 otherwise.
"""

import os
import re
import subprocess
import sys
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# ](target) or ](<target with spaces>), with an optional "title".
INLINE = re.compile(r'\]\(\s*(<[^>\n]*>|[^\s)]+)(?:\s+(?:"[^"]*"|\'[^\']*\'|\([^)]*\)))?\s*\)')
DEFINITION = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)')
FENCE = re.compile(r'^\s{0,3}(`{3,}|~{3,})')
CODE_SPAN = re.compile(r'(`+)(?:.+?)\1')
SKIPPED_SCHEMES = ('http:', 'https:', 'mailto:')


def tracked_markdown_files():
    result = subprocess.run(['git', 'ls-files', '-z', '*.md'], cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f'check_links.py: git ls-files failed in {ROOT}: {result.stderr.strip()}')
    return [ROOT / name for name in result.stdout.split('\0') if name]


def link_targets(text):
    """Yields (line number, target) for every link in a Markdown text, outside code."""
    fence = None
    for number, line in enumerate(text.splitlines(), start=1):
        opening = FENCE.match(line)
        if fence is not None:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        line = CODE_SPAN.sub(lambda span: ' ' * len(span.group(0)), line)
        for match in INLINE.finditer(line):
            yield number, match.group(1)
        definition = DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)


def is_broken(markdown_file, target):
    target = target.strip('<>').strip()
    if not target or target.startswith('#') or target.lower().startswith(SKIPPED_SCHEMES):
        return False
    path_part = urllib.parse.unquote(re.split(r'[#?]', target, maxsplit=1)[0])
    if not path_part:
        return False
    base = ROOT if path_part.startswith('/') else markdown_file.parent
    return not os.path.exists(base / path_part.lstrip('/'))


def main():
    broken = []
    for markdown_file in tracked_markdown_files():
        if not markdown_file.is_file():
            continue  # deleted from the work tree but still in the index
        text = markdown_file.read_text(encoding='utf-8')
        for number, target in link_targets(text):
            if is_broken(markdown_file, target):
                broken.append(f'{markdown_file.relative_to(ROOT)}:{number}: {target}')
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == '__main__':
    sys.exit(main())
