#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target as binary files.

usage: make_corpus.py TARGET OUTDIR

Sources (relative to this file):
  seeds/TARGET/*.hex   hex bytes, blanks ignored, '#' lines are comments
  seeds/TARGET/*.txt   raw bytes
  ../fixtures/sqlca/*.hex, the server's captured SQLCARD/SQLDARD/SQLCINRD
      bytes: as they are for the sqlca target, framed as a reply chain
      (RDBUPDRM, then the object in an object DSS) for the ddm_reply target.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'fixtures', 'sqlca')
# The object a fixture holds, from its "this file: NAME" comment.
OBJECT_CODEPOINTS = {'sqlcard': 0x2408, 'sqldard': 0x2411, 'sqlcinrd': 0x240B}


def read_hex(path):
    comments, digits = [], []
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith('#'):
                comments.append(line)
            else:
                digits.append(re.sub(r'[^0-9A-Fa-f]', '', line))
    text = ''.join(digits)
    if len(text) % 2:
        sys.exit('%s: odd number of hex digits' % path)
    return bytes.fromhex(text), ''.join(comments)


def u16(v):
    return v.to_bytes(2, 'big')


def reply_chain(codepoint, data):
    """RDBUPDRM (chained, same correlator), then the object as an object DSS."""
    rdbupdrm = u16(0x0010) + bytes([0xD0, 0x52]) + u16(1) + u16(0x000A) + u16(0x2218) + u16(6) + u16(0x1149) + u16(0)
    if len(data) + 10 > 0x7FFF:
        sys.exit('fixture too large for one DSS segment')
    obj = u16(len(data) + 10) + bytes([0xD0, 0x03]) + u16(1) + u16(len(data) + 4) + u16(codepoint) + data
    return rdbupdrm + obj


def seeds(target):
    out = {}
    own = os.path.join(HERE, 'seeds', target)
    for name in sorted(os.listdir(own)):
        path = os.path.join(own, name)
        stem, ext = os.path.splitext(name)
        if ext == '.hex':
            out[stem] = read_hex(path)[0]
        elif ext == '.txt':
            with open(path, 'rb') as f:
                out[stem] = f.read()
    if target in ('sqlca', 'ddm_reply'):
        for name in sorted(os.listdir(FIXTURES)):
            if not name.endswith('.hex'):
                continue
            data, comments = read_hex(os.path.join(FIXTURES, name))
            stem = 'fixture_' + name[:-4]
            if target == 'sqlca':
                out[stem] = data
                continue
            m = re.search(r'this file: (\w+)', comments)
            kind = m.group(1) if m else ''
            if kind not in OBJECT_CODEPOINTS:
                sys.exit('%s: no "this file: sqlcard|sqldard|sqlcinrd" comment' % name)
            out[stem] = reply_chain(OBJECT_CODEPOINTS[kind], data)
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    target, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for stem, data in seeds(target).items():
        with open(os.path.join(outdir, stem), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
