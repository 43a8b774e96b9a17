#!/usr/bin/env python3
"""Generate the driver's message catalog from the Derby engine jar.

Usage: gen_message_catalog.py <derby.jar> <output.cpp>

The Derby server builds the English text of an SQL condition from the files
org/apache/derby/loc/m<N>_en.properties inside derby.jar and formats it with
java.text.MessageFormat.  This script reads those files the way the server
does and writes a C++ source with the table

    const CatalogEntry message_catalog[] = {{"42X05", "Table/View '{0}' does not exist."}, ...};
    const size_t message_catalog_size = N;

Each stored text is what MessageFormat prints when no arguments are supplied,
except that every argument is kept as "{d}" (a format element such as
"{0,number,#0.00}" is kept as "{0}"), so the driver can put the SQLCA's
tokens in its place.

Kept keys: "SSSSS" (a SQLSTATE), "SSSSS.X" and "SSSSS.X.n" (SQLSTATE,
severity letter, optional number).  The four-character message identifiers
(J010, L001, ...) are left out: a lookup by SQLSTATE never reaches them.

Table order: the driver searches linearly, exact key first, then the first
key that begins with the five SQLSTATE characters.  Entries are grouped by
SQLSTATE in ascending order; within a group the exact key comes first, then
the preferred entry of PREFERRED (if the state has one), then the others by
severity letter and number (no number first).

Standard library only; the output depends on nothing but the jar's contents.
"""

import os
import re
import sys
import tempfile
import zipfile

MESSAGE_FILE = re.compile(r"^org/apache/derby/loc/m(\d+)_en\.properties$")

KEY_STATE = re.compile(r"^[0-9A-Z]{5}$")
KEY_SEVERITY = re.compile(r"^([0-9A-Z]{5})\.([A-Z])$")
KEY_NUMBERED = re.compile(r"^([0-9A-Z]{5})\.([A-Z])\.([0-9]+)$")

# SQLSTATEs that have no five-character entry but several suffixed ones: the
# server sends the bare SQLSTATE in the SQLCA, so the driver has to pick one
# text of the family.  These are the entries the driver has always shown for
# them (the generic text of each family); they are placed first in their
# group so that the prefix search finds them.  A missing one means the jar
# changed in a way that needs a look, so the generator stops.
PREFERRED = {
    "08006": "08006.C.2",
    "08001": "08001.C.13",
    "0A000": "0A000.S.7",
    "22007": "22007.S.180",
    "2D521": "2D521.S.2",
    "42Y03": "42Y03.S.0",
    "42815": "42815.S.171",
    "58009": "58009.C.16",
    "X0Y63": "X0Y63.S",
    "X0Y78": "X0Y78.S.1",
    "XCY05": "XCY05.S.2",
    "XJ081": "XJ081.S",
    "XRE04": "XRE04.C.2",
}


class CatalogError(Exception):
    pass


# ---------------------------------------------------------------------------
# java.util.Properties.load

_WS = " \t\f"


def _logical_lines(text):
    """Yield the logical lines of a properties file, as java.util.Properties'
    LineReader does: natural lines end at \\n, \\r or \\r\\n; leading blanks
    (space, tab, form feed) of every natural line are dropped; blank lines and
    lines whose first non-blank character is '#' or '!' are skipped; a line
    ending in an odd number of backslashes continues on the next natural line
    (the backslash is dropped, and comments are not recognised there)."""
    natural = re.split(r"\r\n|\r|\n", text)
    current = None  # logical line being continued, or None
    for line in natural:
        stripped = line.lstrip(_WS)
        if current is None:
            if not stripped or stripped[0] in "#!":
                continue
            current = ""
        current += stripped
        trailing = len(current) - len(current.rstrip("\\"))
        if trailing % 2 == 1:
            current = current[:-1]
            continue
        if current:
            yield current
        current = None
    if current:
        # End of input while continuing: the line ends here.
        yield current


def _unescape(s, where):
    """Properties.loadConvert: \\uXXXX, \\t \\n \\r \\f, and backslash + any
    other character gives that character."""
    out = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        i += 1
        if c != "\\":
            out.append(c)
            continue
        if i >= n:
            # Cannot come from a logical line (an odd trailing backslash
            # continues the line); kept as Java 9+ does.
            out.append("\\")
            break
        c = s[i]
        i += 1
        if c == "u":
            digits = s[i:i + 4]
            if len(digits) != 4 or not re.fullmatch(r"[0-9a-fA-F]{4}", digits):
                raise CatalogError(f"{where}: malformed \\uxxxx encoding")
            out.append(chr(int(digits, 16)))
            i += 4
        else:
            out.append({"t": "\t", "n": "\n", "r": "\r", "f": "\f"}.get(c, c))
    return "".join(out)


def _fix_surrogates(s, where):
    """Combine UTF-16 surrogate pairs written as two \\u escapes."""
    try:
        return s.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
    except UnicodeDecodeError:
        raise CatalogError(f"{where}: unpaired surrogate in text")


def parse_properties(text, name):
    r"""Return the key/value pairs of a properties file as a dict (a later
    duplicate key replaces an earlier one, as Properties.put does).

    Separators, blanks around them, and the value's trailing blanks:
    >>> parse_properties("a=1\n b : 2 \nc 3\nd\te\nf:=g\nh =\ni", "t")
    {'a': '1', 'b': '2 ', 'c': '3', 'd': 'e', 'f': '=g', 'h': '', 'i': ''}

    Comments, blank lines, CR/LF endings, a later duplicate wins:
    >>> parse_properties("# c\r\n  ! c\r\n\r\nk=1\rk=2\n", "t")
    {'k': '2'}

    Continuations drop the backslash and the next line's leading blanks; an
    even number of trailing backslashes is no continuation; no comment is
    recognised on a continued line; input may end while continuing:
    >>> parse_properties("k=a\\\n    b\nx=1\\\\\ny=\\\n#z\nlast=q\\", "t")
    {'k': 'ab', 'x': '1\\', 'y': '#z', 'last': 'q'}

    Escapes in keys and values:
    >>> parse_properties("a\\=b\\:c=\\u00e9\\t\\n\\r\\f\\#\\!\\q\\\\", "t")
    {'a=b:c': 'é\t\n\r\x0c#!q\\'}
    >>> parse_properties("k=\\ud83d\\ude00", "t")
    {'k': '😀'}
    >>> parse_properties("k=\\u12", "t")
    Traceback (most recent call last):
    ...
    gen_message_catalog.CatalogError: t: k: malformed \uxxxx encoding
    """
    result = {}
    for line in _logical_lines(text):
        n = len(line)
        key_len = 0
        value_start = n
        has_sep = False
        preceding_backslash = False
        while key_len < n:
            c = line[key_len]
            if c in "=:" and not preceding_backslash:
                value_start = key_len + 1
                has_sep = True
                break
            if c in _WS and not preceding_backslash:
                value_start = key_len + 1
                break
            preceding_backslash = (c == "\\") and not preceding_backslash
            key_len += 1
        while value_start < n:
            c = line[value_start]
            if c not in _WS:
                if not has_sep and c in "=:":
                    has_sep = True
                else:
                    break
            value_start += 1
        key = _fix_surrogates(_unescape(line[:key_len], name), name)
        where = f"{name}: {key}"
        value = _fix_surrogates(_unescape(line[value_start:], where), where)
        result[key] = value
    return result


def decode_file(data):
    """The server loads its bundles through PropertyResourceBundle, which
    reads UTF-8 and falls back to ISO-8859-1 when the bytes are not valid
    UTF-8.  (The shipped files are plain ASCII with \\u escapes, so both
    readings agree.)"""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("iso-8859-1")


# ---------------------------------------------------------------------------
# java.text.MessageFormat

def message_format_text(pattern, where):
    """Apply MessageFormat's pattern rules: '' is one quote, '...' is literal
    text without its quotes, {n} and {n,type,style} are arguments.  Arguments
    are written back as "{n}"; everything else is the literal text.

    >>> message_format_text("Table/View ''{0}'' does not exist.", "t")
    "Table/View '{0}' does not exist."
    >>> message_format_text("a '{1}' b 'it''s' {2} 'open", "t")
    "a {1} b it's {2} open"
    >>> message_format_text("cost: {0,number,#0.00} / {1, choice,0#x|1#'{'y}", "t")
    'cost: {0} / {1}'
    >>> message_format_text("bad {0", "t")
    Traceback (most recent call last):
    ...
    gen_message_catalog.CatalogError: t: unmatched braces in the pattern
    >>> message_format_text("bad {x}", "t")
    Traceback (most recent call last):
    ...
    gen_message_catalog.CatalogError: t: can't parse argument number 'x'
    """
    out = []
    i = 0
    n = len(pattern)
    in_quote = False
    while i < n:
        c = pattern[i]
        if c == "'":
            if i + 1 < n and pattern[i + 1] == "'":
                out.append("'")
                i += 2
                continue
            in_quote = not in_quote
            i += 1
            continue
        if c == "{" and not in_quote:
            # Argument: index, optional type and style; braces nest inside
            # the style, quotes inside the element are copied.
            j = i + 1
            depth = 0
            quoted = False
            segment = 0
            index = []
            while j < n:
                d = pattern[j]
                if quoted:
                    if d == "'":
                        quoted = False
                elif d == "'":
                    quoted = True
                elif d == "{":
                    depth += 1
                elif d == "}":
                    if depth == 0:
                        break
                    depth -= 1
                elif d == "," and segment < 2:
                    segment += 1
                    j += 1
                    continue
                if segment == 0:
                    index.append(d)
                j += 1
            if j >= n:
                raise CatalogError(f"{where}: unmatched braces in the pattern")
            number = "".join(index).strip()
            if not number.isdigit() or not number.isascii():
                raise CatalogError(f"{where}: can't parse argument number '{number}'")
            out.append("{" + str(int(number)) + "}")
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def check_placeholders(key, text):
    """The driver replaces "{d}" (exactly three characters, one digit); any
    other brace in a kept text would be misread, so refuse it."""
    for m in re.finditer(r"[{}]", text):
        pos = m.start()
        if text[pos] == "{" and re.match(r"\{[0-9]\}", text[pos:pos + 3]):
            continue
        if text[pos] == "}" and pos >= 2 and re.match(r"\{[0-9]\}", text[pos - 2:pos + 1]):
            continue
        raise CatalogError(f"{key}: text has a brace the driver cannot expand: {text!r}")


# ---------------------------------------------------------------------------
# Catalog

def key_shape(key):
    """(state, shape, letter, number) for a kept key, None otherwise."""
    if KEY_STATE.match(key):
        return key, 0, "", -1
    m = KEY_SEVERITY.match(key)
    if m:
        return m.group(1), 1, m.group(2), -1
    m = KEY_NUMBERED.match(key)
    if m:
        return m.group(1), 2, m.group(2), int(m.group(3))
    return None


def read_catalog(jar_path):
    messages = {}
    with zipfile.ZipFile(jar_path) as jar:
        names = sorted(n for n in jar.namelist() if MESSAGE_FILE.match(n))
        if not names:
            raise CatalogError(f"{jar_path}: no org/apache/derby/loc/m*_en.properties entries")
        for name in names:
            props = parse_properties(decode_file(jar.read(name)), name)
            bucket = int(MESSAGE_FILE.match(name).group(1))
            for key, value in props.items():
                if key in messages:
                    # The server only ever reads a key from the file its
                    # hash selects (sum of the first five characters mod 50).
                    want = sum(ord(ch) for ch in key[:5]) % 50
                    if bucket != want:
                        continue
                messages[key] = value
    return messages


def build_table(messages):
    entries = []
    for key, raw in messages.items():
        shape = key_shape(key)
        if shape is None:
            continue
        text = message_format_text(raw, key)
        check_placeholders(key, text)
        entries.append((key, text, shape))

    keys = {e[0] for e in entries}
    missing = [k for k in PREFERRED.values() if k not in keys]
    if missing:
        raise CatalogError("preferred catalog entries missing from the jar: " + ", ".join(sorted(missing)))
    for state, key in PREFERRED.items():
        if key_shape(key)[0] != state:
            raise CatalogError(f"preferred entry {key} does not belong to {state}")
        if state in keys:
            print(f"gen_message_catalog: note: {state} has an exact entry; {key} is not used for it",
                  file=sys.stderr)

    def order(entry):
        key, _, (state, shape, letter, number) = entry
        rank = 0 if shape == 0 else (1 if PREFERRED.get(state) == key else 2)
        return (state, rank, letter, number, key)

    entries.sort(key=order)
    return entries


def c_string(text):
    """A C string literal holding the UTF-8 bytes of text.  Non-ASCII bytes
    and control characters become three-digit octal escapes, which never
    absorb a following character."""
    out = ['"']
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "?":
            out.append("\\?")  # no trigraphs, whatever the dialect
        elif 0x20 <= b < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def render(entries, jar_path):
    lines = [
        "// Generated by scripts/gen_message_catalog.py from "
        f"{os.path.basename(jar_path)} (org/apache/derby/loc/m*_en.properties).",
        "// Do not edit: the build regenerates this file.",
        "#include \"engine/diagnostics.h\"",
        "",
        "const CatalogEntry message_catalog[] = {",
    ]
    for key, text, _ in entries:
        lines.append(f"    {{{c_string(key)}, {c_string(text)}}},")
    lines += [
        "};",
        "",
        f"const size_t message_catalog_size = {len(entries)};",
        "",
    ]
    return "\n".join(lines)


def write_atomically(path, content):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".message_catalog.", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as f:
            f.write(content)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    if len(argv) != 3:
        print("usage: gen_message_catalog.py <derby.jar> <output.cpp>", file=sys.stderr)
        return 2
    jar_path, out_path = argv[1], argv[2]
    try:
        entries = build_table(read_catalog(jar_path))
        write_atomically(out_path, render(entries, jar_path))
    except (CatalogError, OSError, zipfile.BadZipFile) as e:
        print(f"gen_message_catalog: error: {e}", file=sys.stderr)
        return 1
    shapes = [0, 0, 0]
    for _, _, shape in entries:
        shapes[shape[1]] += 1
    states = len({shape[0] for _, _, shape in entries})
    print(f"gen_message_catalog: {len(entries)} entries ({shapes[0]} SSSSS, {shapes[1]} SSSSS.X, "
          f"{shapes[2]} SSSSS.X.n) for {states} SQLSTATEs -> {out_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
