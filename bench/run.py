#!/usr/bin/env python3
"""Benchmarks of velk against the plain use of liblzma.

Times every case several times, velk and the reference program (bench_ref)
in turn, and prints medians of CPU time (user + system of the child), wall
time and peak memory (the child's ru_maxrss), with the ratio velk/reference,
the Python lzma module as a peer, and the targets as PASS/MISS lines.

    bench/run.py [--quick] [--build DIR] [--scratch DIR] [--jobs N] [--runs N]
                 [--only REGEX] [--data FILE] [--velk PATH] [--baseline PATH]
                 [--unsandboxed PATH] [--tmpfs DIR] [--disk DIR] [--selftest]

Every child is started by bench_spawn, which reports its rusage, its
/proc I/O counters and, where the machine has the hardware counters, the
instructions it executed in user space and in the kernel. The generated data is kept in the scratch directory
and reused by later runs with the same sizes.
"""
import argparse
import ctypes
import hashlib
import json
import lzma
import os
import re
import shutil
import statistics
import subprocess
import sys
import textwrap
import threading
import time

KiB = 1 << 10
MiB = 1 << 20
GiB = 1 << 30

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Sizes of the two profiles. A compression case costs the most: at presets
# 6 and 9 liblzma manages about 1 MB/s of text on this kind of machine.
PROFILES = {
    "full": {
        "compress": 64 * MiB,
        "decompress": 256 * MiB,
        "sparse": 256 * MiB,
        "small_count": 1000,
        "small_size": 4 * KiB,
        "list_blocks": 10000,
        # Incompressible input at preset 0: the compressed size is about the
        # input plus 24 bytes a block, so these give 1 MiB, 100 MiB, 1 GiB.
        "list_inputs": [800 * KiB, 100 * MiB, 1 * GiB],
        "runs": 5,
        "extra_fast_runs": 8,
        "heavy_runs": 3,
        "peer_runs": 3,
        "heavy_peer_runs": 1,
        # Threaded coding (--threads): one round, as compressing in one
        # thread takes about two minutes.
        "threads": 256 * MiB,
        "threads_runs": 1,
        # The threaded decoder by default: a file of one-byte blocks and
        # one of 64 KiB blocks.
        "tiny_blocks": 1000000,
        "blocks_64k": 256 * MiB,
        # --range: a slice from the middle of a file of blocks, and the
        # whole file, against -dc with the same thread count.
        "range_file": 1 * GiB,
        "range_block": 16 * MiB,
        "range_length": 1 * MiB,
    },
    "quick": {
        "compress": 2 * MiB,
        "decompress": 16 * MiB,
        "sparse": 16 * MiB,
        "small_count": 200,
        "small_size": 4 * KiB,
        "list_blocks": 1000,
        "list_inputs": [80 * KiB, 8 * MiB, 64 * MiB],
        "runs": 3,
        "extra_fast_runs": 2,
        "heavy_runs": 2,
        "peer_runs": 1,
        "heavy_peer_runs": 1,
        "threads": 16 * MiB,
        "threads_runs": 1,
        "tiny_blocks": 100000,
        "blocks_64k": 16 * MiB,
        "range_file": 64 * MiB,
        "range_block": 1 * MiB,
        "range_length": 64 * KiB,
    },
}

SEED = 20261220

PEER_NOTE = ("Peer: Python's lzma module (bound to the same liblzma) streaming "
             "the same file in 1 MiB pieces. No other compressor program is "
             "installed or run: the project's rules forbid running other "
             "implementations of such tools, even as peers.")


def human(n):
    if n is None:
        return "-"
    for unit, size in (("GiB", GiB), ("MiB", MiB), ("KiB", KiB)):
        if n >= size:
            return "%.1f %s" % (n / size, unit)
    return "%d B" % n


def size_text(n):
    for unit, size in (("GiB", GiB), ("MiB", MiB), ("KiB", KiB)):
        if n % size == 0:
            return "%d %s" % (n // size, unit)
    return human(n)


def log(msg):
    sys.stderr.write(msg + "\n")
    sys.stderr.flush()


class BenchError(Exception):
    pass


# ---------------------------------------------------------------------------
# Running children

class Tools:
    def __init__(self, build, velk):
        bindir = os.path.join(os.path.abspath(build), "bin")
        tooldir = os.path.join(os.path.abspath(build), "bench")
        self.velk = os.path.abspath(velk) if velk else os.path.join(bindir, "velk")
        self.ref = os.path.join(tooldir, "bench_ref")
        self.gen = os.path.join(tooldir, "bench_gen")
        self.spawn = os.path.join(tooldir, "bench_spawn")
        self.python = sys.executable
        self.peer = os.path.join(HERE, "peer.py")
        for path in (self.ref, self.gen, self.spawn):
            if not os.access(path, os.X_OK):
                raise BenchError("%s is missing: build the bench_tools target" % path)


SPAWN_FIELDS = ("status", "user", "sys", "wall", "maxrss", "rchar", "wchar",
                "syscr", "syscw", "read_bytes", "instr_u", "instr_k")


def spawn(tools, argv, *, stdin=None, stdout=None, cwd=None, cpu=None,
          errfile=None):
    """Runs argv under bench_spawn; returns its figures as a dict."""
    cmd = [tools.spawn]
    if stdin:
        cmd += ["-i", stdin]
    if stdout:
        cmd += ["-o", stdout]
    if cwd:
        cmd += ["-C", cwd]
    if cpu is not None:
        cmd += ["-c", str(cpu)]
    if errfile:
        cmd += ["-e", errfile]
    cmd += ["--"] + argv
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    for key in list(env):
        if key.startswith("VELK_"):
            del env[key]
    res = subprocess.run(cmd, stdout=subprocess.PIPE, env=env, text=True)
    words = res.stdout.split()
    if res.returncode != 0 or len(words) != 2 * len(SPAWN_FIELDS):
        raise BenchError("bench_spawn failed for %s" % " ".join(argv))
    it = iter(words)
    raw = dict(zip(it, it))
    sample = {k: (int(raw[k]) if k not in ("user", "sys", "wall") else float(raw[k]))
              for k in SPAWN_FIELDS}
    sample["cpu"] = sample["user"] + sample["sys"]
    for k in ("instr_u", "instr_k"):
        if sample[k] < 0:
            sample[k] = None
    sample["err"] = ""
    if errfile:
        with open(errfile, errors="replace") as f:
            sample["err"] = f.read()
        m = re.search(r"^memusage (\d+)$", sample["err"], re.M)
        sample["memusage"] = int(m.group(1)) if m else None
    return sample


def run_checked(tools, argv, what, **kw):
    sample = spawn(tools, argv, **kw)
    if sample["status"] != 0:
        raise BenchError("%s: %s exited with %d%s" % (
            what, " ".join(argv), sample["status"],
            (": " + sample["err"].strip()[-300:]) if sample["err"] else ""))
    return sample


# ---------------------------------------------------------------------------
# Data

def sha256_file(path, cache={}):
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if key not in cache:
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(MiB), b""):
                h.update(piece)
        cache[key] = h.hexdigest()
    return cache[key]


def sha256_of_decoded(path):
    """Hash of what a compressed file decodes to, its streams joined."""
    h = hashlib.sha256()
    dec = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(MiB), b""):
            while piece:
                h.update(dec.decompress(piece))
                piece = b""
                if dec.eof:
                    piece = dec.unused_data
                    dec = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    return h.hexdigest()


class Data:
    """Makes the input files on demand; names carry every parameter, so a
    file that exists is the right one and is reused."""

    def __init__(self, tools, scratch, data_file):
        self.tools = tools
        self.dir = os.path.join(scratch, "data")
        os.makedirs(self.dir, exist_ok=True)
        self.data_file = data_file
        self.threads = max(1, len(os.sched_getaffinity(0)))

    def _make(self, name, argv_for):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            tmp = path + ".tmp"
            argv = argv_for(tmp)
            res = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if res.returncode != 0:
                raise BenchError("making %s failed: %s" % (name, res.stderr.decode()))
            os.rename(tmp, path)
        return path

    def plain(self, kind, size, seed=SEED, given=True):
        """The data of one kind; a given real file stands for the text of
        the coding cases."""
        if kind == "text" and self.data_file and given:
            return self.data_file
        return self._make("%s-%d-%d" % (kind, size, seed),
                          lambda out: [self.tools.gen, kind, str(size), str(seed), out])

    def compressed(self, kind, size, preset=6, block=0):
        src = self.plain(kind, size)
        base = os.path.basename(src) if not (kind == "text" and self.data_file) \
            else "given-%s" % sha256_file(src)[:16]
        return self.compressed_file(src, base, preset, block)

    def compressed_file(self, src, base, preset=6, block=0):
        """src through liblzma's threaded encoder: blocks that record their
        sizes, BLOCK bytes each (0: liblzma's own size)."""
        return self._make("%s.p%s.b%d.velk" % (base, preset, block),
                          lambda out: [self.tools.ref, "blocks", str(preset), str(block),
                                       str(self.threads), src, out])

    def real(self, size):
        """Real files: the system's headers and libraries as one tar stream,
        cut to size (without anything of compression tools)."""
        def argv(out):
            skip = " ".join("--exclude='*%s*'" % w for w in
                            ("xz", "lzma", "lzip", "zstd", "bzip", "gzip", "7z", "lz4", "brotli"))
            return ["/bin/sh", "-c", "tar -cf - %s /usr/include /usr/lib/x86_64-linux-gnu "
                    "/usr/share 2>/dev/null | head -c %d > '%s'" % (skip, size, out)]
        path = self._make("real-%d" % size, argv)
        if os.path.getsize(path) != size:
            raise BenchError("%s: the system's files give only %d bytes"
                             % (path, os.path.getsize(path)))
        return path


# ---------------------------------------------------------------------------
# Cases

# Directories made for the cases that remove their sources; removed at exit.
WORK_ROOTS = []

LIBC = ctypes.CDLL(None, use_errno=True)


def syncfs(path):
    """Writes out the file system that holds path, so that a timed run does
    not also pay for what its preparation left to write."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if LIBC.syncfs(fd) != 0:
            os.sync()
    finally:
        os.close(fd)


# The size of velk's coder buffers (coder_buf_size in src/velk/coder.h): the
# reference run with it tells what the buffer size costs from what velk's
# own code costs.
VELK_BUFFERS = 64 * KiB
SMALL_BUFFERS = "reference, %d KiB buffers" % (VELK_BUFFERS // KiB)

# The label of the velk given with --baseline, the build before a change.
BASELINE = "velk before"

# The label of the velk given with --unsandboxed, built with
# -DVELK_SANDBOX=OFF, and the cases that it runs in: many small files in
# place (kept, and removed), and decompression of one large file to
# standard output.
UNSANDBOXED = "velk without sandbox"
UNSANDBOXED_CASES = r"^(small|sync-tmpfs-6|decompress-text)$"


class Case:
    """One measured case: velk, the reference, further programs to compare
    velk with (`alts`: label, argv and the most rounds to run it) and the
    peer, each an argv.

    A case runs in rounds; a round runs velk and each program compared once,
    one after the other, so that the ratios of one round come from runs
    close in time. `prepare` runs before every run, untimed (to remove the
    output of the one before, say); `verify` checks the output of one run of
    each program. A case that writes only to standard output can be `split`:
    its rounds may then run in different lanes side by side."""

    def __init__(self, key, title, group, velk, ref, peer=None, *, runs, peer_runs=0,
                 cwd=None, prepare=None, verify=None, heavy=False, split=False,
                 estimate=1.0, ref_label="reference", alts=()):
        self.key = key
        self.title = title
        self.group = group
        self.argv = {"velk": velk, "ref": ref, "peer": peer}
        self.labels = {"ref": ref_label}
        self.max_rounds = {"velk": runs, "ref": runs}
        self.runs = runs
        self.compared = ["ref"]
        self.samples = {k: [] for k in self.argv}
        for label, argv, rounds in alts:
            self.add_compared(label, argv, rounds)
        self.peer_runs = peer_runs if peer else 0
        self.cwd = cwd
        self.prepare = prepare
        self.verify = verify
        self.heavy = heavy
        self.split = split
        self.estimate = estimate
        self.error = None
        self.extra = {}

    def add_compared(self, label, argv, rounds):
        """One more program that velk is compared with, in at most `rounds`
        of the rounds."""
        key = "alt%d" % (len(self.compared) - 1)
        self.argv[key] = argv
        self.labels[key] = label
        self.max_rounds[key] = min(rounds, self.runs)
        self.compared.append(key)
        self.samples[key] = []

    def programs(self, i):
        """The programs of round i, in the order of that round: each round in
        the opposite order of the one before (V R, R V, ...), so that a slow
        drift of the machine falls on all alike."""
        whos = [w for w in ["velk"] + self.compared
                if self.argv[w] and i < self.max_rounds[w]]
        return whos if i % 2 == 0 else whos[::-1]

    def cost(self, rounds):
        return self.estimate * sum(len(self.programs(i)) for i in rounds)


def make_cases(tools, data, prof, scratch, velk_ok, sync_bases=("/dev/shm", "/tmp"),
               threads=False):
    cases = []
    by_key = {}
    velk, ref, py, peer = tools.velk, tools.ref, tools.python, tools.peer

    def runs_for(seconds, heavy=False):
        if heavy:
            return prof["heavy_runs"]
        return prof["runs"] + (prof["extra_fast_runs"] if seconds < 1 else 0)

    # The reference with velk's buffer size.
    def small_ref(argv):
        return [(SMALL_BUFFERS, [ref, "-b", str(VELK_BUFFERS)] + argv, 1 << 30)]

    def verify_compressed(src):
        want = sha256_file(src)

        def check(who, out):
            if sha256_of_decoded(out) != want:
                raise BenchError("%s: output does not decode to the input" % who)
        return check

    def verify_plain(src):
        want = sha256_file(src)

        def check(who, out):
            if sha256_file(out) != want:
                raise BenchError("%s: output differs from the original" % who)
        return check

    # Compression to standard output (/dev/null). The rates, in MB/s of
    # input, only serve to plan the lanes.
    n = prof["compress"]
    for kind, preset, rate in (("text", 0, 16), ("text", 6, 0.9), ("text", 9, 0.6),
                               ("zeros", 0, 150)):
        src = data.plain(kind, n)
        label = "given file" if (kind == "text" and data.data_file) else kind
        seconds = os.path.getsize(src) / (rate * 1e6)
        heavy = seconds > 30
        cases.append(Case(
            "compress-%s-%d" % (kind, preset),
            "compress -%d %s %s" % (preset, label, size_text(os.path.getsize(src))),
            "coding",
            [velk, "-%d" % preset, "-c", src],
            [ref, "compress", str(preset), src, "-"],
            [py, peer, "compress", str(preset), src, "/dev/stdout"],
            alts=() if heavy or kind == "text" else
            small_ref(["compress", str(preset), src, "-"]),
            runs=runs_for(seconds, heavy),
            peer_runs=prof["heavy_peer_runs"] if heavy else prof["peer_runs"],
            verify=verify_compressed(src), heavy=heavy, split=True, estimate=seconds))

    # Decompression and test of 256 MiB of output; rates in MB/s of output.
    n = prof["decompress"]
    for kind, rate, test in (("text", 72, 90), ("binary", 29, None), ("random", 2000, 2000),
                             ("zeros", 500, None)):
        comp = data.compressed(kind, n)
        src = data.plain(kind, n)
        label = "given file" if (kind == "text" and data.data_file) else kind
        size = size_text(os.path.getsize(src))
        seconds = os.path.getsize(src) / (rate * 1e6)
        cases.append(Case(
            "decompress-%s" % kind, "decompress %s %s" % (label, size), "coding",
            [velk, "-T1", "-d", "-c", comp],
            [ref, "decompress", comp, "-"],
            [py, peer, "decompress", comp, "/dev/stdout"],
            alts=() if kind == "binary" else small_ref(["decompress", comp, "-"]),
            runs=runs_for(seconds), peer_runs=prof["peer_runs"], verify=verify_plain(src),
            split=True, estimate=seconds))
        if test:
            seconds = os.path.getsize(src) / (test * 1e6)
            cases.append(Case(
                "test-%s" % kind, "test %s %s" % (label, size), "coding",
                [velk, "-T1", "-t", comp],
                [ref, "test", comp],
                [py, peer, "test", comp],
                alts=small_ref(["test", comp]),
                runs=runs_for(seconds), peer_runs=prof["peer_runs"], split=True,
                estimate=seconds))

    # Sparse output: decompress to a named file beside the compressed one,
    # each case in a directory of its own, since lanes run side by side.
    n = prof["sparse"]
    src = data.plain("zeros", n)
    for key, title, flags in (("sparse", "decompress zeros to a file, sparse", []),
                              ("nosparse", "decompress zeros to a file, --no-sparse",
                               ["--no-sparse"])):
        sparse_dir = os.path.join(scratch, key)
        os.makedirs(sparse_dir, exist_ok=True)
        comp = os.path.join(sparse_dir, "zeros.velk")
        if not os.path.exists(comp):
            shutil.copyfile(data.compressed("zeros", n), comp)
        dest = os.path.join(sparse_dir, "zeros")

        def remove_dest(dest=dest):
            if os.path.exists(dest):
                os.unlink(dest)

        def verify_sparse(who, out, dest=dest, key=key, src=src):
            if sha256_file(dest) != sha256_file(src):
                raise BenchError("%s: output differs from the original" % who)
            if who == "velk":
                by_key[key].extra["length"] = os.path.getsize(dest)
                by_key[key].extra["disk"] = disk_usage(dest)

        seconds = n / 400e6
        cases.append(Case(
            key, "%s %s" % (title, size_text(n)), "sparse",
            [velk, "-T1", "-d", "-k"] + flags + ["zeros.velk"],
            [ref, "decompress", "zeros.velk", "zeros"],
            [py, peer, "decompress", "zeros.velk", "zeros"],
            runs=runs_for(seconds), peer_runs=prof["peer_runs"], cwd=sparse_dir,
            prepare=remove_dest, verify=verify_sparse, estimate=seconds,
            ref_label="reference, plain writes"))
        by_key[key] = cases[-1]

    # Many small files in one invocation.
    count, size = prof["small_count"], prof["small_size"]
    small_dir = os.path.join(scratch, "small-%dx%d" % (count, size))
    names = ["f%04d" % i for i in range(count)]
    if not os.path.isdir(small_dir):
        whole = data.plain("text", count * size, SEED + 1, given=False)
        tmp = small_dir + ".tmp"
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        with open(whole, "rb") as f:
            for name in names:
                with open(os.path.join(tmp, name), "wb") as g:
                    g.write(f.read(size))
        os.rename(tmp, small_dir)

    def remove_small():
        for name in os.listdir(small_dir):
            if name.endswith(".velk"):
                os.unlink(os.path.join(small_dir, name))

    def verify_small(who, out):
        for name in names:
            path = os.path.join(small_dir, name)
            with open(path + ".velk", "rb") as f, open(path, "rb") as g:
                if lzma.decompress(f.read()) != g.read():
                    raise BenchError("%s: %s.velk does not decode to %s" % (who, name, name))

    cases.append(Case(
        "small", "compress -6 %d files of %s" % (count, size_text(size)), "small",
        [velk, "-6", "-k"] + names,
        [ref, "fresh", "6", ".velk"] + names,
        [py, peer, "fresh", "6", ".velk"] + names,
        alts=[("reference: one encoder reused", [ref, "reuse", "6", ".velk"] + names, 1 << 30),
              # About eight times the cost of the others: two rounds.
              ("velk: one process per file",
               ["/bin/sh", "-c", 'for f; do "$0" -6 -k "$f" || exit 1; done', velk] + names,
               2)],
        runs=runs_for(count * 0.0015), peer_runs=prof["peer_runs"], cwd=small_dir,
        prepare=remove_small, verify=verify_small, estimate=count * 0.0015,
        ref_label="reference: fresh encoder per file"))

    # Durability: the same small files compressed in place, so that every
    # source is removed: by default each new file and its directory are
    # synchronized first, which --no-sync skips. On a tmpfs the syncs cost
    # only their system calls; on a disk they wait for the device. Each case
    # has a directory of its own, filled again before every run.
    for fs, base in zip(("tmpfs", "disk"), sync_bases):
        root = os.path.join(base, "velk-bench-%d" % os.getpid())
        os.makedirs(root, exist_ok=True)
        if root not in WORK_ROOTS:
            WORK_ROOTS.append(root)
        for preset in (0, 6):
            key = "sync-%s-%d" % (fs, preset)
            work = os.path.join(root, key)
            os.makedirs(work, exist_ok=True)

            def restore(work=work):
                for name in names:
                    path = os.path.join(work, name)
                    if os.path.exists(path + ".velk"):
                        os.unlink(path + ".velk")
                    if not os.path.exists(path):
                        shutil.copyfile(os.path.join(small_dir, name), path)
                syncfs(work)

            def verify_in_place(who, out, work=work):
                for name in names:
                    path = os.path.join(work, name)
                    if os.path.exists(path):
                        raise BenchError("%s: %s was not removed" % (who, name))
                    with open(path + ".velk", "rb") as f, \
                            open(os.path.join(small_dir, name), "rb") as g:
                        if lzma.decompress(f.read()) != g.read():
                            raise BenchError("%s: %s.velk does not decode to %s"
                                             % (who, name, name))

            seconds = count * ((0.0004 if preset == 0 else 0.0015)
                               + (0.001 if fs == "disk" else 0))
            cases.append(Case(
                key, "compress -%d %d files of %s in place, %s (%s)" % (
                    preset, count, size_text(size), fs, base), "durability",
                [velk, "-%d" % preset] + names,
                [velk, "-%d" % preset, "--no-sync"] + names,
                runs=runs_for(seconds), cwd=work, prepare=restore, verify=verify_in_place,
                estimate=seconds, ref_label="velk --no-sync"))

    # Listing: the same block count at three compressed sizes.
    blocks = prof["list_blocks"]
    for n in prof["list_inputs"]:
        block = -(-n // blocks)
        src = data.plain("random", n, SEED + 2)
        comp = data._make("list-%d-%d.velk" % (n, blocks),
                          lambda out, src=src, block=block: [
                              tools.ref, "blocks", "0", str(block), str(data.threads), src, out])
        words = subprocess.run([tools.ref, "index", comp], stdout=subprocess.PIPE,
                               text=True, check=True).stdout.split()
        info = dict(zip(words[::2], map(int, words[1::2])))
        for flags in (["-l"], ["-lvv"], ["--robot", "-lvv"]):
            c = Case("list-%s-%d" % ("".join(flags), n),
                     "%s %s" % (" ".join(flags), human(info["size"])), "list",
                     [velk] + flags + [comp], None, None,
                     # Runs of a few milliseconds, where start-up noise
                     # weighs most: many of them.
                     runs=3 * runs_for(0), estimate=0.05)
            c.extra = dict(info, flags=" ".join(flags))
            c.extra["least"] = info["index_bytes"] + 24 + (
                info["header_bytes"] + info["check_bytes"] if "-lvv" in flags else 0)
            cases.append(c)

    cases += default_thread_cases(tools, data, prof, by_key, verify_compressed,
                                  verify_plain)

    if threads:
        cases += threaded_cases(tools, data, prof, by_key, verify_compressed, verify_plain)
    cases += range_cases(tools, data, prof, by_key, verify_plain)

    if not velk_ok:
        for c in cases:
            for k, argv in c.argv.items():
                if argv and velk in argv:
                    c.argv[k] = None
    return cases


def default_thread_cases(tools, data, prof, by_key, verify_compressed, verify_plain):
    """Decompression and testing without -T, which takes the threaded decoder
    where the blocks gain from threads: against liblzma's threaded decoder
    on the usual multi-block file, and against velk -T1 on a file of one
    block (what velk writes without -T), on one of 64 KiB blocks and on one
    of one-byte blocks. And --flush-timeout on input without pauses against
    the same run without it. All but the cases of one block run alone, on
    the whole machine."""
    cases = []
    velk, ref = tools.velk, tools.ref
    n = prof["decompress"]
    src = data.plain("text", n, given=False)
    size = size_text(n)
    multi = data.compressed_file(src, os.path.basename(src))
    # As velk writes without -T: one block without sizes.
    n1 = prof["compress"]
    src1 = data.plain("text", n1, given=False)
    single = data._make("%s.p6.single.velk" % os.path.basename(src1),
                        lambda out: [ref, "compress", "6", src1, out])
    b64k = prof["blocks_64k"]
    src64k = data.plain("text", b64k, given=False)
    comp64k = data.compressed_file(src64k, os.path.basename(src64k), 6, 64 * KiB)
    tiny = prof["tiny_blocks"]
    src_tiny = data.plain("random", tiny)
    comp_tiny = data._make("%s.stored1.velk" % os.path.basename(src_tiny),
                           lambda out: [ref, "stored-blocks", "1", src_tiny, out])
    cores = str(data.threads)
    for op, flag in (("decompress", "-dc"), ("test", "-t")):
        out_args = ["-"] if op == "decompress" else []
        key = "default-%s-multiblock" % op
        cases.append(Case(
            key, "%s without -T, blocks of 24 MiB, text %s" % (op, size), "threads",
            [velk, flag, multi], [ref, "mt-" + op, cores, multi] + out_args,
            runs=prof["runs"], verify=verify_plain(src) if op == "decompress" else None,
            estimate=n / 80e6 / data.threads,
            ref_label="reference, threaded decoder, %s threads" % cores))
        cases[-1].extra.update(threads=data.threads, kind="text", op=op, size=n,
                               default=True)
        for what, comp, plain, seconds in (
                ("one block, text %s" % size_text(n1), single, src1, n1 / 80e6),
                ("blocks of 64 KiB, text %s" % size_text(b64k), comp64k, src64k, b64k / 80e6),
                ("%d blocks of one byte" % tiny, comp_tiny, src_tiny, tiny / 1.5e6)):
            key = "default-%s-%s" % (op, "single" if comp is single else
                                     "64k" if comp is comp64k else "tiny")
            # Where the threaded decoder may run, on every CPU, alone.
            cases.append(Case(
                key, "%s without -T, %s" % (op, what),
                "defaults" if comp is single else "threads",
                [velk, flag, comp], [velk, "-T1", flag, comp],
                runs=prof["runs"], split=True, estimate=seconds, ref_label="velk -T1",
                verify=verify_plain(plain) if op == "decompress" else None))

    # Input from a pipe, so that --flush-timeout is in force; cat costs the
    # same in both. Alone and unpinned, so that cat and velk are not one
    # CPU's two halves of a pipe.
    n = prof["compress"]
    src = data.plain("text", n)
    pipe = "cat '%s' | '%s' -0 %s -c" % (src, velk, "%s")
    cases.append(Case(
        "flush-timeout-nopause", "compress -0 from a pipe, --flush-timeout=1000, text %s"
        % size_text(os.path.getsize(src)), "threads",
        ["/bin/sh", "-c", pipe % "--flush-timeout=1000"], ["/bin/sh", "-c", pipe % ""],
        runs=prof["runs"], split=True, estimate=os.path.getsize(src) / 16e6,
        ref_label="velk without --flush-timeout", verify=verify_compressed(src)))
    for c in cases:
        by_key[c.key] = c
    return cases


def defaults_targets(cases, by_key, target, info, measured):
    """The threaded decoder by default against its references."""
    for op in ("decompress", "test"):
        c = by_key.get("default-%s-multiblock" % op)
        if measured(c):
            rt = paired_ratio(c, "ref", "wall")
            target(rt <= 1.05, "%s: wall time velk/reference %.3f (target <= 1.05)"
                   % (c.title, rt))
            info("%s: CPU time velk/reference %.3f" % (c.title, paired_ratio(c, "ref")))
        c = by_key.get("default-%s-single" % op)
        if measured(c):
            rt = paired_ratio(c, "ref")
            target(rt <= 1.01, "%s: CPU time velk/velk -T1 %.3f (target <= 1.01)"
                   % (c.title, rt))
        for kind in ("64k", "tiny"):
            c = by_key.get("default-%s-%s" % (op, kind))
            if measured(c):
                rt = paired_ratio(c, "ref", "wall")
                target(rt <= 1.2, "%s: wall time velk/velk -T1 %.3f (target <= 1.2)"
                       % (c.title, rt))
                info("%s: CPU time velk/velk -T1 %.3f" % (c.title, paired_ratio(c, "ref")))
    c = by_key.get("flush-timeout-nopause")
    if measured(c):
        for field, name in (("cpu", "CPU"), ("wall", "wall")):
            rt = paired_ratio(c, "ref", field)
            target(rt <= 1.02, "%s: %s time velk/velk without it %.3f (target <= 1.02)"
                   % (c.title, name, rt))


def thread_counts(cores):
    return sorted({t for t in (1, 2, 4, 8) if t <= cores} | {cores})


def threaded_cases(tools, data, prof, by_key, verify_compressed, verify_plain):
    """velk -T N against liblzma's threaded encoder and decoder with N
    threads and liblzma's block size (one thread: against the plain
    single-threaded reference), on text-like data and on real files. These
    cases use the whole machine: they run alone, one after the other."""
    cases = []
    velk, ref = tools.velk, tools.ref
    n = prof["threads"]
    runs = prof["threads_runs"]
    for kind in ("text", "real"):
        src = data.plain("text", n, given=False) if kind == "text" else data.real(n)
        comp = data.compressed_file(src, os.path.basename(src))
        for t in thread_counts(data.threads):
            # All CPUs as a user asks for them.
            opt = "-T0" if t == data.threads and t > 1 else "-T%d" % t
            label = "-T0 (%d)" % t if opt == "-T0" else opt

            def sized(check, key):
                def verify(who, out):
                    check(who, out)
                    by_key[key].extra["size-" + who] = os.path.getsize(out)
                return verify

            key = "threads-compress-%s-T%d" % (kind, t)
            cases.append(Case(
                key, "compress -6 %s %s %s" % (label, kind, size_text(n)), "threads",
                [velk, "-6", opt, "-c", src],
                [ref, "compress", "6", src, "-"] if t == 1
                else [ref, "blocks", "6", "0", str(t), src, "-"],
                runs=runs, heavy=True, verify=sized(verify_compressed(src), key),
                estimate=n / 2e6 / t))
            by_key[key] = cases[-1]
            cases[-1].extra.update(threads=t, kind=kind, op="compress", size=n)
            for op in ("decompress", "test"):
                key = "threads-%s-%s-T%d" % (op, kind, t)
                out_args = ["-"] if op == "decompress" else []
                cases.append(Case(
                    key, "%s %s %s %s" % (op, label, kind, size_text(n)), "threads",
                    [velk, "-d" if op == "decompress" else "-t", "-c", opt, comp],
                    [ref, op, comp] + out_args if t == 1
                    else [ref, "mt-" + op, str(t), comp] + out_args,
                    runs=runs + 2, verify=verify_plain(src) if op == "decompress" else None,
                    estimate=n / 80e6 / t))
                by_key[key] = cases[-1]
                cases[-1].extra.update(threads=t, kind=kind, op=op, size=n)
    return cases


# Threads of the threaded --range case.
RANGE_THREADS = 4


def file_bytes_read(argv, path, scratch):
    """The bytes that argv reads from the file path, counted with strace
    over every read system call on a descriptor opened on it (the main
    thread, which does all of velk's reading); None without strace."""
    if not shutil.which("strace"):
        return None
    log_path = os.path.join(scratch, "strace-%d.log" % os.getpid())
    subprocess.run(["strace", "-qq", "-s", "0", "-e",
                    "trace=open,openat,close,read,pread64,readv,preadv,preadv2",
                    "-o", log_path] + argv, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    fds, total = set(), 0
    call = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
    with open(log_path, errors="replace") as f:
        for line in f:
            m = call.match(line)
            if not m:
                continue
            name, args, ret = m.group(1), m.group(2), int(m.group(3))
            if name in ("open", "openat"):
                if ('"%s"' % path) in args and ret >= 0:
                    fds.add(ret)
            elif name == "close":
                fds.discard(int(args.split(",")[0]))
            elif ret > 0 and int(args.split(",")[0]) in fds:
                total += ret
    os.unlink(log_path)
    return total


def range_cases(tools, data, prof, by_key, verify_plain):
    """--range on a file of blocks of range_block bytes: range_length bytes
    from the middle against bench_ref's plain random access (the file's
    index, then lzma_block_decoder on each covered block), and the whole
    file against velk -dc with the same thread count. The bytes velk reads
    from the file are counted with strace. Run alone, one after the
    other."""
    cases = []
    velk, ref = tools.velk, tools.ref
    n, block, length = prof["range_file"], prof["range_block"], prof["range_length"]
    src = data.plain("text", n, given=False)
    comp = data.compressed_file(src, os.path.basename(src), 6, block)
    mid = n // 2
    scratch = data.dir

    # What a random access must read besides the covered blocks: the
    # indexes and each stream's header and footer.
    res = subprocess.run([ref, "range", str(mid), str(length), comp, "/dev/null"],
                         stderr=subprocess.PIPE, text=True, check=True)
    located = {k: int(v) for k, v in re.findall(r"(\w+) (\d+)", res.stderr)}

    def verify_slice(key):
        with open(src, "rb") as f:
            f.seek(mid)
            want = hashlib.sha256(f.read(length)).hexdigest()

        def check(who, out):
            if sha256_file(out) != want:
                raise BenchError("%s: output is not the slice of the original" % who)
            if who == "velk":
                by_key[key].extra["file_read"] = file_bytes_read(
                    by_key[key].argv["velk"], comp, scratch)
        return check

    def verify_whole(key):
        check_plain = verify_plain(src)

        def check(who, out):
            check_plain(who, out)
            by_key[key].extra["file_read-" + who] = file_bytes_read(
                by_key[key].argv[who], comp, scratch)
        return check

    key = "range-middle"
    cases.append(Case(
        key, "--range %s from the middle of %s (%s blocks)" % (
            size_text(length), size_text(n), size_text(block)), "range",
        [velk, "-dc", "--range=%d,%d" % (mid, length), comp],
        [ref, "range", str(mid), str(length), comp, "-"],
        runs=prof["runs"] + prof["extra_fast_runs"], verify=verify_slice(key),
        estimate=block / 80e6, ref_label="reference random access"))
    by_key[key] = cases[-1]
    cases[-1].extra.update(located, length=length, size=n, block=block)

    for t in (1, RANGE_THREADS):
        key = "range-whole-T%d" % t
        cases.append(Case(
            key, "--range=0 -T%d, all of %s" % (t, size_text(n)), "range",
            [velk, "-dc", "-T%d" % t, "--range=0", comp],
            [velk, "-dc", "-T%d" % t, comp],
            runs=prof["heavy_runs"], verify=verify_whole(key),
            estimate=n / 80e6 / t, ref_label="velk -dc -T%d" % t))
        by_key[key] = cases[-1]
        cases[-1].extra.update(threads=t, size=n)
    return cases


# ---------------------------------------------------------------------------
# Measuring

def measure_case(tools, case, cpu, errfile, part):
    """Runs one part of a case: "all" (every round, then the peer),
    ("round", i) or "peer". Before round 0 each program runs once untimed and
    its output is verified; a heavy case, for which one more run costs too
    much, verifies the output of its timed round 0 instead."""
    def one(who, stdout=None):
        if case.prepare:
            case.prepare()
        return run_checked(tools, case.argv[who], "%s (%s)" % (case.title, who),
                           stdout=stdout, cwd=case.cwd, cpu=cpu, errfile=errfile)

    def verified(who):
        out = "%s-verify-%s" % (errfile, case.key)
        sample = one(who, stdout=out)
        if case.verify:
            case.verify(who, out)
        os.unlink(out)
        return sample

    if part == "all":
        rounds = range(case.runs)
    elif part == "peer":
        rounds = []
    else:
        rounds = [part[1]]
    for i in rounds:
        whos = case.programs(i)
        if i == 0 and not case.heavy:
            for who in whos:
                verified(who)
        for who in whos:
            sample = verified(who) if i == 0 and case.heavy else one(who)
            sample["round"] = i
            case.samples[who].append(sample)
            if who == "ref" and sample.get("memusage"):
                case.extra["memusage"] = sample["memusage"]
    if part in ("all", "peer"):
        for _ in range(case.peer_runs):
            case.samples["peer"].append(one("peer"))


def plan_lanes(cases, jobs):
    """Parts of the cases spread over `jobs` lanes, the costliest first, each
    to the least loaded lane. A split case goes in rounds and peer runs, so
    that its rounds may run side by side. Each lane runs its parts one after
    the other on one CPU."""
    units = []
    for c in cases:
        if c.split:
            units += [(c.cost([i]), c, ("round", i)) for i in range(c.runs)]
            if c.peer_runs:
                units.append((c.estimate * c.peer_runs, c, "peer"))
        else:
            units.append((c.cost(range(c.runs)) + c.estimate * c.peer_runs, c, "all"))
    units.sort(key=lambda u: -u[0])
    lanes = [[0.0, []] for _ in range(jobs)]
    for cost, c, part in units:
        lane = min(lanes, key=lambda l: l[0])
        lane[0] += cost
        lane[1].append((c, part))
    return [l[1] for l in lanes if l[1]]


def pick_cpus(jobs):
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) <= jobs:
        return [None] * jobs
    # Leave the first CPU to the system; spread the lanes over the rest.
    rest = cpus[1:]
    step = max(1, len(rest) // jobs)
    return [rest[i * step] for i in range(jobs)]


def run_all(tools, cases, jobs, scratch):
    alone = [c for c in cases if c.group in ("threads", "range")]
    lanes = plan_lanes([c for c in cases if c not in alone], jobs)
    cpus = pick_cpus(len(lanes)) if lanes else []
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp, exist_ok=True)
    start = time.monotonic()
    lock = threading.Lock()

    def lane_main(i, units):
        errfile = os.path.join(tmp, "stderr-%d" % i)
        for case, part in units:
            if case.error:
                continue
            t0 = time.monotonic()
            try:
                measure_case(tools, case, cpus[i], errfile, part)
            except BenchError as e:
                case.error = str(e)
            except Exception as e:  # a fault of the runner: keep the other lanes going
                case.error = "%s: %s" % (type(e).__name__, e)
            with lock:
                log("[%6.1f s] lane %d: %s%s (%.1f s)%s" % (
                    time.monotonic() - start, i, case.title,
                    "" if part == "all" else " (%s)" % (
                        "peer" if part == "peer" else "round %d" % part[1]),
                    time.monotonic() - t0, ": " + case.error if case.error else ""))

    threads = [threading.Thread(target=lane_main, args=(i, u)) for i, u in enumerate(lanes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    # Threaded cases: one at a time, on every CPU.
    errfile = os.path.join(tmp, "stderr-threads")
    for case in alone:
        t0 = time.monotonic()
        try:
            measure_case(tools, case, None, errfile, "all")
        except BenchError as e:
            case.error = str(e)
        log("[%6.1f s] %s (%.1f s)%s" % (time.monotonic() - start, case.title,
                                        time.monotonic() - t0,
                                        ": " + case.error if case.error else ""))
    return time.monotonic() - start, max(1, len(lanes))


# ---------------------------------------------------------------------------
# Report

def med(samples, field):
    values = [s[field] for s in samples if s.get(field) is not None]
    return statistics.median(values) if values else None


def round_ratios(c, who, field="cpu"):
    """velk / `who` for each round in which both ran."""
    theirs = {s["round"]: s[field] for s in c.samples[who] if "round" in s}
    return [s[field] / theirs[s["round"]] for s in c.samples["velk"]
            if theirs.get(s["round"])]


def paired_ratio(c, who, field="cpu"):
    r = round_ratios(c, who, field)
    return statistics.median(r) if r else None


def fmt(v, form="%.3f"):
    return "-" if v is None else form % v


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def table(rows, headers, aligns):
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *rows)]
    lines = []
    for r in [headers] + rows:
        cells = []
        for text, w, a in zip(r, widths, aligns):
            cells.append(str(text).ljust(w) if a == "l" else str(text).rjust(w))
        lines.append("  ".join(cells).rstrip())
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def coding_rows(c):
    """Table rows of one case: velk against the reference, and against each
    further program compared (the peer only on the reference's row)."""
    rows = []
    for who in c.compared:
        label = c.labels[who]
        title = c.title if label == "reference" else "%s [%s]" % (c.title, label)
        if c.error:
            rows.append([title, "error"] + [""] * 12)
            continue
        v, r = c.samples["velk"], c.samples[who]
        p = c.samples["peer"] if who == "ref" else []
        mem = c.extra.get("memusage")
        vrss, rrss = med(v, "maxrss"), med(r, "maxrss")
        spread = round_ratios(c, who)
        rows.append([
            title,
            fmt(med(v, "cpu")), fmt(med(r, "cpu")), fmt(paired_ratio(c, who)),
            "%.2f-%.2f" % (min(spread), max(spread)) if spread else "-",
            fmt(med(v, "wall")), fmt(med(r, "wall")),
            fmt(vrss and vrss / 1024, "%.1f"), fmt(rrss and rrss / 1024, "%.1f"),
            fmt(mem and mem / MiB, "%.1f"),
            fmt(vrss and mem and (vrss * 1024 - mem) / MiB, "%+.2f"),
            fmt(med(p, "cpu")), fmt(ratio(med(p, "cpu"), med(c.samples["ref"], "cpu"))),
            "%d/%d/%d" % (len(v), len(r), len(p)),
        ])
    return rows


def instruction_rows(cases):
    """Medians of the instructions counted in user space and in the kernel
    (perf_event_open, as `perf stat -e instructions:u,instructions:k`), velk
    against each program compared; no rows where nothing was counted."""
    rows = []
    for c in cases:
        if c.error or not c.samples["velk"]:
            continue
        vu, vk = med(c.samples["velk"], "instr_u"), med(c.samples["velk"], "instr_k")
        for who in c.compared:
            r = c.samples[who]
            ru, rk = med(r, "instr_u"), med(r, "instr_k")
            if vu is None and vk is None or not r:
                continue
            label = c.labels[who]
            rows.append([c.title if label == "reference" else "%s [%s]" % (c.title, label),
                         fmt(vu and vu / 1e6, "%.1f"), fmt(vk and vk / 1e6, "%.1f"),
                         fmt(ru and ru / 1e6, "%.1f"), fmt(rk and rk / 1e6, "%.1f"),
                         fmt(ratio(vu, ru), "%.4f"), fmt(ratio(vk, rk), "%.4f")])
    return rows


def threaded_targets(cases, by_key, target, info, measured, velk_med):
    """Against the threaded reference at all cores, and the speedup of all
    cores over one thread."""
    thr = [c for c in cases if c.group == "threads" and measured(c)]
    if not thr:
        return
    cores = max(c.extra.get("threads", 1) for c in thr)
    for kind in ("text", "real"):
        for op in ("compress", "decompress", "test"):
            top = by_key.get("threads-%s-%s-T%d" % (op, kind, cores))
            one = by_key.get("threads-%s-%s-T1" % (op, kind))
            if not measured(top):
                continue
            rt = paired_ratio(top, "ref", "wall")
            target(rt <= 1.05, "%s: wall time velk/reference %.3f (target <= 1.05)"
                   % (top.title, rt))
            info("%s: CPU time velk/reference %.3f" % (top.title, paired_ratio(top, "ref")))
            if not measured(one) or one is top:
                continue
            s1, sn = one.extra.get("size-velk"), top.extra.get("size-velk")
            if op == "compress" and s1 and sn:
                grow = 100.0 * (sn - s1) / s1
                target(grow <= 1.0, "%s: %d bytes, %+.2f %% against -T1's %d (target <= 1 %%)"
                       % (top.title, sn, grow, s1))
            sp = velk_med(one, "wall") / velk_med(top, "wall")
            # liblzma's block size at -6: three times the 8 MiB dictionary.
            blocks = -(-top.extra["size"] // (24 * MiB))
            if blocks < min(cores, 8):
                info("%s: wall time speedup over -T1 %.2fx (%d block(s): too few for a "
                     "speedup target)" % (top.title, sp, blocks))
            elif op == "compress":
                want = 0.7 * min(cores, blocks)
                target(sp >= want, "%s: wall time speedup over -T1 %.2fx (target >= 0.7 x "
                       "min(%d cores, %d blocks) = %.2f)" % (top.title, sp, cores, blocks, want))
            elif cores >= 8:
                target(sp >= 5, "%s: wall time speedup over -T1 %.2fx (target >= 5 on 8 or "
                       "more cores)" % (top.title, sp))
            else:
                info("%s: wall time speedup over -T1 %.2fx on %d cores" % (top.title, sp, cores))


def range_targets(by_key, target, info, measured, velk_med, out):
    """The slice from the middle: bytes read within the covered blocks, the
    indexes and the range itself, time below 1/20 of decompressing the
    whole file in one thread; the whole file as a range: within 3 % of
    -dc with the same thread count."""
    mid, one = by_key.get("range-middle"), by_key.get("range-whole-T1")
    rows = []
    if measured(mid):
        e = mid.extra
        read = e.get("file_read")
        rest = e["index_bytes"] + 2 * 12 * e["streams"]
        rows.append([mid.title, str(e["covered_blocks"]), str(e["covered_bytes"]), str(rest),
                     fmt(read, "%d"), fmt(read and read - e["covered_bytes"] - rest, "%d"),
                     str(int(velk_med(mid, "rchar")))])
        if read is None:
            info("%s: strace is not installed: bytes read not counted" % mid.title)
        else:
            limit = e["covered_bytes"] + rest + e["length"]
            target(read <= limit, "%s: %d bytes read from the file, within %d covered block(s) "
                   "(%d bytes) + indexes, headers and footers (%d) + the range (%d) = %d" % (
                       mid.title, read, e["covered_blocks"], e["covered_bytes"], rest,
                       e["length"], limit))
        info("%s: CPU time velk / reference random access %.3f" % (
            mid.title, paired_ratio(mid, "ref")))
        if measured(one):
            whole = one.samples["ref"]
            info("%s: peak RSS %.2f MiB, velk -dc -T1 of the whole file %.2f MiB" % (
                mid.title, velk_med(mid, "maxrss") / 1024, med(whole, "maxrss") / 1024))
            for field, name in (("wall", "wall"), ("cpu", "CPU")):
                a, b = velk_med(mid, field), med(whole, field)
                target(a * 20 < b, "%s: %s time %.3f s, %.4f of velk -dc -T1 of the whole "
                       "file (%.2f s; target < 0.05)" % (mid.title, name, a, a / b, b))
    for t in (1, RANGE_THREADS):
        c = by_key.get("range-whole-T%d" % t)
        if not measured(c):
            continue
        for field, name in (("cpu", "CPU"), ("wall", "wall")):
            rt = paired_ratio(c, "ref", field)
            target(rt <= 1.03, "%s: %s time velk --range=0 / velk -dc %.3f (target <= 1.03)"
                   % (c.title, name, rt))
        # Beyond what -dc of the same file reads.
        mine, dc = c.extra.get("file_read-velk"), c.extra.get("file_read-ref")
        rows.append([c.title, "all", "-", "-", fmt(mine, "%d"),
                     fmt(None if mine is None else mine - dc, "%+d") + " (vs -dc)",
                     str(int(velk_med(c, "rchar")))])
    if rows:
        out.append("")
        out.append(table(rows, ["velk --range", "covered blocks", "their bytes",
                                "indexes, headers, footers", "read from the file",
                                "beyond those", "rchar"], "lrrrrrr"))


def report(cases, prof_name, elapsed, jobs):
    out = []
    by_key = {c.key: c for c in cases}
    targets = []
    infos = []

    def target(ok, text):
        targets.append(("PASS" if ok else "MISS") + "  " + text)

    def info(text):
        infos.append("INFO  " + text)

    def velk_med(c, field):
        return med(c.samples["velk"], field)

    def measured(c):
        return c is not None and not c.error and c.samples["velk"]

    rows = []
    for c in cases:
        if c.group in ("coding", "sparse", "small", "durability", "threads", "defaults", "range"):
            rows += coding_rows(c)
    if rows:
        out.append(table(rows, ["case", "velk cpu s", "ref cpu s", "velk/ref", "range",
                                "velk wall s", "ref wall s", "velk RSS MiB", "ref RSS MiB",
                                "coder MiB", "RSS-coder", "peer cpu s", "peer/ref",
                                "runs v/r/p"],
                         "lrrrrrrrrrrrrr"))

    rows = []
    for key in ("sparse", "nosparse"):
        c = by_key.get(key)
        if measured(c) and "disk" in c.extra:
            length, disk = c.extra["length"], c.extra["disk"]
            rows.append([c.title, human(length), human(disk),
                         "%.2f %%" % (100.0 * disk / length)])
    if rows:
        out.append("")
        out.append(table(rows, ["velk output", "length", "on disk", "disk/length"], "lrrr"))

    rows = []
    lst = [c for c in cases if c.group == "list" and measured(c)]
    for c in lst:
        e = c.extra
        rows.append([e["flags"], human(e["size"]), str(e["blocks"]),
                     fmt(velk_med(c, "cpu") * 1000, "%.1f"),
                     fmt(velk_med(c, "wall") * 1000, "%.1f"),
                     str(int(velk_med(c, "rchar"))), str(int(velk_med(c, "syscr"))),
                     str(e["least"]), str(int(velk_med(c, "rchar")) - e["least"]),
                     fmt(velk_med(c, "maxrss") / 1024, "%.1f"),
                     str(len(c.samples["velk"]))])
    if rows:
        out.append("")
        out.append(table(rows, ["velk listing", "compressed", "blocks", "cpu ms", "wall ms",
                                "rchar", "syscr", "least to read", "excess", "RSS MiB",
                                "runs"],
                         "lrrrrrrrrrr"))

    for c in cases:
        if c.error:
            target(False, "%s: %s" % (c.title, c.error))
    for c in cases:
        if c.group == "coding" and measured(c):
            rt = paired_ratio(c, "ref")
            target(rt <= 1.02, "%s: CPU time velk/reference %.3f (target <= 1.02)"
                   % (c.title, rt))
            k = next((k for k in c.compared if c.labels[k] == SMALL_BUFFERS), None)
            if k and c.samples[k]:
                info("%s: CPU time velk / %s %.3f" % (c.title, SMALL_BUFFERS, paired_ratio(c, k)))
    # Incompressible data, where velk's work is mostly moving bytes: the
    # case that the buffer size decides.
    for key in ("decompress-random", "test-random"):
        c = by_key.get(key)
        if measured(c):
            for field, name in (("cpu", "CPU"), ("wall", "wall")):
                rt = paired_ratio(c, "ref", field)
                target(rt <= 1.05, "%s: %s time velk/reference %.3f (target <= 1.05)"
                       % (c.title, name, rt))
    for c in cases:
        if measured(c) and c.extra.get("memusage") is not None:
            rss = velk_med(c, "maxrss") * 1024
            slack = 4 if c.group == "threads" else 2
            limit = c.extra["memusage"] + slack * MiB
            target(rss <= limit, "%s: peak RSS %.2f MiB, coder %.2f MiB + %d MiB = %.2f MiB"
                   % (c.title, rss / MiB, c.extra["memusage"] / MiB, slack, limit / MiB))
    threaded_targets(cases, by_key, target, info, measured, velk_med)
    defaults_targets(cases, by_key, target, info, measured)
    range_targets(by_key, target, info, measured, velk_med, out)
    c = by_key.get("small")
    if measured(c):
        for field, name in (("cpu", "CPU"), ("wall", "wall")):
            sp = 1 / paired_ratio(c, "ref", field)
            target(sp >= 3.0, "%s: %s time, fresh encoder per file / velk = %.2fx "
                   "(target >= 3)" % (c.title, name, sp))
        for k in c.compared[1:]:
            if c.samples[k] and c.labels[k] != BASELINE:
                info("%s: CPU time, %s / velk = %.2fx" % (
                    c.title, c.labels[k], 1 / paired_ratio(c, k)))
    for c in cases:
        if c.group == "durability" and measured(c):
            for field, name in (("cpu", "CPU"), ("wall", "wall")):
                rt = paired_ratio(c, "ref", field)
                text = "%s: %s time default / --no-sync = %.3f" % (c.title, name, rt)
                if c.key.startswith("sync-tmpfs"):
                    target(rt <= 1.05, text + " (target <= 1.05)")
                else:
                    info(text)
    s, ns = by_key.get("sparse"), by_key.get("nosparse")
    if measured(s) and "disk" in s.extra:
        frac = s.extra["disk"] / s.extra["length"]
        target(frac < 0.05, "sparse output on disk: %.2f %% of its length (target < 5 %%)"
               % (100 * frac))
        if measured(ns):
            for field, name in (("cpu", "CPU"), ("wall", "wall")):
                a, b = velk_med(s, field), velk_med(ns, field)
                target(a <= b * 1.02, "sparse output, %s time %.3f s against %.3f s with "
                       "--no-sparse (target: not slower; 2 %% allowed for noise)"
                       % (name, a, b))
    groups = {}
    for c in lst:
        groups.setdefault(c.extra["flags"], []).append(c)
    for flags, cs in groups.items():
        cs.sort(key=lambda c: c.extra["size"])
        if len(cs) < 2:
            continue
        lo, hi = cs[0], cs[-1]
        for field, name in (("cpu", "CPU time"), ("wall", "wall time"),
                            ("rchar", "bytes read")):
            rt = ratio(velk_med(hi, field), velk_med(lo, field))
            target(rt <= 1.5, "%s, %d blocks: %s at %s / at %s = %.2f (target <= 1.5)" % (
                flags, lo.extra["blocks"], name, human(hi.extra["size"]),
                human(lo.extra["size"]), rt))
        excess = [int(velk_med(x, "rchar")) - x.extra["least"] for x in (lo, hi)]
        info("%s: bytes read beyond the least to read: %d at %s, %d at %s" % (
            flags, excess[0], human(lo.extra["size"]), excess[1], human(hi.extra["size"])))

    for c in cases:
        k = next((k for k in c.compared if c.labels[k] == UNSANDBOXED), None)
        if not (measured(c) and k and c.samples[k]):
            continue
        # The instructions of user space and the kernel together where the
        # machine counts them; else the CPU time.
        totals = []
        for samples in (c.samples["velk"], c.samples[k]):
            u, kern = med(samples, "instr_u"), med(samples, "instr_k")
            totals.append(None if u is None or kern is None else u + kern)
        rt = ratio(*totals)
        cpu, wall = paired_ratio(c, k, "cpu"), paired_ratio(c, k, "wall")
        if rt is not None:
            target(rt <= 1.01, "%s: instructions velk / %s %.4f (user and kernel; "
                   "target <= 1.01)" % (c.title, UNSANDBOXED, rt))
            info("%s: CPU time velk / %s %s, wall time %s" % (
                c.title, UNSANDBOXED, fmt(cpu, "%.3f"), fmt(wall, "%.3f")))
        else:
            target(cpu is not None and cpu <= 1.01, "%s: CPU time velk / %s %s "
                   "(target <= 1.01)" % (c.title, UNSANDBOXED, fmt(cpu, "%.3f")))

    for c in cases:
        k = next((k for k in c.compared if c.labels[k] == BASELINE), None)
        if measured(c) and k and c.samples[k]:
            for field, name in (("cpu", "CPU"), ("wall", "wall")):
                rt = paired_ratio(c, k, field)
                target(rt <= 1.02, "%s: %s time velk / %s %.3f (target: unchanged or better; "
                       "2 %% allowed for noise)" % (c.title, name, BASELINE, rt))
            for field, name in (("instr_u", "user"), ("instr_k", "kernel")):
                rt = ratio(velk_med(c, field), med(c.samples[k], field))
                if rt is not None:
                    info("%s: %s instructions velk / %s %.4f" % (c.title, name, BASELINE, rt))

    rows = instruction_rows(cases)
    out.append("")
    if rows:
        out.append(table(rows, ["case (instructions, millions)", "velk user", "velk kernel",
                                "compared user", "compared kernel", "velk/compared user",
                                "velk/compared kernel"], "lrrrrrr"))
    else:
        out.append("Instructions: no hardware counters on this machine (perf_event_open "
                   "fails: a virtual machine without a PMU, or perf_event_paranoid); "
                   "--instructions counts user-space instructions under callgrind.")

    out.append("")
    out.append("Targets:")
    out += ["  " + t for t in targets + infos] if targets else ["  (velk not measured)"]
    out.append("")
    out.append("Notes:")
    notes = [
        "cpu = user + system time of the child (wait4), RSS = its ru_maxrss; medians over "
        "the runs. velk/ref: the median of the ratios of the rounds (a round runs velk and "
        "the program compared one after the other), range: the lowest and highest of them. "
        "runs v/r/p: timed runs of velk, the program compared and the peer.",
        "Reference: bench_ref, liblzma with 1 MiB buffers and the coders and settings of "
        "velk: lzma_easy_encoder(preset, LZMA_CHECK_CRC64), lzma_stream_decoder(UINT64_MAX, "
        "LZMA_TELL_UNSUPPORTED_CHECK | LZMA_CONCATENATED). coder MiB: the memory usage "
        "liblzma reports for that coder; RSS-coder: velk's RSS above it.",
        "Output goes to /dev/null, except in the sparse and small-file cases, which write "
        "files.",
        "Durability (in place): the program compared is velk --no-sync; the default "
        "synchronizes each new file and its directory before removing the source. The "
        "files are restored and their file system synchronized before every run. On the "
        "disk the figures also depend on what other processes write at the time.",
        "Threaded cases (--threads): velk -T N against bench_ref with liblzma's threaded "
        "encoder (blocks of liblzma's size) or decoder and N threads, and at one thread "
        "against the single-threaded reference; run alone, one after the other, on every "
        "CPU. Their targets compare wall times.",
        "Listing: rchar and syscr from /proc/PID/io. least to read: the index, stream "
        "header and footer, and with -vv every block header (up to 1024 bytes, never past "
        "its check field) and check field; excess: rchar beyond that (program start-up "
        "included).",
        "--range: the slice from the middle against bench_ref range (the file's index, then "
        "lzma_block_decoder on each covered block); the whole file as a range against velk "
        "-dc with the same thread count. read from the file: what strace counts on the "
        "file's descriptors in one untimed run; beyond those: what that leaves beyond the "
        "covered blocks, indexes, headers and footers (for the whole file: beyond -dc's).",
        "Instructions: medians of what the hardware counters give for user space and for "
        "the kernel, as `perf stat -e instructions:u,instructions:k` counts them, read by "
        "bench_spawn for every timed run. %s: the velk given with --baseline, run with the "
        "same arguments in every round; %s: the velk given with --unsandboxed (built with "
        "-DVELK_SANDBOX=OFF), the same in the cases of many small files in place and of "
        "decompressing one large file." % (BASELINE, UNSANDBOXED),
        PEER_NOTE,
        "Profile %s; %d lane(s) side by side, each on a CPU of its own; %.0f s of "
        "measuring." % (prof_name, jobs, elapsed),
    ]
    out += [textwrap.fill(n, 100, initial_indent="  ", subsequent_indent="    ")
            for n in notes]
    return "\n".join(out)


# ---------------------------------------------------------------------------
# Self-test of the pieces (no timing involved)

def selftest(tools, scratch):
    d = os.path.join(scratch, "selftest")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    failures = []
    passes = [0]

    err = os.path.join(d, "err")

    def check(ok, what):
        log(("ok    " if ok else "FAIL  ") + what)
        if ok:
            passes[0] += 1
        else:
            failures.append(what)

    def gen(kind, size, seed, name):
        path = os.path.join(d, name)
        subprocess.run([tools.gen, kind, str(size), str(seed), path], check=True)
        return path

    # Generator: deterministic, exact sizes, the kinds behave as named.
    kinds = {}
    for kind in ("text", "binary", "zeros", "random"):
        a = gen(kind, 3 * MiB + 5, 7, kind + "-a")
        b = gen(kind, 3 * MiB + 5, 7, kind + "-b")
        c = gen(kind, 3 * MiB + 5, 8, kind + "-c")
        check(os.path.getsize(a) == 3 * MiB + 5, "%s: exact size" % kind)
        check(sha256_file(a) == sha256_file(b), "%s: same seed, same bytes" % kind)
        check(sha256_file(a) != sha256_file(c), "%s: other seed, other bytes" % kind)
        raw = open(a, "rb").read()
        kinds[kind] = (len(raw) / len(lzma.compress(raw, preset=0)), raw)
    check(kinds["random"][0] < 1.01, "random data is incompressible")
    check(2.0 < kinds["text"][0] < 8.0, "text compresses like text (%.2f)" % kinds["text"][0])
    check(1.3 < kinds["binary"][0] < 6.0, "binary compresses moderately (%.2f)" % kinds["binary"][0])
    zeros = kinds["zeros"][1]
    check(zeros.count(0) > 0.95 * len(zeros), "zeros data is mostly zero")
    check(all(c in b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,\n"
              for c in set(kinds["text"][1])), "text is printable")

    # Reference: round trips against Python's lzma, memory usage reported.
    src = os.path.join(d, "text-a")
    out = os.path.join(d, "ref.velk")
    s = run_checked(tools, [tools.ref, "compress", "1", src, out], "ref compress",
                    errfile=err)
    check(lzma.decompress(open(out, "rb").read()) == open(src, "rb").read(),
          "reference compress decodes to the input")
    check(s["memusage"] is not None and s["memusage"] > MiB,
          "reference reports encoder memory usage")
    two = os.path.join(d, "two.velk")
    with open(two, "wb") as f:
        f.write(lzma.compress(b"first ") + lzma.compress(b"second"))
    dec = os.path.join(d, "two.out")
    s = run_checked(tools, [tools.ref, "decompress", two, dec], "ref decompress",
                    errfile=err)
    check(open(dec, "rb").read() == b"first second", "reference decodes concatenated streams")
    check(s["memusage"] and s["memusage"] > 0, "reference reports decoder memory usage")
    s = spawn(tools, [tools.ref, "test", src], errfile=err)
    check(s["status"] == 1, "reference test fails on data that is not compressed")

    # Many files, fresh and reused: same outputs.
    names = []
    for i in range(5):
        p = os.path.join(d, "small%d" % i)
        with open(p, "wb") as f:
            f.write(kinds["text"][1][i * 4096:(i + 1) * 4096])
        names.append(p)
    for mode in ("fresh", "reuse"):
        run_checked(tools, [tools.ref, mode, "6", "." + mode] + names, "ref " + mode,
                    errfile=err)
        check(all(lzma.decompress(open(p + "." + mode, "rb").read()) == open(p, "rb").read()
                  for p in names), "reference %s: every file decodes" % mode)

    # Blocks: the requested number of blocks, read back by the index mode.
    rnd = os.path.join(d, "random-a")
    blk = os.path.join(d, "blocks.velk")
    run_checked(tools, [tools.ref, "blocks", "0", str(-(-(3 * MiB + 5) // 100)), "4", rnd, blk],
                "ref blocks", errfile=err)
    info = subprocess.run([tools.ref, "index", blk], stdout=subprocess.PIPE, text=True,
                          check=True).stdout.split()
    info = dict(zip(info[::2], map(int, info[1::2])))
    check(info["blocks"] == 100 and info["uncompressed"] == 3 * MiB + 5,
          "blocks mode writes 100 blocks (%d)" % info["blocks"])
    check(lzma.decompress(open(blk, "rb").read()) == open(rnd, "rb").read(),
          "multi-block file decodes")
    mt_out = os.path.join(d, "blocks.out")
    s = run_checked(tools, [tools.ref, "mt-decompress", "4", blk, mt_out], "ref mt-decompress",
                    errfile=err)
    check(sha256_file(mt_out) == sha256_file(rnd), "threaded reference decoder restores the input")
    check(s["memusage"] and s["memusage"] > 0, "threaded reference reports its memory usage")
    check(info["check_bytes"] == 800 and 0 < info["index_bytes"] < 2000,
          "index mode counts check and index bytes")

    # Launcher: I/O counters and the child's own peak memory.
    s = run_checked(tools, ["/bin/cat"], "cat", stdin=rnd)
    check(s["rchar"] >= 3 * MiB + 5, "launcher counts bytes read (%d)" % s["rchar"])
    check(s["maxrss"] < 8 * 1024, "launcher does not pass its size to the child (%d KiB)"
          % s["maxrss"])
    if s["instr_u"] is None:
        log("skip  launcher counts instructions: no hardware counters here")
    else:
        check(s["instr_u"] > 10000, "launcher counts instructions (%d)" % s["instr_u"])
    s = run_checked(tools, [tools.python, "-c", "bytearray(64 << 20)"], "python")
    check(s["maxrss"] > 64 * 1024, "launcher sees the child's peak memory (%d KiB)" % s["maxrss"])
    s = spawn(tools, ["/bin/sh", "-c", "exit 3"])
    check(s["status"] == 3, "launcher reports the exit status")

    # Peer: same results as the reference.
    pout = os.path.join(d, "peer.velk")
    run_checked(tools, [tools.python, tools.peer, "compress", "1", src, pout], "peer compress")
    check(lzma.decompress(open(pout, "rb").read()) == open(src, "rb").read(),
          "peer compress decodes to the input")
    run_checked(tools, [tools.python, tools.peer, "decompress", out, dec], "peer decompress")
    check(sha256_file(dec) == sha256_file(src), "peer decompress restores the input")

    # Sparse measurement: a file with a hole is counted by its blocks.
    hole = os.path.join(d, "hole")
    with open(hole, "wb") as f:
        f.seek(64 * MiB)
        f.write(b"x")
    check(disk_usage(hole) < MiB, "on-disk size of a sparse file is small")

    shutil.rmtree(d, ignore_errors=True)
    log("selftest: %d passed, %d failed" % (passes[0], len(failures)))
    return not failures


def disk_usage(path):
    return os.stat(path).st_blocks * 512


# ---------------------------------------------------------------------------
# Instruction counts (no timing, so no noise)

def count_instructions(tools, cases, jobs):
    """Runs velk and the programs it is compared with once each under
    callgrind and prints the user-space instructions they execute: what
    velk's own code adds, free of the noise of the machine. System calls
    are not counted; their number is in the main table's cases."""
    if not shutil.which("valgrind"):
        raise BenchError("valgrind is not installed")
    work = []
    for c in cases:
        if c.group not in ("coding", "small", "durability", "defaults", "range") or c.error:
            continue
        for who in ["velk"] + c.compared:
            argv = c.argv[who]
            if argv and argv[0] != "/bin/sh":
                work.append((c, who, argv))
    results = {}
    lock = threading.Lock()
    busy = {c.key: threading.Lock() for c in cases}

    def run(item):
        c, who, argv = item
        # Cases that write files share a directory: one run at a time.
        with busy[c.key]:
            if c.prepare:
                c.prepare()
            res = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                                 + argv, cwd=c.cwd, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True, errors="replace")
        m = re.search(r"Collected : (\d+)", res.stderr)
        with lock:
            results[(c.key, who)] = int(m.group(1)) if m and res.returncode == 0 else None
            log("counted %s (%s)" % (c.title, c.labels.get(who, who)))

    threads = []
    pending = list(work)

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                item = pending.pop(0)
            run(item)

    for _ in range(max(1, jobs)):
        threads.append(threading.Thread(target=worker))
        threads[-1].start()
    for t in threads:
        t.join()

    rows = []
    for c in cases:
        v = results.get((c.key, "velk"))
        for who in c.compared:
            if (c.key, who) not in results:
                continue
            r = results[(c.key, who)]
            label = c.labels[who]
            rows.append([c.title if label == "reference" else "%s [%s]" % (c.title, label),
                         fmt(v, "%d"), fmt(r, "%d"), fmt(ratio(v, r), "%.4f")])
    return table(rows, ["case (instructions in user space)", "velk", "compared", "velk/compared"],
                 "lrrr")


def add_baseline(cases, velk, baseline, label=BASELINE, keys=None):
    """Runs the baseline velk in every round of every case (of those whose
    key matches keys), with velk's arguments."""
    if not os.access(baseline, os.X_OK):
        raise BenchError("%s is not a program" % baseline)
    for c in cases:
        argv = c.argv["velk"]
        if argv and (keys is None or re.search(keys, c.key)):
            c.add_compared(label, [baseline if a == velk else a for a in argv], c.runs)


def velk_works(tools):
    if not os.access(tools.velk, os.X_OK):
        return False
    try:
        comp = subprocess.run([tools.velk, "-c"], input=b"velk bench smoke\n" * 100,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        back = subprocess.run([tools.velk, "-d", "-c"], input=comp.stdout,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    except (subprocess.TimeoutExpired, OSError):
        return False
    return comp.returncode == 0 and back.returncode == 0 \
        and back.stdout == b"velk bench smoke\n" * 100


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"),
                    help="build directory with bin/velk and the bench tools in bench/")
    ap.add_argument("--scratch", help="data and scratch directory (default BUILD/bench-data)")
    ap.add_argument("--velk", help="velk binary (default BUILD/bin/velk)")
    ap.add_argument("--baseline", help="another velk binary, the build before a change, "
                    "run in every case and compared with velk")
    ap.add_argument("--unsandboxed", help="velk built with -DVELK_SANDBOX=OFF, run in the "
                    "cases of many small files in place and of one large file to "
                    "decompress, and compared with velk (target: within 1 %%)")
    ap.add_argument("--jobs", type=int,
                    default=max(1, min(4, len(os.sched_getaffinity(0)) - 1)),
                    help="lanes run in parallel, each on its own CPU (1: all in sequence)")
    ap.add_argument("--runs", type=int, help="timed runs per program and case")
    ap.add_argument("--only", help="run only the cases whose key matches this regex")
    ap.add_argument("--threads", action="store_true",
                    help="add the threaded cases (keys threads-...; 256 MiB each, about "
                    "20 minutes on the whole machine)")
    ap.add_argument("--data", help="a real file to use in place of the generated text")
    ap.add_argument("--clean", action="store_true", help="remove the scratch directory at the end")
    ap.add_argument("--json", help="also write the raw samples to this file")
    ap.add_argument("--selftest", action="store_true",
                    help="check the generator, reference, launcher and peer; no timing")
    ap.add_argument("--instructions", action="store_true",
                    help="count the instructions of velk and the reference under callgrind "
                    "(quick sizes unless --full-size); no timing")
    ap.add_argument("--full-size", action="store_true",
                    help="with --instructions: use the full sizes (slow)")
    ap.add_argument("--tmpfs", default="/dev/shm",
                    help="a directory on a tmpfs for the durability cases")
    ap.add_argument("--disk", default="/tmp",
                    help="a directory on a disk for the durability cases")
    args = ap.parse_args()

    scratch = os.path.abspath(args.scratch or os.path.join(args.build, "bench-data"))
    os.makedirs(scratch, exist_ok=True)
    try:
        tools = Tools(args.build, args.velk)
        if args.selftest:
            return 0 if selftest(tools, scratch) else 1
        prof_name = "quick" if args.quick or (args.instructions and not args.full_size) \
            else "full"
        prof = dict(PROFILES[prof_name])
        if args.runs:
            prof["runs"] = prof["heavy_runs"] = args.runs
            prof["extra_fast_runs"] = 0
        velk_ok = velk_works(tools)
        if not velk_ok:
            log("velk at %s does not compress and decompress yet: "
                "measuring the reference and the peer only" % tools.velk)
        t0 = time.monotonic()
        data = Data(tools, os.path.join(scratch, prof_name), args.data)
        log("preparing data in %s" % data.dir)
        cases = make_cases(tools, data, prof, os.path.join(scratch, prof_name), velk_ok,
                           (args.tmpfs, args.disk), threads=args.threads)
        if args.baseline:
            add_baseline(cases, tools.velk, os.path.abspath(args.baseline))
        if args.unsandboxed:
            add_baseline(cases, tools.velk, os.path.abspath(args.unsandboxed), UNSANDBOXED,
                         UNSANDBOXED_CASES)
        if args.only:
            cases = [c for c in cases if re.search(args.only, c.key)]
        log("data ready (%.1f s); %d cases" % (time.monotonic() - t0, len(cases)))
        if args.instructions:
            if not velk_ok:
                raise BenchError("velk does not work yet")
            print(count_instructions(tools, cases, args.jobs))
            return 0
        elapsed, lanes = run_all(tools, cases, args.jobs, os.path.join(scratch, prof_name))
        text = report(cases, prof_name, elapsed, lanes)
        print(text)
        with open(os.path.join(args.build, "bench-results.txt"), "w") as f:
            f.write(text + "\n")
        if args.json:
            with open(args.json, "w") as f:
                json.dump([{"key": c.key, "title": c.title, "error": c.error,
                            "extra": c.extra, "samples": c.samples} for c in cases], f,
                          indent=1)
    except BenchError as e:
        log("bench: %s" % e)
        return 1
    finally:
        for root in WORK_ROOTS:
            shutil.rmtree(root, ignore_errors=True)
        if args.clean:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
