#!/usr/bin/env python3
"""corvane-render's manual page says what its --help says, and documents every option.

Reads the sources only, no build needed:
- the --help text: usageText in tools/corvane-render/CommandLine.cpp;
- the options the command line accepts: each `arg == "--x"` in CommandLine.cpp, and the help
  options Main.cpp looks for (`args.contains ("--help")`);
- the manual page, packaging/corvane-render.1.
Fails (exit 1, one line per fault) when the SYNOPSIS is not the --help text (whitespace and font
changes aside), when the --help text leaves out an option the command line accepts, or when the
OPTIONS section has no entry (.TP tag) for an option, or one for an option that does not exist.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COMMAND_LINE = ROOT / 'tools/corvane-render/CommandLine.cpp'
MAIN = ROOT / 'tools/corvane-render/Main.cpp'
MAN_PAGE = ROOT / 'packaging/corvane-render.1'

OPTION = re.compile(r'(?<![\w-])--?[a-z][a-z0-9-]*')


def usage_text(source):
    match = re.search(r'usageText\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', source)
    if not match:
        sys.exit(f'check_manpage.py: no usageText in {COMMAND_LINE}')
    literals = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1))
    escapes = {'n': '\n', 't': '\t', '"': '"', '\\': '\\'}
    return re.sub(r'\\(.)', lambda m: escapes.get(m.group(1), m.group(1)), ''.join(literals))


def plain(roff):
    """The text of a line of roff, without font changes and with escaped characters resolved."""
    text = re.sub(r'\\f(?:\(..|\[[^\]]*\]|.)', '', roff)
    text = text.replace('\\-', '-').replace('\\e', '\\').replace('\\&', '').replace('\\(em', '—')
    return text


def sections(page):
    """Maps each .SH heading to its lines."""
    result, current = {}, None
    for line in page.splitlines():
        if line.startswith('.SH '):
            current = line[4:].strip().strip('"')
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


def words(text):
    return ' '.join(text.split())


def main():
    command_line = COMMAND_LINE.read_text(encoding='utf-8')
    help_text = usage_text(command_line)
    accepted = set(re.findall(r'\barg\s*==\s*"(-[^"]+)"', command_line))
    help_options = set(re.findall(r'args\.contains\s*\(\s*"(-[^"]+)"\s*\)', MAIN.read_text(encoding='utf-8')))
    in_help_text = set(OPTION.findall(help_text))
    if not accepted or not help_options:
        sys.exit('check_manpage.py: found no options in the command line sources; has their form changed?')

    page = sections(MAN_PAGE.read_text(encoding='utf-8'))
    faults = []

    synopsis = words(plain(' '.join(line for line in page.get('SYNOPSIS', []) if not line.startswith('.'))))
    expected = words(re.sub(r'^\s*usage:\s*', '', help_text))
    if synopsis != expected:
        faults.append(f'{MAN_PAGE.name}: SYNOPSIS is not the --help text\n  --help:   {expected}\n  SYNOPSIS: {synopsis}')

    for option in sorted(accepted - in_help_text):
        faults.append(f'{COMMAND_LINE.name}: the command line accepts {option}, but --help does not show it')

    options_lines = page.get('OPTIONS', [])
    documented = set()
    for index, line in enumerate(options_lines[:-1]):
        if line.strip() == '.TP':
            tag = plain(options_lines[index + 1])
            documented |= set(OPTION.findall(re.sub(r'^\.\w+\s', ' ', tag)))
    for option in sorted((accepted | in_help_text | help_options) - documented):
        faults.append(f'{MAN_PAGE.name}: OPTIONS has no entry for {option}')
    for option in sorted(documented - accepted - help_options):
        faults.append(f'{MAN_PAGE.name}: OPTIONS documents {option}, which corvane-render does not accept')

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
