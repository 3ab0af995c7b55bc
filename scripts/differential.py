#!/usr/bin/env python3
"""Differential check: do two commits of velk behave the same?

    scripts/differential.py OLD NEW [--jobs N] [--only REGEX] [--list]
                            [--keep DIR] [--tests] [--build-jobs N]
                            [--timeout SECONDS]

OLD and NEW are git revisions of the repository this script lives in, or
WORKTREE for its uncommitted working tree. Each is exported into
build-diff/<sha>/src (build-diff/worktree/ for WORKTREE), configured as a
RelWithDebInfo build without tests, built and installed into
build-diff/<sha>/prefix, so that each finds its own message catalogs. A
revision is built once and then reused; WORKTREE is rebuilt on every run.

The script then generates its fixtures (fixed seeds, fixed modes and time
stamps; a few multi-block and ARM64 files are made by OLD's velk because
Python's lzma cannot make them), expands the matrix below into invocations
and runs each of them once with OLD's and once with NEW's programs, each in
a fresh case directory of its own that holds copies of the fixtures the
invocation needs. For every run it records standard output, standard error,
the exit status or terminating signal, a file that standard output was
redirected to, and the file tree of the case directory (name, type, mode,
link count, owner, size, atime and mtime in ns, content hash, the data
ranges that SEEK_DATA/SEEK_HOLE report, symlink targets and names sharing
an inode). It prints every difference and a summary, and exits 0 when there
was none, 1 otherwise, 2 when a build or the set-up failed.

--keep DIR leaves each case's directories (DIR/cases/NNNNN-ID/{old,new})
with a snapshot.txt of what was recorded. Set-ups that give a fixture
another owner need root; without it those files keep the runner's owner
on both sides.

--tests also builds NEW with its test suite (build-diff/<sha>/build-tests)
and runs the e2e/ and small/ tests through CTest on OLD's installed
programs (VELK_TEST_PROGRAMS), and reports the tests that fail.

Normalisations, both sides alike:
- A time stamp later than the start of this script is recorded as "new"
  (a file written or read during the run: creation, and relatime updates
  of atime on reading); fixture time stamps lie in 2009 and stay exact.
- The final progress line of -v without a terminal gets its speed and
  elapsed-time fields only after 3 s and 1 s; these two fields are cut
  from such lines, since they depend on the load of the machine.

Sections: builds, fixtures, matrix, runner, snapshot, comparison, test
suite, main.
"""

import argparse
import difflib
import errno
import hashlib
import lzma
import os
import random
import re
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass, field

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
START_NS = time.time_ns() - 5 * 10**9

KiB = 1024
MiB = 1024 * KiB

# Fixed time stamps of every file and directory a case starts with.
FIXED_ATIME_NS = 1234567999_987654321
FIXED_MTIME_NS = 1234567890_123456789

ALIASES = ['unvelk', 'velkcat', 'lzma', 'unlzma', 'lzcat']


def die(message):
    print(f'differential: {message}', file=sys.stderr)
    sys.exit(2)


# ---------------------------------------------------------------- builds

def git(top, *args, **kw):
    return subprocess.run(['git', '-C', top, *args], check=True,
                          stdout=subprocess.PIPE, text=True, **kw).stdout.strip()


def repo_top():
    try:
        return git(SCRIPT_DIR, 'rev-parse', '--show-toplevel')
    except subprocess.CalledProcessError:
        die(f'{SCRIPT_DIR} is not inside a git repository')


def resolve(top, rev):
    """The cache key and a readable name of a revision."""
    if rev == 'WORKTREE':
        return 'worktree', 'WORKTREE'
    try:
        sha = git(top, 'rev-parse', '--verify', '--quiet', f'{rev}^{{commit}}')
    except subprocess.CalledProcessError:
        die(f'not a revision: {rev}')
    return sha, f'{rev} ({sha[:12]})'


def export_source(top, key, dest):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    if key == 'worktree':
        names = subprocess.run(
            ['git', '-C', top, 'ls-files', '-z', '--cached', '--others',
             '--exclude-standard'], check=True, stdout=subprocess.PIPE).stdout
        for name in sorted(set(names.split(b'\0')) - {b''}):
            src = os.path.join(os.fsencode(top), name)
            if not os.path.lexists(src):     # deleted, not yet committed
                continue
            dst = os.path.join(os.fsencode(dest), name)
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst, follow_symlinks=False)
    else:
        archive = subprocess.Popen(['git', '-C', top, 'archive', '--format=tar', key],
                                   stdout=subprocess.PIPE)
        subprocess.run(['tar', '-x', '-C', dest], stdin=archive.stdout, check=True)
        archive.stdout.close()
        if archive.wait() != 0:
            die(f'git archive {key} failed')


def run_logged(cmd, log, env=None):
    with open(log, 'a') as f:
        f.write('$ ' + shlex.join(cmd) + '\n')
        f.flush()
        return subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, env=env).returncode


def build(top, rev, build_jobs):
    """Exports, builds and installs a revision; returns its cache dir."""
    key, name = resolve(top, rev)
    cache = os.path.join(top, 'build-diff', key)
    done = os.path.join(cache, '.installed')
    if key != 'worktree' and os.path.exists(done):
        print(f'{name}: reusing {cache}', file=sys.stderr)
        return cache, name
    print(f'{name}: building in {cache}', file=sys.stderr)
    if os.path.exists(cache):
        shutil.rmtree(cache)
    os.makedirs(cache)
    src, bld, prefix = (os.path.join(cache, d) for d in ('src', 'build', 'prefix'))
    log = os.path.join(cache, 'build.log')
    export_source(top, key, src)
    steps = [
        ['cmake', '-S', src, '-B', bld, '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
         '-DVELK_TESTS=OFF', f'-DCMAKE_INSTALL_PREFIX={prefix}'],
        ['cmake', '--build', bld, '-j', str(build_jobs)],
        ['cmake', '--install', bld],
    ]
    for cmd in steps:
        if run_logged(cmd, log) != 0:
            with open(log) as f:
                tail = f.read()[-4000:]
            die(f'{name}: build failed ({shlex.join(cmd)}); end of {log}:\n{tail}')
    open(done, 'w').close()
    return cache, name


def install_deps(top):
    script = os.path.join(top, 'scripts', 'install-deps.sh')
    r = subprocess.run([script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        die(f'{script} failed:\n{r.stdout}')


# -------------------------------------------------------------- fixtures

def text_data(size, seed):
    rnd = random.Random(seed)
    words = ('velk stream block index header footer check filter chain dict '
             'preset memory limit thread sparse suffix signal robot list '
             'the a of to and in is it for on with as').split()
    out, line = [], []
    total = 0
    while total < size:
        line.append(rnd.choice(words))
        if len(line) >= rnd.randint(6, 14):
            s = ' '.join(line) + '\n'
            out.append(s)
            total += len(s)
            line = []
    return ''.join(out).encode()[:size]


def zero_runs_data():
    """Binary data with long runs of zeros: the sparse output cases."""
    rnd = random.Random(7)
    parts = [rnd.randbytes(5000), bytes(96 * KiB), rnd.randbytes(300),
             bytes(200 * KiB), b'\x01', bytes(40 * KiB)]
    return b''.join(parts)


def xz(data, check=lzma.CHECK_CRC64, preset=6, filters=None):
    if filters:
        return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, filters=filters)
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=check, preset=preset)


def alone(data, preset=6):
    return lzma.compress(data, format=lzma.FORMAT_ALONE, preset=preset)


def raw(data, filters):
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def lzip_member(data, dict_log2=16, version=1):
    """An lzip member: header, LZMA1 data with end marker, CRC32, sizes."""
    body = raw(data, [{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << dict_log2,
                       'lc': 3, 'lp': 0, 'pb': 2}])
    member = b'LZIP' + bytes([version, dict_log2]) + body
    member += struct.pack('<IQ', zlib.crc32(data), len(data))
    return member + struct.pack('<Q', len(member) + 8)


def lzma_header(dict_size, size, props=0x5D):
    return bytes([props]) + struct.pack('<IQ', dict_size, size)


def flip(data, pos):
    b = bytearray(data)
    b[pos] ^= 0x55
    return bytes(b)


def xz_check_end(stream):
    """Offset just past the last block's check field of a one-stream file."""
    backward = struct.unpack('<I', stream[-8:-4])[0]
    return len(stream) - 12 - (backward + 1) * 4


def make_fixtures(directory, old_velk):
    """Writes every fixture into directory; names are what cases copy."""
    text4k = text_data(4 * KiB, 1)
    text300k = text_data(300 * KiB, 2)
    tiny = b'hello, velk\n'
    zeros = zero_runs_data()
    rnd = random.Random(3).randbytes(64 * KiB)
    lz2 = [{'id': lzma.FILTER_LZMA2, 'preset': 6}]
    f = {
        'empty': b'',
        'tiny.txt': tiny,
        'text4k.txt': text4k,
        'text300k.txt': text300k,
        'zeros.bin': zeros,
        'random.bin': rnd,
        'text4k.velk': text4k,       # plain text that only looks compressed
    }
    v = xz(text4k)
    f.update({
        'text4k.txt.velk': v,
        'tiny.txt.velk': xz(tiny),
        'empty.velk': xz(b''),
        'zero-length.velk': b'',
        'text300k.txt.velk': xz(text300k),
        'zeros.bin.velk': xz(zeros),
        'random.bin.velk': xz(rnd),
        'check-none.velk': xz(text4k, lzma.CHECK_NONE),
        'check-crc32.velk': xz(text4k, lzma.CHECK_CRC32),
        'check-sha256.velk': xz(text4k, lzma.CHECK_SHA256),
        'concat.velk': v + xz(tiny, lzma.CHECK_SHA256),
        'padded.velk': v + bytes(8) + xz(tiny) + bytes(4),
        'badpad.velk': v + bytes(3),
        'garbage.velk': v + b'garbage after the stream\n',
        'truncated.velk': v[:-7],
        'truncated-head.velk': v[:9],
        'corrupt.velk': flip(v, len(v) // 2),
        'badcheck.velk': flip(v, xz_check_end(v) - 1),
        'badmagic.velk': flip(v, 1),
        'badfooter.velk': flip(v, len(v) - 3),
        'x86.velk': xz(text4k, filters=[{'id': lzma.FILTER_X86}] + lz2),
        'delta.velk': xz(zeros, filters=[{'id': lzma.FILTER_DELTA, 'dist': 4}] + lz2),
        'lzma1-dict.velk': xz(text4k, filters=[{'id': lzma.FILTER_LZMA2, 'preset': 1,
                                                'dict_size': 64 * KiB}]),
    })
    a = alone(text4k)
    f.update({
        'text4k.txt.lzma': a,
        'empty.lzma': alone(b''),
        'zeros.bin.lzma': alone(zeros),
        'garbage.lzma': a + b'garbage',
        'concat.lzma': a + alone(tiny),
        'truncated.lzma': a[:-9],
        'corrupt.lzma': flip(a, len(a) // 2),
        'knownsize.lzma': a[:5] + struct.pack('<Q', len(text4k)) + a[13:],
        'badprops.lzma': b'\xff' + a[1:],
        'short.lzma': a[:12],
        'hdr-3mib.lzma': lzma_header(3 * MiB, 524287),
        'hdr-halfmib.lzma': lzma_header(1 << 16, 524288),
        'hdr-dict0.lzma': lzma_header(0, 1000000),
        'hdr-dictmax.lzma': lzma_header(0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF),
        'hdr-lc4.lzma': lzma_header(8 * MiB, 1, props=4 + 9 * 0 + 45 * 0),
    })
    m = lzip_member(text4k)
    f.update({
        'text4k.txt.lz': m,
        'empty.lz': lzip_member(b''),
        'zeros.bin.lz': lzip_member(zeros, 20),
        'concat.lz': m + lzip_member(tiny, 12),
        'garbage.lz': m + b'garbage',
        'badcrc.lz': m[:-20] + flip(m[-20:], 0),
        'truncated.lz': m[:-5],
        'v0.lz': lzip_member(text4k, version=0),
        'archive.tlz': lzip_member(text4k),
        'archive.tvelk': v,
    })
    f.update({
        'text4k.raw': raw(text4k, lz2),
        'delta.raw': raw(zeros, [{'id': lzma.FILTER_DELTA, 'dist': 4}] + lz2),
        'x86.raw': raw(text4k, [{'id': lzma.FILTER_X86}] + lz2),
        'lzma1.raw': raw(text4k, [{'id': lzma.FILTER_LZMA1, 'preset': 6}]),
    })
    f['list.txt'] = b'text4k.txt\ntiny.txt\n\nmissing.txt\na b.txt\n'
    f['list0'] = b'text4k.txt\0tiny.txt\0\0a b.txt\0new\nline.txt\0'
    f['list-nonl.txt'] = b'tiny.txt'
    f['dlist.txt'] = b'text4k.txt.velk\ntiny.txt.velk\nmissing.velk\n'
    f['dlist0'] = b'text4k.txt.velk\0concat.velk\0'
    os.makedirs(directory, exist_ok=True)
    for name, data in f.items():
        with open(os.path.join(directory, name), 'wb') as out:
            out.write(data)
    # Multi-block files and the ARM64 filter, which Python cannot write.
    by_velk = {
        'multiblock.velk': ('text300k.txt', ['-T2', '--block-size=64KiB']),
        'multiblock-st.velk': ('text300k.txt', ['-T1', '--block-size=100KiB']),
        'blocks-zeros.velk': ('zeros.bin', ['-T2', '--block-size=128KiB']),
        'arm64.velk': ('text4k.txt', ['--arm64', '--lzma2']),
    }
    for name, (source, args) in by_velk.items():
        with open(os.path.join(directory, source), 'rb') as src, \
                open(os.path.join(directory, name), 'wb') as out:
            r = subprocess.run([old_velk, '-c', '--no-sync', *args], stdin=src,
                               stdout=out, stderr=subprocess.PIPE,
                               env={'PATH': '/usr/bin:/bin', 'LC_ALL': 'C'})
        if r.returncode != 0:
            print(f'note: OLD velk could not make {name}: '
                  f'{r.stderr.decode(errors="replace").strip()}', file=sys.stderr)
    return sorted(f) + sorted(by_velk)


# ---------------------------------------------------------------- matrix
#
# A case is one invocation. Its set-up "files" lists what the case
# directory holds before the run: a plain string copies the fixture of that
# name; tuples are ('copy', fixture, name), ('dir', name),
# ('symlink', target, name), ('hardlink', existing, name),
# ('fifo', name), ('mode', name, mode) and ('chown', name, uid, gid). stdin is None (/dev/null), ('file', name) for a
# file of the case directory, ('pipe', fixture) for a fixture written
# into a pipe, or ('closed',). stdout is 'pipe', 'file' (a new regular
# file), 'append' (an existing file opened with O_APPEND), 'broken-pipe'
# (a pipe whose reader is gone) or 'closed'.

@dataclass
class Case:
    id: str
    program: str                     # installed name in bin/ that is exec'd
    args: list
    argv0: str = ''                  # default: program
    files: list = field(default_factory=list)
    stdin: tuple = None
    stdout: str = 'pipe'
    env: dict = field(default_factory=dict)


def label(args):
    return ' '.join(args) if args else '(none)'


def O(*args):
    """An option variant: (label, args)."""
    return (label(args), list(args))


# How the data of a fixture reaches the program.
def input_kind(kind, fixture):
    """(files, trailing arguments, stdin) of one input kind."""
    if kind == 'file':
        return [fixture], [fixture], None
    if kind == 'stdin':
        return [fixture], [], ('file', fixture)
    if kind == 'pipe':
        return [], [], ('pipe', fixture)
    if kind == 'dash':
        return [], ['-'], ('pipe', fixture)
    if kind == 'dash-file':
        return [fixture], ['-', fixture], ('pipe', fixture)
    raise ValueError(kind)


LOCALES = {
    'C': {},
    'C+LANGUAGE=de': {'LANGUAGE': 'de'},
    'en_US': {'LC_ALL': 'en_US.UTF-8'},
    'de': {'LC_ALL': 'de_DE.UTF-8', 'LANGUAGE': 'de'},
    'fr': {'LC_ALL': 'fr_FR.UTF-8', 'LANGUAGE': 'fr'},
    'de-no-LANGUAGE': {'LC_ALL': 'de_DE.UTF-8'},
    'LC_NUMERIC=de': {'LC_ALL': None, 'LANG': 'C', 'LC_NUMERIC': 'de_DE.UTF-8'},
}
MAIN_LOCALES = ['C', 'en_US', 'de', 'fr']

PLAIN_INPUTS = ['empty', 'tiny.txt', 'text4k.txt', 'text300k.txt', 'zeros.bin', 'random.bin']

PRESETS = ([O(f'-{n}') for n in range(10)] + [O(f'-{n}e') for n in range(10)]
           + [O('--fast'), O('--best'), O('-e'), O('-3', '--extreme')])

COMPRESS_OPTIONS = [
    # checks and formats
    O('-C', 'none'), O('-C', 'crc32'), O('--check=crc64'), O('--check=sha256'),
    O('-F', 'velk'), O('-F', 'auto'), O('-F', 'lzma'), O('--format=alone'),
    O('-F', 'lzip'), O('-F', 'raw'), O('--format=raw', '--suffix=.raw'),
    O('-F', 'lzma', '-C', 'crc32'), O('-F', 'lzma', '-e', '-1'),
    # custom filter chains
    O('--lzma2'), O('--lzma2=preset=1'), O('--lzma2=dict=1MiB'), O('--lzma2=dict=4KiB'),
    O('--lzma2=preset=6e,lc=4,lp=0,pb=0'), O('--lzma2=mode=fast,nice=32,mf=hc4,depth=10'),
    O('--lzma2=mf=bt2,nice=273'), O('--lzma2=lc=4,lp=1'), O('--lzma1'),
    O('--x86', '--lzma2'), O('--x86=start=16', '--lzma2'), O('--arm64', '--lzma2'),
    O('--arm64=start=4096', '--lzma2'), O('--powerpc', '--lzma2'), O('--ia64', '--lzma2'),
    O('--arm', '--lzma2'), O('--armthumb', '--lzma2'), O('--sparc', '--lzma2'),
    O('--delta=dist=2', '--lzma2'), O('--delta=dist=256', '--lzma2'), O('--delta', '--x86', '--lzma2'),
    O('-F', 'lzma', '--lzma1=preset=2'), O('-F', 'lzma', '--lzma2'),
    O('-F', 'raw', '--lzma1=lc=0'), O('-F', 'raw', '--delta', '--lzma2=dict=64KiB'),
    O('-9', '--lzma2=preset=1'), O('--lzma2=preset=1', '-9'), O('--x86'), O('--lzma2', '--x86'),
    # threads and blocks
    O('-T1'), O('-T2'), O('-T0'), O('-T2', '--block-size=16KiB'), O('--block-size=4KiB'),
    O('-T0', '--block-size=1MiB'), O('-T2', '-F', 'lzma'), O('-T2', '-9'), O('--threads=3', '-v'),
    # operation modifiers and verbosity
    O('-k'), O('-f'), O('-c'), O('-z'), O('-S', '.xyz'), O('--suffix=z'), O('-q'), O('-qq'),
    O('-v'), O('-vv'), O('-Q'), O('--no-sync'), O('-k', '--no-sync'), O('-v', '-Q'), O('--robot'),
    O('--single-stream'), O('--ignore-check'), O('--no-sparse'), O('-c', '-k', '-f'),
]

DECOMPRESS_OPTIONS = [
    O('-d'), O('-dk'), O('-dc'), O('-df'), O('--uncompress'), O('-t'), O('-tv'), O('-dv'),
    O('-dvv'), O('-dq'), O('-dqq'), O('-dQ'), O('-d', '--single-stream'),
    O('-d', '--ignore-check'), O('-d', '--no-sparse'), O('-d', '-T2'), O('-d', '-T0'),
    O('-d', '-F', 'velk'), O('-d', '-F', 'lzma'), O('-d', '-F', 'lzip'), O('-d', '-F', 'auto'),
    O('-d', '--memlimit-decompress=1MiB'), O('-d', '--no-sync'), O('-t', '--single-stream'),
    O('-t', '--ignore-check', '-v'), O('-dc', '-q', '--single-stream'), O('-z'),
]

VELK_FIXTURES = [
    'text4k.txt.velk', 'tiny.txt.velk', 'empty.velk', 'zero-length.velk', 'text300k.txt.velk',
    'zeros.bin.velk', 'random.bin.velk', 'check-none.velk', 'check-crc32.velk',
    'check-sha256.velk', 'concat.velk', 'padded.velk', 'badpad.velk', 'garbage.velk',
    'truncated.velk', 'truncated-head.velk', 'corrupt.velk', 'badcheck.velk', 'badmagic.velk',
    'badfooter.velk', 'x86.velk', 'delta.velk', 'lzma1-dict.velk', 'multiblock.velk',
    'multiblock-st.velk', 'blocks-zeros.velk', 'arm64.velk', 'archive.tvelk', 'text4k.velk',
]
LZMA_FIXTURES = [
    'text4k.txt.lzma', 'empty.lzma', 'zeros.bin.lzma', 'garbage.lzma', 'concat.lzma',
    'truncated.lzma', 'corrupt.lzma', 'knownsize.lzma', 'badprops.lzma', 'short.lzma',
]
HEADER_FIXTURES = ['hdr-3mib.lzma', 'hdr-halfmib.lzma', 'hdr-dict0.lzma', 'hdr-dictmax.lzma',
                   'hdr-lc4.lzma']
LZIP_FIXTURES = [
    'text4k.txt.lz', 'empty.lz', 'zeros.bin.lz', 'concat.lz', 'garbage.lz', 'badcrc.lz',
    'truncated.lz', 'v0.lz', 'archive.tlz',
]
OTHER_FIXTURES = ['empty', 'text4k.txt', 'random.bin']
DECOMPRESS_FIXTURES = VELK_FIXTURES + LZMA_FIXTURES + LZIP_FIXTURES + OTHER_FIXTURES

LIST_OPTIONS = [
    O('-l'), O('-lv'), O('-lvv'), O('-l', '--robot'), O('-lv', '--robot'), O('-lvv', '--robot'),
    O('-lq'), O('-l', '-c'), O('-l', '-T2'), O('--list', '--single-stream'), O('-lQ'),
]

RAW_CASES = [  # fixture, the chain it was made with (or a wrong one)
    ('text4k.raw', []), ('text4k.raw', ['--lzma2']), ('text4k.raw', ['--lzma2=preset=6']),
    ('delta.raw', ['--delta=dist=4', '--lzma2']), ('delta.raw', ['--lzma2']),
    ('x86.raw', ['--x86', '--lzma2']), ('lzma1.raw', ['--lzma1']), ('lzma1.raw', ['--lzma2']),
    ('text4k.txt.velk', []),
]
RAW_MODES = [O('-d', '-F', 'raw'), O('-dc', '--format=raw'), O('-t', '-F', 'raw'),
             O('-d', '-F', 'raw', '-S', '.raw'), O('-d', '-F', 'raw', '--suffix=raw', '-v')]

# File situations: (label, set-up, names[, option labels to leave out]).
# Compression first.
def odd_names(fixture, suffix=''):
    names = ['a b.txt', 'tab\tname.txt', 'new\nline.txt', 'ümlaut.txt', '漢字.txt',
             'bad\udcffbyte.txt', 'esc\x1b[1m.txt', "quote'\"$.txt", 'x' * 250]
    return [(f'name-{i}', [('copy', fixture, n + suffix)], [n + suffix])
            for i, n in enumerate(names)] + [
        ('name-dash', [('copy', fixture, '-dash.txt' + suffix)], ['--', '-dash.txt' + suffix]),
    ]


COMPRESS_SITUATIONS = [
    ('missing', [], ['missing.txt']),
    ('directory', [('dir', 'd'), ('copy', 'tiny.txt', 'd/inner.txt')], ['d']),
    ('symlink', ['text4k.txt', ('symlink', 'text4k.txt', 'link.txt')], ['link.txt']),
    ('dangling-symlink', [('symlink', 'nowhere', 'dangling')], ['dangling']),
    ('symlink-dir', [('dir', 'd'), ('symlink', 'd', 'dlink')], ['dlink']),
    ('hardlink', ['text4k.txt', ('hardlink', 'text4k.txt', 'hard.txt')], ['text4k.txt']),
    ('setuid', ['text4k.txt', ('mode', 'text4k.txt', 0o4755)], ['text4k.txt']),
    ('setgid', ['text4k.txt', ('mode', 'text4k.txt', 0o2750)], ['text4k.txt']),
    ('sticky', ['text4k.txt', ('mode', 'text4k.txt', 0o1644)], ['text4k.txt']),
    ('mode-0600', ['text4k.txt', ('mode', 'text4k.txt', 0o600)], ['text4k.txt']),
    ('mode-0444', ['text4k.txt', ('mode', 'text4k.txt', 0o444)], ['text4k.txt']),
    ('mode-0000', ['text4k.txt', ('mode', 'text4k.txt', 0o000)], ['text4k.txt']),
    ('owner', ['text4k.txt', ('chown', 'text4k.txt', 1234, 5678), ('mode', 'text4k.txt', 0o640)],
     ['text4k.txt']),
    ('dest-exists', ['text4k.txt', ('copy', 'tiny.txt.velk', 'text4k.txt.velk')], ['text4k.txt']),
    ('dest-is-dir', ['text4k.txt', ('dir', 'text4k.txt.velk')], ['text4k.txt']),
    ('dest-symlink', ['text4k.txt', ('symlink', 'tiny.txt', 'text4k.txt.velk'), 'tiny.txt'],
     ['text4k.txt']),
    ('already-velk', [('copy', 'text4k.txt', 'x.velk')], ['x.velk']),
    ('already-lzma', [('copy', 'text4k.txt', 'x.lzma')], ['x.lzma']),
    ('already-tvelk', [('copy', 'text4k.txt', 'x.tvelk')], ['x.tvelk']),
    ('already-lz', [('copy', 'text4k.txt', 'x.lz')], ['x.lz']),
    ('empty-name', [], ['']),
    ('dash-and-file', ['text4k.txt'], ['-', 'text4k.txt']),
    ('two-files', ['text4k.txt', 'tiny.txt'], ['text4k.txt', 'tiny.txt']),
    ('missing-between', ['text4k.txt', 'tiny.txt'], ['text4k.txt', 'missing', 'tiny.txt']),
    ('same-twice', ['tiny.txt'], ['tiny.txt', 'tiny.txt']),
    # Reading a FIFO without a writer waits for ever.
    ('fifo', [('fifo', 'fifo')], ['fifo'], ('-c', '-fc')),
    ('dev-null', [], ['/dev/null']),
    ('subdir', [('dir', 'sub'), ('copy', 'tiny.txt', 'sub/t.txt')], ['sub/t.txt']),
    ('empty-file', ['empty'], ['empty']),
] + odd_names('tiny.txt')

COMPRESS_SITUATION_OPTIONS = [O(), O('-f'), O('-k'), O('-c'), O('-v'), O('-q'), O('-F', 'lzma'),
                              O('-S', '.x'), O('-kf', '-Q'), O('-fc')]

DECOMPRESS_SITUATIONS = [
    ('missing', [], ['missing.velk']),
    ('directory', [('dir', 'd.velk')], ['d.velk']),
    ('symlink', ['text4k.txt.velk', ('symlink', 'text4k.txt.velk', 'link.velk')], ['link.velk']),
    ('hardlink', ['text4k.txt.velk', ('hardlink', 'text4k.txt.velk', 'hard.velk')],
     ['text4k.txt.velk']),
    ('setuid', ['text4k.txt.velk', ('mode', 'text4k.txt.velk', 0o4644)], ['text4k.txt.velk']),
    ('owner', ['text4k.txt.velk', ('chown', 'text4k.txt.velk', 1234, 5678),
               ('mode', 'text4k.txt.velk', 0o604)], ['text4k.txt.velk']),
    ('dest-exists', ['text4k.txt.velk', 'text4k.txt'], ['text4k.txt.velk']),
    ('dest-is-dir', ['text4k.txt.velk', ('dir', 'text4k.txt')], ['text4k.txt.velk']),
    ('unknown-suffix', ['text4k.txt'], ['text4k.txt']),
    ('suffix-only', [('copy', 'tiny.txt.velk', '.velk')], ['.velk']),
    ('tvelk', ['archive.tvelk'], ['archive.tvelk']),
    ('tlz', ['archive.tlz'], ['archive.tlz']),
    ('lz', ['text4k.txt.lz'], ['text4k.txt.lz']),
    ('lzma', ['text4k.txt.lzma'], ['text4k.txt.lzma']),
    ('custom-suffix', [('copy', 'tiny.txt.velk', 'a.foo')], ['a.foo']),
    ('two-files', ['text4k.txt.velk', 'tiny.txt.velk'], ['text4k.txt.velk', 'tiny.txt.velk']),
    ('missing-between', ['text4k.txt.velk', 'tiny.txt.velk'],
     ['text4k.txt.velk', 'missing.velk', 'tiny.txt.velk']),
    ('error-then-good', ['corrupt.velk', 'tiny.txt.velk'], ['corrupt.velk', 'tiny.txt.velk']),
    ('sparse', ['zeros.bin.velk'], ['zeros.bin.velk']),
    ('sparse-lzma', ['zeros.bin.lzma'], ['zeros.bin.lzma']),
    ('dash-and-file', ['text4k.txt.velk'], ['-', 'text4k.txt.velk']),
    ('empty-name', [], ['']),
] + odd_names('tiny.txt.velk', '.velk')

DECOMPRESS_SITUATION_OPTIONS = [O('-d'), O('-df'), O('-dk'), O('-dc'), O('-t'), O('-l'),
                                O('-dv'), O('-d', '-S', '.foo'), O('-dq'), O('-lv', '--robot')]

# Name lists: (label, args, set-up, stdin).
NAMELIST_FILES = ['text4k.txt', 'tiny.txt', ('copy', 'text4k.txt', 'a b.txt'),
                  ('copy', 'tiny.txt', 'new\nline.txt'), 'list.txt', 'list0', 'list-nonl.txt']
NAMELISTS = [
    ('files', ['--files=list.txt'], None),
    ('files0', ['--files0=list0'], None),
    ('files-stdin', ['--files'], ('pipe', 'list.txt')),
    ('files0-stdin', ['--files0'], ('pipe', 'list0')),
    ('files-and-args', ['--files=list-nonl.txt', 'text4k.txt'], None),
    ('files-nonl', ['--files=list-nonl.txt'], None),
    ('files0-of-lines', ['--files0=list.txt'], None),
    ('files-of-nuls', ['--files=list0'], None),
    ('files-twice', ['--files=list.txt', '--files=list.txt'], None),
    ('files-and-files0', ['--files', '--files0=list0'], ('pipe', 'list.txt')),
    ('files-missing', ['--files=nolist'], None),
    ('files-dash', ['--files=-'], ('pipe', 'list.txt')),
    ('files-empty-stdin', ['--files'], ('pipe', 'empty')),
]
NAMELIST_MODES = [O(), O('-k'), O('-c'), O('-v'), O('-q'), O('-t')]
DNAMELIST_FILES = ['text4k.txt.velk', 'tiny.txt.velk', 'concat.velk', 'dlist.txt', 'dlist0']
DNAMELISTS = [
    ('files', ['--files=dlist.txt'], None),
    ('files0', ['--files0=dlist0'], None),
    ('files-stdin', ['--files'], ('pipe', 'dlist.txt')),
    ('files0-stdin', ['--files0'], ('pipe', 'dlist0')),
]
DNAMELIST_MODES = [O('-d'), O('-dk'), O('-t'), O('-l'), O('-lv', '--robot'), O('-dc')]

BAD_OPTIONS = [
    ['--bogus'], ['-r'], ['-y'], ['-T'], ['-Tx'], ['-T', '-1'], ['-T', '4294967296'],
    ['-T', 'max'], ['--threads=1k'], ['-M'], ['-M', 'x'], ['-M', '200%'], ['--memlimit=0%'],
    ['--memlimit=101%'], ['--memlimit=100%'], ['-M', '1KiB'], ['-M', '1kib'], ['-M', '1Ki'],
    ['-M', '1KB'], ['-M', '1MB'], ['-M', '1k'], ['-M', '1m'], ['-M', '1GiB'], ['-M', '1TiB'],
    ['-M', '1GB'], ['-M', '99999999999999999999'], ['-M', '18446744073709551615'], ['-M', 'max'],
    ['-M', 'MAX'], ['-M', '0x10'], ['-M', ' 1'], ['-M', '1 '], ['-M', '-1'], ['-M', ''],
    ['-M', '5%x'], ['-M', '%'], ['--block-size=0'], ['--block-size=1x'], ['--block-size=max'],
    ['--block-size=1'], ['--lzma2=dict=1'], ['--lzma2=dict=4KiB'], ['--lzma2=dict=1537MiB'],
    ['--lzma2=foo=1'], ['--lzma2=preset=10'], ['--lzma2=preset=9x'], ['--lzma2=preset='],
    ['--lzma2=,'], ['--lzma2=lc=5'], ['--lzma2=mode=slow'], ['--lzma2=mf=bt5'],
    ['--lzma2=nice=1'], ['--lzma2=nice=274'], ['--lzma2=depth=-1'], ['--lzma2=dict'],
    ['--lzma2=dict='], ['--lzma2=dict=1MiB,'], ['--delta=dist=0'], ['--delta=dist=257'],
    ['--delta=foo'], ['--delta=dist=1x'], ['--x86=start=1x'], ['--x86=start=4294967296'],
    ['--x86=dist=1'], ['--lzma2', '--lzma2'], ['--x86', '--x86', '--x86', '--x86', '--lzma2'],
    ['--delta', '--x86', '--arm', '--lzma2'], ['--lzma1', '--lzma2'], ['-C', 'md5'], ['-C', ''],
    ['-C', 'CRC32'], ['-F', 'gz'], ['-F', 'VELK'], ['-F', ''], ['-S', ''], ['-S', '/x'],
    ['-S', '.'], ['--suffix'], ['-e'], ['-l'], ['-lv'], ['-t', '-c'], ['-d', '-F', 'raw'],
    ['-F', 'lzma', '-C', 'sha256'], ['-F', 'lzma', '--x86', '--lzma1'], ['-F', 'raw'],
    ['-F', 'raw', '-C', 'crc32'], ['-F', 'velk', '--lzma1'], ['-F', 'lzma', '-T2'],
    ['-F', 'lzma', '--block-size=1MiB'], ['-0123'], ['-9', '-0'], ['--', '--bogus'],
    ['-c', '-z', '-d', '-z'], ['--memlimit-compress'], ['--compress=1'], ['--lz'], ['--vers'],
    ['--he'], ['--threads'], ['--format'], ['-Fraw', '--lzma2=dict=4KiB', '-c'],
    ['--robot', '-c'], ['--robot', '-d'], ['--memlimit-decompress=x'],
    ['--memlimit-compress=100%', '-9'], ['--no-adjust'], ['-F', 'lzip', '-d'],
]

HELP_OPTIONS = [
    O('--help'), O('--long-help'), O('-h'), O('-H'), O('--version'), O('-V'),
    O('--robot', '--version'), O('--version', '--robot'), O('--robot', '--help'),
    O('--info-memory'), O('--robot', '--info-memory'), O('-M', '1GiB', '--info-memory'),
    O('--memlimit-compress=25%', '--info-memory'), O('--memlimit-decompress=3%', '--info-memory'),
    O('-M', '1GiB', '--robot', '--info-memory'), O('-T0', '--info-memory'),
    O('-T2', '--robot', '--info-memory'), O('-qq', '--help'), O('--help', '--bogus'),
    O('--bogus', '--help'), O('-hH'), O('--version', '--help'), O('-v', '--version'),
]
HELP_ARGV0 = ['velk'] + ALIASES + ['my-velkcat-2']

ENVIRONMENTS = [
    ('DEFAULTS=-9', {'VELK_DEFAULTS': '-9'}),
    ('OPT=-1', {'VELK_OPT': '-1'}),
    ('DEFAULTS=-9,OPT=-1', {'VELK_DEFAULTS': '-9', 'VELK_OPT': '-1'}),
    ('OPT=-v', {'VELK_OPT': '-v'}),
    ('OPT=-v_-v', {'VELK_OPT': '-v -v'}),
    ('OPT=-q', {'VELK_OPT': '-q'}),
    ('OPT=words', {'VELK_OPT': 'tiny.txt -k'}),
    ('OPT=--bogus', {'VELK_OPT': '--bogus'}),
    ('DEFAULTS=--bogus', {'VELK_DEFAULTS': '--bogus'}),
    ('OPT=-d', {'VELK_OPT': '-d'}),
    ('OPT=blank', {'VELK_OPT': '   '}),
    ('OPT=empty', {'VELK_OPT': ''}),
    ('OPT=tabs', {'VELK_OPT': '\t-k\t-v\n'}),
    ('OPT=--delta', {'VELK_OPT': '--delta=dist=2'}),
    ('OPT=--files', {'VELK_OPT': '--files=list-nonl.txt'}),
    ('DEFAULTS=--files,OPT=--files0', {'VELK_DEFAULTS': '--files=list-nonl.txt',
                                       'VELK_OPT': '--files0=list0'}),
    ('OPT=-C_sha256', {'VELK_OPT': '-C sha256'}),
    ('OPT=-T2', {'VELK_OPT': '-T2'}),
    ('OPT=--robot', {'VELK_OPT': '--robot'}),
    ('OPT=--help', {'VELK_OPT': '--help'}),
    ('OPT=-M', {'VELK_OPT': '-M 1MiB --no-adjust -9'}),
    ('OPT=-Flzma', {'VELK_OPT': '-F lzma'}),
    ('OPT=-S', {'VELK_OPT': '-S .x'}),
    ('OPT=--', {'VELK_OPT': '-- -9'}),
    ('OPT=quoted', {'VELK_OPT': '"-9"'}),
    ('OPT=-M_missing', {'VELK_OPT': '-M'}),
    ('DEFAULTS=-c,OPT=-k', {'VELK_DEFAULTS': '-c', 'VELK_OPT': '-k'}),
]
ENV_OPS = [  # label, args, input kind, fixture
    ('compress-pipe', [], 'pipe', 'text4k.txt'),
    ('compress-file', [], 'file', 'text4k.txt'),
    ('preset-on-cmdline', ['-6'], 'pipe', 'text4k.txt'),
    ('decompress-file', ['-d'], 'file', 'text4k.txt.velk'),
    ('list', ['-l'], 'file', 'text4k.txt.velk'),
]

MEMORY_COMPRESS = [
    O('-M', '1MiB'), O('-M', '1MiB', '--no-adjust'), O('--memlimit-compress=10MiB', '-9'),
    O('--memlimit-compress=10MiB', '-9', '--no-adjust'), O('--memlimit-compress=100MiB', '-9e'),
    O('-M', '1%'), O('-M', '5%', '-9'), O('-M', '50%'), O('-M', '0'), O('-M', 'max'),
    O('--memlimit-compress=50MiB', '-T2', '-9'),
    O('--memlimit-compress=50MiB', '-T2', '-9', '--no-adjust'),
    O('--memlimit-compress=300MiB', '-T0', '-9'), O('-T0', '-9'), O('-T0', '-M', '100MiB'),
    O('--memlimit-decompress=1MiB'), O('--memlimit=1KiB', '--lzma2=dict=64MiB'),
    O('--memlimit-compress=20MiB', '--lzma2=dict=64MiB', '--no-adjust'),
    O('-M', '20MiB', '-F', 'lzma', '-9'), O('-M', '20MiB', '-F', 'raw', '-9'),
    O('-M', '10MiB', '-T2', '--block-size=64KiB'), O('-M', '30MiB', '-T4', '-6'),
]
MEMORY_DECOMPRESS = [
    O('-M', '1MiB'), O('--memlimit-decompress=5MiB'), O('--memlimit-decompress=9MiB'),
    O('--memlimit-decompress=10MiB'), O('--memlimit-compress=1MiB'), O('-M', '1%'),
    O('-M', '1MiB', '--no-adjust'), O('-T2', '-M', '20MiB'), O('-T2', '--memlimit-decompress=9MiB'),
    O('-T0', '-M', '1MiB'), O('-M', '1KiB'),
]
MEMORY_DECOMPRESS_MODES = [O('-d'), O('-t'), O('-lvv'), O('-dc', '-F', 'lzma')]

# Locale cases: (label, program, args, set-up, stdin).
LOCALE_CASES = [
    ('compress-v', 'velk', ['-v', 'text300k.txt'], ['text300k.txt'], None),
    ('compress-vv', 'velk', ['-vv', '-c'], [], ('pipe', 'text4k.txt')),
    ('compress-vv-T2', 'velk', ['-vv', '-T2', '-c', 'zeros.bin'], ['zeros.bin'], None),
    ('list-v', 'velk', ['-lv', 'multiblock.velk'], ['multiblock.velk'], None),
    ('list-vv', 'velk', ['-lvv', 'multiblock.velk', 'concat.velk'],
     ['multiblock.velk', 'concat.velk'], None),
    ('list-totals', 'velk', ['-l', 'text300k.txt.velk', 'concat.velk', 'padded.velk'],
     ['text300k.txt.velk', 'concat.velk', 'padded.velk'], None),
    ('list-robot', 'velk', ['-lvv', '--robot', 'text300k.txt.velk'], ['text300k.txt.velk'], None),
    ('list-names', 'velk', ['-l', 'ümlaut.velk', '漢字.velk', 'bad\udcff.velk', 'ctl\x01.velk'],
     [('copy', 'text4k.txt.velk', n) for n in ('ümlaut.velk', '漢字.velk', 'bad\udcff.velk',
                                                'ctl\x01.velk')], None),
    ('list-lzma', 'velk', ['-l', 'text4k.txt.lzma'], ['text4k.txt.lzma'], None),
    ('list-stdin', 'velk', ['-l'], [], ('pipe', 'text4k.txt.velk')),
    ('missing', 'velk', ['missing.txt'], [], None),
    ('corrupt', 'velk', ['-d', 'corrupt.velk'], ['corrupt.velk'], None),
    ('truncated', 'velk', ['-t', 'truncated.velk'], ['truncated.velk'], None),
    ('badcheck', 'velk', ['-tv', 'badcheck.velk'], ['badcheck.velk'], None),
    ('badmagic', 'velk', ['-d', 'badmagic.velk'], ['badmagic.velk'], None),
    ('bad-option', 'velk', ['--bogus'], [], None),
    ('bad-number', 'velk', ['-M', '5x'], [], None),
    ('bad-percent', 'velk', ['-M', '200%'], [], None),
    ('bad-filter', 'velk', ['--lzma2=foo=1'], [], None),
    ('bad-check', 'velk', ['-C', 'md5'], [], None),
    ('info-memory', 'velk', ['--info-memory'], [], None),
    ('info-memory-M', 'velk', ['-M', '1GiB', '--memlimit-decompress=12345678', '--info-memory'],
     [], None),
    ('directory', 'velk', ['d'], [('dir', 'd')], None),
    ('symlink', 'velk', ['link'], ['tiny.txt', ('symlink', 'tiny.txt', 'link')], None),
    ('setuid', 'velk', ['tiny.txt'], ['tiny.txt', ('mode', 'tiny.txt', 0o4644)], None),
    ('dest-exists', 'velk', ['tiny.txt'], ['tiny.txt', 'tiny.txt.velk'], None),
    ('unknown-suffix', 'velk', ['-d', 'tiny.txt'], ['tiny.txt'], None),
    ('already-suffixed', 'velk', ['tiny.txt.velk'], ['tiny.txt.velk'], None),
    ('memlimit-d', 'velk', ['-d', '-M', '1KiB', 'text4k.txt.velk'], ['text4k.txt.velk'], None),
    ('memlimit-c', 'velk', ['-M', '1MiB', '--no-adjust', '-9', 'tiny.txt'], ['tiny.txt'], None),
    ('memlimit-T', 'velk', ['-vv', '-T4', '-M', '60MiB', '-c', 'tiny.txt'], ['tiny.txt'], None),
    ('odd-names', 'velk', ['-v', 'ümlaut.txt', 'ctl\x01.txt', 'bad\udcff.txt'],
     [('copy', 'tiny.txt', n) for n in ('ümlaut.txt', 'ctl\x01.txt', 'bad\udcff.txt')], None),
    ('help', 'velk', ['--help'], [], None),
    ('long-help', 'velk', ['--long-help'], [], None),
    ('hdrpeek', 'hdrpeek', ['text4k.txt.lzma', 'short.lzma', 'badprops.lzma', 'missing'],
     ['text4k.txt.lzma', 'short.lzma', 'badprops.lzma'], None),
    ('hdrpeek-help', 'hdrpeek', ['--help'], [], None),
    ('velkdec-missing', 'velkdec', ['missing'], [], None),
    ('alonedec-corrupt', 'alonedec', ['corrupt.lzma'], ['corrupt.lzma'], None),
]

ALIAS_ARGS = [O(), O('-k'), O('-c'), O('-z'), O('-d'), O('-t'), O('-l'), O('-v'), O('-f', '-k')]
ALIAS_FIXTURES = ['text4k.txt', 'text4k.txt.velk', 'text4k.txt.lzma', 'text4k.txt.lz']

SPARSE_OPTIONS = [O('-dc'), O('-dc', '--no-sparse'), O('-dc', '-T2'), O('-dcv')]
SPARSE_FIXTURES = ['zeros.bin.velk', 'zeros.bin.lzma', 'zeros.bin.lz', 'blocks-zeros.velk',
                   'text4k.txt.velk']
OUTPUT_KINDS = ['pipe', 'file', 'append', 'broken-pipe', 'closed']
COMPRESS_STDOUT_OPTIONS = [O('-c'), O('-c', '-F', 'lzma'), O('-c', '-T2'), O('-c', '-v')]

HDRPEEK_FIXTURES = (LZMA_FIXTURES + HEADER_FIXTURES
                    + ['text4k.txt.velk', 'text4k.txt.lz', 'empty', 'tiny.txt'])
HDRPEEK_OPTIONS = [O(), O('--')]
HDRPEEK_SOLO = [
    ['--help'], ['--version'], ['-h'], ['--bogus'], ['--help', '--version'],
    ['--version', '--help'], ['--he'], ['missing'], ['missing', 'text4k.txt.lzma'],
    ['text4k.txt.lzma', 'hdr-3mib.lzma', '-', 'short.lzma'], ['-', '-'], ['d'], ['--help', 'x'],
]
SMALL_DEC_OPTIONS = [O(), O('-q'), O('-qq')]
# Options that change nothing, or end the program: on fewer fixtures.
SMALL_DEC_IGNORED = [
    O('-c'), O('-d'), O('-k'), O('-Q'), O('-cdkQ'), O('--stdout'), O('--to-stdout'),
    O('--decompress'), O('--uncompress'), O('--keep'), O('--quiet', '--quiet'), O('--no-warn'),
    O('-M', '100'), O('-M100'), O('-qqq'),
]
SMALL_DEC_SOLO = [
    ['--help'], ['--version'], ['-V'], ['-h'], ['--bogus'], ['-x'], ['-q', '--help'],
    ['--help', '-q'], ['-qq', '--bogus'], ['-M'], ['--he'], ['missing'], ['-qq', 'missing'],
    ['d'], ['-', '-'],
]
SMALL_PAIRS = {  # program: (fixtures, a few of them, a good file for multi-file runs)
    'velkdec': (VELK_FIXTURES + ['text4k.txt.lzma', 'text4k.txt.lz', 'empty'],
                ['text4k.txt.velk', 'concat.velk', 'corrupt.velk', 'text4k.txt.lzma'],
                'tiny.txt.velk'),
    'alonedec': (LZMA_FIXTURES + ['text4k.txt.velk', 'empty', 'hdr-3mib.lzma'],
                 ['text4k.txt.lzma', 'garbage.lzma', 'corrupt.lzma', 'text4k.txt.velk'],
                 'text4k.txt.lzma'),
}


def build_matrix():
    cases = []

    def add(table, parts, program, args, argv0='', files=(), stdin=None, stdout='pipe', env=None):
        cid = '/'.join([table] + [re.sub(r'[\s/]', '_', p) for p in parts])
        cases.append(Case(cid, program, list(args), argv0 or program, list(files), stdin,
                          stdout, dict(env or {})))

    def cross(table, options, fixtures, inputs, program='velk', outputs=('pipe',), env=None,
              extra_files=()):
        for olabel, args in options:
            for fixture in fixtures:
                for kind in inputs:
                    files, tail, stdin = input_kind(kind, fixture)
                    for out in outputs:
                        parts = [olabel, fixture, kind] + ([out] if len(outputs) > 1 else [])
                        add(table, parts, program, args + tail, files=list(extra_files) + files,
                            stdin=stdin, stdout=out, env=env)

    def situations(table, rows, options, program='velk'):
        for olabel, args in options:
            for slabel, setup, names, *skip in rows:
                if skip and olabel in skip[0]:
                    continue
                stdin = ('pipe', 'text4k.txt') if '-' in names else None
                add(table, [olabel, slabel], program, args + names, files=setup, stdin=stdin)

    # velk: modes, formats and option families over the fixtures.
    cross('compress-preset', PRESETS, PLAIN_INPUTS, ['file', 'stdin', 'pipe'])
    cross('compress', COMPRESS_OPTIONS, PLAIN_INPUTS, ['file', 'stdin', 'pipe'])
    cross('decompress', DECOMPRESS_OPTIONS, DECOMPRESS_FIXTURES, ['file', 'stdin', 'pipe'])
    cross('list', LIST_OPTIONS, VELK_FIXTURES + LZMA_FIXTURES[:2] + LZIP_FIXTURES[:1]
          + OTHER_FIXTURES, ['file'])
    cross('list', LIST_OPTIONS[:4], ['text4k.txt.velk'], ['stdin', 'pipe', 'dash'])
    for olabel, args in LIST_OPTIONS[:6]:
        names = ['text4k.txt.velk', 'concat.velk', 'multiblock.velk', 'padded.velk',
                 'check-none.velk']
        add('list-many', [olabel], 'velk', args + names, files=names)
        add('list-many', [olabel, 'with-errors'], 'velk',
            args + ['text4k.txt.velk', 'missing', 'garbage.velk', 'text4k.txt', 'concat.velk'],
            files=['text4k.txt.velk', 'garbage.velk', 'text4k.txt', 'concat.velk'])
    for fixture, chain in RAW_CASES:
        for olabel, args in RAW_MODES:
            for kind in ('file', 'stdin', 'pipe'):
                files, tail, stdin = input_kind(kind, fixture)
                add('raw', [olabel, label(chain), fixture, kind], 'velk', args + chain + tail,
                    files=files, stdin=stdin)
    cross('memory-compress', MEMORY_COMPRESS, ['text4k.txt', 'text300k.txt'], ['file', 'pipe'])
    cross('memory-compress-vv', [(f'{lbl}_-vv', a + ['-vv']) for lbl, a in MEMORY_COMPRESS],
          ['text300k.txt'], ['pipe'])
    for mlabel, margs in MEMORY_DECOMPRESS_MODES:
        cross('memory-decompress', [(f'{mlabel}_{lbl}', margs + a) for lbl, a in MEMORY_DECOMPRESS],
              ['text4k.txt.velk', 'text300k.txt.velk', 'multiblock.velk', 'text4k.txt.lzma',
               'text4k.txt.lz'], ['file'])
    cross('memory-decompress-vv', [(f'{lbl}_-vv', ['-d', '-vv'] + a) for lbl, a in MEMORY_DECOMPRESS],
          ['multiblock.velk', 'text300k.txt.velk'], ['pipe'])

    # Where the output goes: pipes, files (sparse), appending, broken pipes.
    cross('output-decompress', SPARSE_OPTIONS, SPARSE_FIXTURES, ['file', 'stdin', 'pipe'],
          outputs=OUTPUT_KINDS)
    cross('output-compress', COMPRESS_STDOUT_OPTIONS, ['text4k.txt', 'zeros.bin', 'empty'],
          ['file', 'pipe'], outputs=OUTPUT_KINDS)
    for olabel, args in (O(), O('-c'), O('-d'), O('-dc'), O('-l'), O('-t')):
        fixture = 'text4k.txt' if args in ([], ['-c']) else 'text4k.txt.velk'
        for named in (False, True):
            add('stdin-closed', [olabel, 'named' if named else 'no-name'], 'velk',
                args + ([fixture] if named else []), files=[fixture], stdin=('closed',))

    # Files and names.
    situations('files-compress', COMPRESS_SITUATIONS, COMPRESS_SITUATION_OPTIONS)
    situations('files-decompress', DECOMPRESS_SITUATIONS, DECOMPRESS_SITUATION_OPTIONS)
    for mlabel, margs in NAMELIST_MODES:
        for nlabel, nargs, stdin in NAMELISTS:
            add('namelist', [mlabel, nlabel], 'velk', margs + nargs, files=NAMELIST_FILES,
                stdin=stdin)
    for mlabel, margs in DNAMELIST_MODES:
        for nlabel, nargs, stdin in DNAMELISTS:
            add('namelist-decompress', [mlabel, nlabel], 'velk', margs + nargs,
                files=DNAMELIST_FILES, stdin=stdin)

    # Bad options and numbers, with something on standard input.
    for args in BAD_OPTIONS:
        add('bad-options', [label(args)], 'velk', args, stdin=('pipe', 'tiny.txt'))
    for args in BAD_OPTIONS[:12]:
        add('bad-options-de', [label(args)], 'velk', args, stdin=('pipe', 'tiny.txt'),
            env=LOCALES['de'])

    # Help, version, --info-memory: every name, every locale.
    for argv0 in HELP_ARGV0:
        program = argv0 if argv0 in ALIASES else 'velk'
        for olabel, args in HELP_OPTIONS:
            add('help', [argv0, olabel], program, args, argv0=argv0)
    for loc in MAIN_LOCALES[1:]:
        for olabel, args in HELP_OPTIONS:
            add('help-locale', [loc, olabel], 'velk', args, env=LOCALES[loc])

    # Environment variables.
    for elabel, env in ENVIRONMENTS:
        for olabel, args, kind, fixture in ENV_OPS:
            files, tail, stdin = input_kind(kind, fixture)
            add('env', [elabel, olabel], 'velk', args + tail,
                files=files + ['tiny.txt', 'list-nonl.txt', 'list0'], stdin=stdin, env=env)

    # The alias names, and a name that contains one.
    for argv0 in ALIASES + ['my-velkcat-2', 'velk']:
        program = argv0 if argv0 in ALIASES else 'velk'
        cross(f'alias-{argv0}', ALIAS_ARGS, ALIAS_FIXTURES, ['file', 'pipe'], program=program)
        for c in cases:
            if c.id.startswith(f'alias-{argv0}/'):
                c.argv0 = argv0

    # Locales: messages, catalogs, number grouping, printable names.
    for loc, env in LOCALES.items():
        for llabel, program, args, setup, stdin in LOCALE_CASES:
            add('locale', [loc, llabel], program, args, files=setup, stdin=stdin, env=env)
        for slabel, setup, names in odd_names('tiny.txt.velk', '.velk'):
            add('locale-names', [loc, slabel], 'velk', ['-l'] + names, files=setup, env=env)
            add('locale-names', [loc, slabel, '-t'], 'velk', ['-tv'] + names, files=setup, env=env)

    # hdrpeek.
    cross('hdrpeek', HDRPEEK_OPTIONS, HDRPEEK_FIXTURES, ['file', 'stdin', 'pipe', 'dash-file'],
          program='hdrpeek')
    for args in HDRPEEK_SOLO:
        files = [a for a in args if a.endswith('.lzma')] + ([('dir', 'd')] if 'd' in args else [])
        add('hdrpeek-options', [label(args)], 'hdrpeek', args, files=files,
            stdin=('pipe', 'text4k.txt.lzma'))
    cross('hdrpeek-output', [O()], ['text4k.txt.lzma'], ['file', 'pipe'], program='hdrpeek',
          outputs=OUTPUT_KINDS)

    # velkdec and alonedec.
    for program, (fixtures, some, good) in SMALL_PAIRS.items():
        cross(program, SMALL_DEC_OPTIONS, fixtures, ['file', 'stdin', 'pipe'], program=program)
        cross(program, SMALL_DEC_IGNORED, some, ['file', 'pipe'], program=program)
        for args in SMALL_DEC_SOLO:
            files = [('dir', 'd')] if 'd' in args else []
            add(f'{program}-options', [label(args)], program, args, files=files,
                stdin=('pipe', good))
        for mlabel, names in (('two', [good, good]), ('good-missing-good', [good, 'missing', good]),
                              ('bad-then-good', ['empty', good]), ('dash-file', ['-', good])):
            add(f'{program}-files', [mlabel], program, names, files=[good, 'empty'],
                stdin=('pipe', good))
        cross(f'{program}-output', [O(), O('-qq')], [good, 'zeros.bin.velk' if program == 'velkdec'
                                                     else 'zeros.bin.lzma'],
              ['file', 'pipe'], program=program, outputs=OUTPUT_KINDS)

    seen = set()
    for c in cases:
        if c.id in seen:
            raise SystemExit(f'duplicate case id: {c.id}')
        seen.add(c.id)
    return cases


# ---------------------------------------------------------------- runner

WORKER = {}


def init_worker(ctx):
    WORKER.update(ctx)
    os.umask(0o022)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def setup_case_dir(work, files, fixtures):
    os.makedirs(work)
    made = []
    for entry in files:
        if isinstance(entry, str):
            entry = ('copy', entry, entry)
        kind, *a = entry
        path = os.path.join(work, a[-1] if kind in ('copy', 'symlink', 'hardlink') else a[0])
        if kind == 'copy':
            shutil.copyfile(os.path.join(fixtures, a[0]), path)
            os.chmod(path, 0o644)
        elif kind == 'dir':
            os.mkdir(path, 0o755)
        elif kind == 'symlink':
            os.symlink(a[0], path)
        elif kind == 'hardlink':
            os.link(os.path.join(work, a[0]), path)
        elif kind == 'fifo':
            os.mkfifo(path, 0o644)
        elif kind == 'mode':
            os.chmod(path, a[1])
            continue
        elif kind == 'chown':
            try:
                os.chown(path, a[1], a[2])
            except PermissionError:
                pass
            continue
        else:
            raise ValueError(entry)
        made.append(path)
    # Deepest first, so that setting a file's times does not touch its
    # directory's afterwards.
    for path in sorted(made, key=lambda p: -p.count('/')):
        os.utime(path, ns=(FIXED_ATIME_NS, FIXED_MTIME_NS), follow_symlinks=False)


def child_env(case):
    env = {'PATH': '/usr/bin:/bin', 'HOME': '/nonexistent', 'TZ': 'UTC', 'LC_ALL': 'C'}
    for k, v in case.env.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run_one(case, side, case_dir):
    """Runs the case with one side's programs; returns its snapshot."""
    base = os.path.join(case_dir, side)
    work = os.path.join(base, 'work')
    setup_case_dir(work, case.files, WORKER['fixtures'])
    exe = os.path.join(WORKER['bins'][side], case.program)
    if not os.path.exists(exe):
        return {'exit': f'no program {case.program} in this build'}

    stdin_data = None
    close_in_child = []
    if case.stdin is None:
        stdin = subprocess.DEVNULL
    elif case.stdin[0] == 'file':
        stdin = open(os.path.join(work, case.stdin[1]), 'rb')
    elif case.stdin[0] == 'pipe':
        stdin = subprocess.PIPE
        with open(os.path.join(WORKER['fixtures'], case.stdin[1]), 'rb') as f:
            stdin_data = f.read()
    else:                                   # closed
        stdin, close_in_child = subprocess.DEVNULL, [0]

    out_path = os.path.join(base, 'stdout')
    broken_write_end = None
    if case.stdout == 'file':
        stdout = open(out_path, 'wb')
    elif case.stdout == 'append':
        with open(out_path, 'wb') as f:
            f.write(b'line that was there before\n')
        os.utime(out_path, ns=(FIXED_ATIME_NS, FIXED_MTIME_NS))
        stdout = open(out_path, 'ab')
    elif case.stdout == 'broken-pipe':
        r, broken_write_end = os.pipe()
        os.close(r)
        stdout = broken_write_end
    elif case.stdout == 'closed':
        stdout, close_in_child = subprocess.DEVNULL, close_in_child + [1]
    else:
        stdout = subprocess.PIPE

    preexec = None
    if close_in_child:
        def preexec():
            for fd in close_in_child:
                os.close(fd)
    timed_out = False
    try:
        proc = subprocess.Popen([case.argv0] + case.args, executable=exe, cwd=work,
                                env=child_env(case), stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, preexec_fn=preexec)
    finally:
        # The child has its own copies now.
        for f in (stdin, stdout):
            if hasattr(f, 'close'):
                f.close()
        if broken_write_end is not None:
            os.close(broken_write_end)
    try:
        out, err = proc.communicate(stdin_data, timeout=WORKER['timeout'])
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        timed_out = True
    return snapshot(work, proc.returncode, timed_out, out, err,
                    out_path if case.stdout in ('file', 'append') else None)


def run_case(indexed):
    index, case = indexed
    root = WORKER['root']
    case_dir = os.path.join(root, f'{index:05d}-{re.sub(r"[^A-Za-z0-9._=-]", "_", case.id)[:120]}')
    try:
        old = run_one(case, 'old', case_dir)
        new = run_one(case, 'new', case_dir)
        diffs = compare(old, new)
        if WORKER['keep']:
            for side, snap in (('old', old), ('new', new)):
                write_snapshot(os.path.join(case_dir, side, 'snapshot.txt'), case, snap)
    except Exception as e:          # a broken set-up shows as a difference
        diffs = [('runner', f'{type(e).__name__}: {e}')]
    if not WORKER['keep']:
        shutil.rmtree(case_dir, ignore_errors=True)
    return index, diffs


# -------------------------------------------------------------- snapshot

PROGRESS_TAIL = re.compile(
    rb'^(?P<head>.* (?:= \d[.,]\d{3}|> 9[.,]999))(?:, \d[\d.,]* [KMG]iB/s)?(?:, \d+:\d\d(?::\d\d)?)?$',
    re.M)


def normalise_stderr(err):
    return PROGRESS_TAIL.sub(rb'\g<head>', err)


def show_time(ns):
    return 'new' if ns >= START_NS else str(ns)


def data_ranges(fd, size):
    ranges, pos = [], 0
    while pos < size:
        try:
            start = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno == errno.ENXIO:
                break
            raise
        end = os.lseek(fd, start, os.SEEK_HOLE)
        ranges.append(f'{start}-{end}')
        pos = end
    if ranges == [f'0-{size}']:
        return 'all'
    return ','.join(ranges) or 'none'


def read_file(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NOATIME)
    except PermissionError:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        st = os.fstat(fd)
        ranges = data_ranges(fd, st.st_size)
        os.lseek(fd, 0, os.SEEK_SET)
        chunks = []
        while True:
            b = os.read(fd, 1 << 20)
            if not b:
                break
            chunks.append(b)
        return b''.join(chunks), ranges
    finally:
        os.close(fd)


def describe_entry(path, name, st, inodes):
    kind = {stat.S_IFREG: 'file', stat.S_IFDIR: 'dir', stat.S_IFLNK: 'symlink',
            stat.S_IFIFO: 'fifo', stat.S_IFSOCK: 'socket', stat.S_IFCHR: 'chardev',
            stat.S_IFBLK: 'blockdev'}.get(stat.S_IFMT(st.st_mode), 'other')
    line = (f'{name!r} {kind} mode={stat.S_IMODE(st.st_mode):04o} links={st.st_nlink} '
            f'owner={st.st_uid}:{st.st_gid} atime={show_time(st.st_atime_ns)} '
            f'mtime={show_time(st.st_mtime_ns)}')
    if kind != 'dir':
        line += f' size={st.st_size}'
    if st.st_nlink > 1 and kind != 'dir':
        first = inodes.setdefault((st.st_dev, st.st_ino), name)
        if first != name:
            line += f' same-inode-as={first!r}'
    if kind == 'symlink':
        line += f' target={os.readlink(path)!r}'
    elif kind == 'file':
        data, ranges = read_file(path)
        line += f' sha256={hashlib.sha256(data).hexdigest()[:20]} data={ranges}'
    return line


def snapshot_tree(root):
    lines, inodes = [], {}

    def walk(rel):
        directory = os.path.join(root, rel) if rel else root
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            st = os.lstat(path)
            shown = os.path.join(rel, name) if rel else name
            lines.append(describe_entry(path, shown, st, inodes))
            if stat.S_ISDIR(st.st_mode):
                walk(shown)
    walk('')
    return lines


def snapshot(work, returncode, timed_out, out, err, out_path):
    if timed_out:
        exit_text = 'timed out'
    elif returncode < 0:
        exit_text = f'killed by signal {-returncode} ({signal_name(-returncode)})'
    else:
        exit_text = f'exit status {returncode}'
    snap = {'exit': exit_text, 'stdout': out or b'', 'stderr': normalise_stderr(err),
            'tree': snapshot_tree(work)}
    if out_path is not None:
        data, ranges = read_file(out_path)
        st = os.stat(out_path)
        snap['stdout'] = data
        snap['stdout-file'] = (f'mode={stat.S_IMODE(st.st_mode):04o} size={st.st_size} '
                               f'data={ranges} mtime={show_time(st.st_mtime_ns)}')
    return snap


def write_snapshot(path, case, snap):
    """The record of one run, for --keep."""
    with open(path, 'w', errors='backslashreplace') as f:
        f.write(f'id: {case.id}\ncommand: {command_line(case)}\nfiles: {case.files!r}\n')
        for aspect in ASPECTS:
            if aspect not in snap:
                continue
            value = snap[aspect]
            f.write(f'--- {aspect}\n')
            if isinstance(value, bytes) and not is_text(value):
                with open(os.path.join(os.path.dirname(path), f'{aspect}.bin'), 'wb') as b:
                    b.write(value)
                value = (f'{len(value)} bytes, sha256 {hashlib.sha256(value).hexdigest()[:20]} '
                         f'(in {aspect}.bin)')
            f.write('\n'.join(text_lines(value)) + '\n')


def signal_name(n):
    try:
        return signal.Signals(n).name
    except ValueError:
        return '?'


# ------------------------------------------------------------ comparison

ASPECTS = ['exit', 'stdout', 'stderr', 'stdout-file', 'tree']
MAX_DIFF_LINES = 30


def text_lines(value):
    if isinstance(value, bytes):
        return value.decode('utf-8', 'backslashreplace').splitlines()
    if isinstance(value, list):
        return value
    return [str(value)]


def unified(old, new):
    lines = list(difflib.unified_diff(text_lines(old), text_lines(new), 'OLD', 'NEW', n=1,
                                      lineterm=''))
    if len(lines) > MAX_DIFF_LINES:
        lines = lines[:MAX_DIFF_LINES] + [f'... ({len(lines) - MAX_DIFF_LINES} more lines)']
    return '\n'.join(lines)


def is_text(b):
    return len(b) <= 64 * KiB and b.count(b'\0') == 0 and not re.search(rb'[\x80-\xff]{8}', b)


def render(aspect, old, new):
    if aspect == 'exit' or old is None or new is None:
        return f'OLD: {old}\nNEW: {new}'
    if isinstance(old, bytes) and not (is_text(old) and is_text(new)):
        first = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
        return (f'OLD: {len(old)} bytes, sha256 {hashlib.sha256(old).hexdigest()[:20]}\n'
                f'NEW: {len(new)} bytes, sha256 {hashlib.sha256(new).hexdigest()[:20]}\n'
                f'first difference at byte {first}')
    return unified(old, new)


def compare(old, new):
    diffs = []
    for aspect in ASPECTS:
        a, b = old.get(aspect), new.get(aspect)
        if a != b:
            diffs.append((aspect, render(aspect, a, b)))
    return diffs


def command_line(case):
    env = ' '.join(f'{k}={shlex.quote(v)}' if v is not None else f'-u {k}'
                   for k, v in case.env.items())
    cmd = shlex.join([case.argv0] + case.args)
    if env:
        cmd = f'env {env} {cmd}'
    if case.stdin:
        cmd = {'file': lambda: f'{cmd} < {shlex.quote(case.stdin[1])}',
               'pipe': lambda: f'cat {shlex.quote(case.stdin[1])} | {cmd}',
               'closed': lambda: f'{cmd} <&-'}[case.stdin[0]]()
    else:
        cmd += ' < /dev/null'
    cmd += {'pipe': '', 'file': ' > OUT', 'append': ' >> OUT', 'broken-pipe': ' | (closed pipe)',
            'closed': ' >&-'}[case.stdout]
    if case.program != case.argv0 and case.argv0 not in ALIASES:
        cmd += f'   [argv[0] of {case.program}]'
    return cmd


def report(case, diffs):
    print(f'DIFF {case.id}')
    print(f'  command: {command_line(case)}')
    if case.files:
        print(f'  files:   {case.files!r}')
    for aspect, text in diffs:
        print(f'  {aspect} differs:')
        for line in text.splitlines():
            print(f'    {line}')


# ------------------------------------------------------------ test suite

def run_tests(new_cache, old_prefix, build_jobs, jobs):
    """NEW's e2e and small tests on OLD's programs; returns the failures."""
    src = os.path.join(new_cache, 'src')
    bld = os.path.join(new_cache, 'build-tests')
    log = os.path.join(new_cache, 'tests.log')
    if os.path.exists(log):
        os.remove(log)
    for cmd in (['cmake', '-S', src, '-B', bld, '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
                 f'-DCMAKE_INSTALL_PREFIX={os.path.join(new_cache, "prefix-tests")}'],
                ['cmake', '--build', bld, '-j', str(build_jobs)]):
        if run_logged(cmd, log) != 0:
            die(f'building the tests failed; see {log}')
    env = dict(os.environ, VELK_TEST_PROGRAMS=os.path.join(old_prefix, 'bin'))
    run_logged(['ctest', '--test-dir', bld, '-R', '^(e2e|small)/', '-j', str(jobs),
                '--output-on-failure'], log, env=env)
    with open(log, errors='replace') as f:
        text = f.read()
    failed = re.findall(r'^\s*\d+ - (\S+) \((.*)\)$',
                        text.split('The following tests FAILED:')[-1], re.M) \
        if 'The following tests FAILED:' in text else []
    summary = re.findall(r'^\d+% tests passed.*$', text, re.M)
    return failed, (summary[-1] if summary else 'no CTest summary'), log


# ------------------------------------------------------------------ main

def run_matrix(cases, ctx, jobs):
    """Runs every case on both sides; returns [(index, diffs)] in order."""
    results = []
    show_progress = sys.stderr.isatty()
    with ProcessPoolExecutor(jobs, initializer=init_worker, initargs=(ctx,)) as pool:
        for n, result in enumerate(pool.map(run_case, enumerate(cases), chunksize=8), 1):
            results.append(result)
            if show_progress and n % 200 == 0:
                print(f'\r{n}/{len(cases)}', end='', file=sys.stderr, flush=True)
    if show_progress:
        print('\r', end='', file=sys.stderr)
    return results


def main():
    cpus = os.cpu_count() or 2
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('old', nargs='?', help='revision, or WORKTREE')
    p.add_argument('new', nargs='?', help='revision, or WORKTREE')
    p.add_argument('--jobs', type=int, default=max(1, min(6, cpus // 2)),
                   help='parallel runs (default: half the CPUs, at most 6)')
    p.add_argument('--build-jobs', type=int, default=6, help='make -j of the builds (default 6)')
    p.add_argument('--only', metavar='REGEX', help='only the cases whose id matches')
    p.add_argument('--list', action='store_true', help='print the case ids and exit')
    p.add_argument('--keep', metavar='DIR', help='leave the case directories in DIR')
    p.add_argument('--tests', action='store_true',
                   help="also run NEW's e2e/ and small/ tests on OLD's programs")
    p.add_argument('--timeout', type=float, default=60, help='seconds per run (default 60)')
    opts = p.parse_args()

    cases = build_matrix()
    if opts.only:
        only = re.compile(opts.only)
        cases = [c for c in cases if only.search(c.id)]
    if opts.list:
        for c in cases:
            print(c.id)
        return 0
    if not opts.old or not opts.new:
        p.error('OLD and NEW are required')

    top = repo_top()
    install_deps(top)
    old_cache, old_name = build(top, opts.old, opts.build_jobs)
    if opts.new == opts.old:
        new_cache, new_name = old_cache, old_name
    else:
        new_cache, new_name = build(top, opts.new, opts.build_jobs)
    bins = {'old': os.path.join(old_cache, 'prefix', 'bin'),
            'new': os.path.join(new_cache, 'prefix', 'bin')}

    if opts.keep:
        root = os.path.abspath(opts.keep)
        os.makedirs(root, exist_ok=True)
        if os.listdir(root):
            die(f'{root} is not empty')
    else:
        root = tempfile.mkdtemp(prefix='velk-diff-')
    started = time.monotonic()
    try:
        fixtures = os.path.join(root, 'fixtures')
        make_fixtures(fixtures, os.path.join(bins['old'], 'velk'))
        print(f'OLD {old_name}, NEW {new_name}: {len(cases)} invocations, {opts.jobs} jobs',
              file=sys.stderr)
        ctx = {'bins': bins, 'fixtures': fixtures, 'root': os.path.join(root, 'cases'),
               'keep': bool(opts.keep), 'timeout': opts.timeout}
        results = run_matrix(cases, ctx, opts.jobs)
    finally:
        if not opts.keep:
            shutil.rmtree(root, ignore_errors=True)

    differing = [(cases[i], diffs) for i, diffs in results if diffs]
    for case, diffs in differing:
        report(case, diffs)
    n_diffs = sum(len(diffs) for _, diffs in differing)
    print(f'\n{len(cases)} invocations, {2 * len(cases)} runs, {n_diffs} differences '
          f'in {len(differing)} invocations ({time.monotonic() - started:.0f} s)')
    status = 1 if differing else 0

    if opts.tests:
        failed, summary, log = run_tests(new_cache, os.path.join(old_cache, 'prefix'),
                                         opts.build_jobs, opts.jobs)
        print(f"\nNEW's e2e/ and small/ tests on OLD's programs: {summary} (log: {log})")
        for name, why in failed:
            print(f'  FAILED {name} ({why})')
        if failed:
            status = 1
    return status


if __name__ == '__main__':
    sys.exit(main())
