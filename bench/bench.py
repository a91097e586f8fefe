#!/usr/bin/env python3
"""Benchmarks of the launcher and the packer; scripts/bench runs this.

Every figure is a ratio of medians over several alternating runs on this
machine, never an absolute time: the machines are shared and noisy, and a
ratio against a floor measured in the same minutes survives that.

Windows programs are timed by bench_driver.exe under Wine, around
CreateProcessW and the wait; Linux programs by this script. Payloads are
generated here from fixed seeds, so every run packs the same bytes.
"""

import argparse
import datetime
import hashlib
import os
import platform
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "out", "bench")
PROGRAMS = os.path.join(ROOT, "out", "build", "win", "bench")
PACKER = os.path.join(ROOT, "out", "bin", "zorvan-pack")
WINE = os.environ.get("ZORVAN_WINE", "/usr/lib/wine/wine64")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")
NOTES_HEADING = "## Notes"

# Bump when a generator changes, so stale payloads are made again.
GENERATOR_VERSION = "1"
KIB = 1024
MIB = 1024 * KIB

# The record stream's frame starts right after this: the container magic and
# the zstd frame magic.
CONTAINER_START = b"ZXQ\x28\xb5\x2f\xfd"


# --------------------------------------------------------------------------
# Wine

def wine_env():
    env = dict(os.environ)
    env["WINEPREFIX"] = os.path.join(OUT, "wine")
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def win_path(path):
    """The path as a Windows program sees it, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start_wine():
    env = wine_env()
    stamp = os.path.join(env["WINEPREFIX"], ".bench-booted")
    if not os.path.exists(stamp):
        os.makedirs(env["WINEPREFIX"], exist_ok=True)
        # A server left running in the prefix would keep "-w" waiting.
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run([WINE, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=env, check=True)
        open(stamp, "w").close()
    # A persistent server: without it every start would pay for a new one.
    # One left over from an interrupted run of this script goes first.
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    subprocess.run(["wineserver", "-p"], env=env, check=True)


def stop_wine():
    subprocess.run(["wineserver", "-k"], env=wine_env(), stderr=subprocess.DEVNULL)


# The exit code that the driver gives a run it ended at the child's start.
STOPPED_EXIT = 259259


def drive(program, args, temp=None, until_child=False, stop_at_child=False, memory=False, expect_exit=0):
    """Runs one Windows program through the driver; returns its report."""
    command = [WINE, os.path.join(PROGRAMS, "bench_driver.exe")]
    if temp:
        command += ["--temp", win_path(temp)]
    if stop_at_child:
        command.append("--stop-at-child")
        expect_exit = STOPPED_EXIT
    elif until_child:
        command.append("--until-child")
    if memory:
        command.append("--memory")
    command += ["--", win_path(program)] + list(args)
    # Output through a file, not a pipe: Wine's service processes, started
    # by the first program in the prefix, inherit its handles and would hold
    # a pipe open long after the program has ended.
    output_path = os.path.join(OUT, "work", "driver.out")
    with open(output_path, "w+b") as output:
        done = subprocess.run(command, env=wine_env(), stdout=output, stderr=subprocess.STDOUT)
        output.seek(0)
        done.stdout = output.read().decode("utf-8", "replace")
    done.stderr = ""
    report = None
    for line in done.stdout.splitlines():
        if line.startswith("bench: "):
            report = dict(field.split("=", 1) for field in line[len("bench: "):].split())
    if done.returncode != 0 or report is None or "error" in report:
        sys.exit("bench: %s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    if int(report["exit"]) != expect_exit:
        sys.exit("bench: %s exited with %s, not %d:\n%s" % (program, report["exit"], expect_exit, done.stdout))
    report["output"] = done.stdout
    return report


# --------------------------------------------------------------------------
# Payloads

def make_text_lines(rng, count):
    """Lines that look like source code: a vocabulary, names and numbers."""
    words = ["def", "return", "self", "import", "from", "class", "if", "else", "for", "in", "while",
             "None", "True", "False", "value", "result", "index", "count", "name", "path", "data",
             "buffer", "error", "config", "handler", "request", "response", "items", "key", "node"]
    lines = []
    for _ in range(count):
        indent = " " * (4 * rng.randrange(4))
        body = " ".join(rng.choice(words) if rng.random() < 0.8 else "%s_%d" % (rng.choice(words), rng.randrange(1000))
                        for _ in range(rng.randrange(2, 10)))
        lines.append(indent + body + "\n")
    return lines


# Low-entropy binary: every byte one of 16 values (about 2:1 for zstd).
NIBBLE_TABLE = bytes((b & 0x0F) * 17 for b in range(256))


def text_bytes(rng, lines, size):
    chunks, total = [], 0
    while total < size:
        piece = "".join(rng.choices(lines, k=256)).encode()
        chunks.append(piece)
        total += len(piece)
    return b"".join(chunks)[:size]


def write_file(root, name, data, digest):
    path = os.path.join(root, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    digest.update(("%s\0%d\0%s\n" % (name, len(data), hashlib.sha256(data).hexdigest())).encode())


def generate_many_small(root, app):
    """A library tree: 6,000 files of 1-64 KiB in 700 directories, up to 9 deep."""
    rng = random.Random(6001)
    lines = make_text_lines(rng, 4000)
    directories = []

    def grow(path, depth):
        directories.append(path)
        if depth < 8:
            for i in range(rng.choice([0, 1, 1, 2, 2, 3, 4])):
                grow("%s/%s%d" % (path, rng.choice(["core", "util", "io", "net", "test", "impl", "ext"]), i),
                     depth + 1)

    package = 0
    while len(directories) < 700:
        grow("lib/site-packages/pkg%03d" % package, 1)
        package += 1
    del directories[700:]
    digest = hashlib.sha256()
    shutil.copyfile(app, os.path.join(root, "app.dll"))
    for i in range(6000):
        directory = rng.choice(directories)
        size = int(round(2 ** rng.uniform(10, 16)))  # 1 KiB to 64 KiB, log-uniform
        kind = rng.random()
        if kind < 0.65:
            name, data = "%s/module%d.py" % (directory, i), text_bytes(rng, lines, size)
        elif kind < 0.85:
            name, data = "%s/module%d.pyc" % (directory, i), rng.randbytes(size).translate(NIBBLE_TABLE)
        else:
            name, data = "%s/asset%d.png" % (directory, i), rng.randbytes(size)
        write_file(root, name, data, digest)
    return ("6,000 files of 1-64 KiB (log-uniform; 65 %% source-like text, 20 %% 4-bit binary, "
            "15 %% random) in %d directories up to 9 levels deep, plus app.dll (returns at once)"
            % len(set(directories)), digest.hexdigest())


def generate_few_large(root, app):
    """Four files, 288 MiB in all: random, text, 4-bit binary, mostly zeros."""
    rng = random.Random(288)
    digest = hashlib.sha256()
    shutil.copyfile(app, os.path.join(root, "app.dll"))
    write_file(root, "data/random.bin", rng.randbytes(96 * MIB), digest)
    write_file(root, "data/text.log", text_bytes(rng, make_text_lines(rng, 20000), 96 * MIB), digest)
    write_file(root, "data/table.bin", rng.randbytes(64 * MIB).translate(NIBBLE_TABLE), digest)
    sparse = bytearray(32 * MIB)
    for _ in range(512):
        at = rng.randrange(0, len(sparse) - 4096)
        sparse[at:at + 4096] = rng.randbytes(4096)
    write_file(root, "data/sparse.img", bytes(sparse), digest)
    return ("app.dll (returns at once) and 4 files of 288 MiB in all: 96 MiB random, 96 MiB "
            "source-like text, 64 MiB 4-bit binary, 32 MiB zeros with 512 random 4 KiB blocks",
            digest.hexdigest())


def generate_tiny(root, app):
    """The example application: its DLL and its data file."""
    digest = hashlib.sha256()
    shutil.copyfile(app, os.path.join(root, "hello.dll"))
    with open(os.path.join(ROOT, "examples", "hello", "data", "greeting.txt"), "rb") as f:
        write_file(root, "data/greeting.txt", f.read(), digest)
    return "examples/hello: hello.dll and data/greeting.txt", None


PAYLOADS = [
    # name, generator, entry, packaged DLL
    ("many-small", generate_many_small, "app.dll", "bench_quick_app.dll"),
    ("few-large", generate_few_large, "app.dll", "bench_quick_app.dll"),
    ("tiny", generate_tiny, "hello.dll", "hello.dll"),
]


def tree_stats(root):
    files = directories = size = 0
    for _, dirs, names in os.walk(root):
        directories += len(dirs)
        files += len(names)
    for path, _, names in os.walk(root):
        for name in names:
            size += os.path.getsize(os.path.join(path, name))
    return files, directories, size


def copy_if_changed(source, target):
    """Copies a rebuilt DLL into a payload; an unchanged one keeps its time."""
    with open(source, "rb") as f:
        data = f.read()
    if not os.path.exists(target) or open(target, "rb").read() != data:
        shutil.copyfile(source, target)


def prepare_payloads():
    payloads = {}
    for name, generate, entry, app in PAYLOADS:
        root = os.path.join(OUT, "payloads", name)
        stamp = root + ".stamp"
        app_path = os.path.join(PROGRAMS, app)
        if not os.path.exists(stamp) or open(stamp).read().split("\n")[0] != GENERATOR_VERSION:
            print("bench: generating %s" % name, flush=True)
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            description, digest = generate(root, app_path)
            with open(stamp, "w") as f:
                f.write("%s\n%s\n%s\n" % (GENERATOR_VERSION, description, digest or ""))
        else:
            copy_if_changed(app_path, os.path.join(root, entry))
        _, description, digest = open(stamp).read().split("\n")[:3]
        files, directories, size = tree_stats(root)
        payloads[name] = {"root": root, "entry": entry, "description": description, "digest": digest,
                          "files": files, "directories": directories, "bytes": size}
    return payloads


def snapshot_tools():
    """Works from copies of the packer and its kit: out/ is shared, and a
    build that replaces them halfway would mix two launchers in one table.
    The copies keep their times, so packed payloads stay current."""
    global PACKER
    tools = os.path.join(OUT, "tools")
    kit = os.environ.get("ZORVAN_KIT_DIR") or os.path.join(ROOT, "out", "lib", "zorvan-onefile", "kit")
    shutil.rmtree(tools, ignore_errors=True)
    os.makedirs(tools)
    shutil.copy2(PACKER, os.path.join(tools, "zorvan-pack"))
    shutil.copytree(kit, os.path.join(tools, "kit"))
    os.environ["ZORVAN_KIT_DIR"] = os.path.join(tools, "kit")
    PACKER = os.path.join(tools, "zorvan-pack")


def kit_files():
    kit = os.environ.get("ZORVAN_KIT_DIR") or os.path.join(ROOT, "out", "lib", "zorvan-onefile", "kit")
    return [os.path.join(kit, name) for name in os.listdir(kit) if os.path.isfile(os.path.join(kit, name))]


def is_stale(target, sources):
    """True if target is missing or older than any of sources (packing takes minutes)."""
    if not os.path.exists(target):
        return True
    built = os.path.getmtime(target)
    return any(os.path.getmtime(source) > built for source in sources)


def pack(payload, output):
    print("bench: packing %s" % os.path.basename(output), flush=True)
    subprocess.run([PACKER, "build", "--root", payload["root"], "--entry", payload["entry"], "-o", output, "-q"],
                   check=True)


def frame_offset(executable):
    with open(executable, "rb") as f:
        data = f.read()
    at = data.find(CONTAINER_START)
    if at < 0 or data.find(CONTAINER_START, at + 1) >= 0:
        sys.exit("bench: cannot find the one container in %s" % executable)
    return at + 3, data


def container_bytes(executable):
    """The container inside a packed executable: magic, frame and trailer."""
    with open(executable, "rb") as f:
        data = f.read()
    at = data.find(CONTAINER_START)
    # The container opens the section that holds it and ends with its
    # trailer, a 64-bit count of the bytes before the trailer; the section's
    # own data after it is small, so the search runs back from its end.
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(sections):
        virtual_size, _, raw_size, raw_offset = struct.unpack_from("<IIII", data, pe + 24 + optional + 40 * i + 8)
        if raw_offset <= at < raw_offset + raw_size:
            for trailer in range(raw_offset + min(virtual_size, raw_size) - 8, at, -1):
                if struct.unpack_from("<Q", data, trailer)[0] == trailer - at:
                    return data[at:trailer + 8]
    sys.exit("bench: no container trailer in %s" % executable)


ALIGNMENT_FLAG = "-Wl,--file-alignment,4096"


def aligned_kit():
    """A copy of the kit that links with page-aligned sections in the file, or
    None when the kit already does. Wine maps an image's sections straight
    from the file only when their file offsets are page-aligned; otherwise it
    reads them into private memory at load, the whole payload included."""
    kit = os.path.dirname(kit_files()[0])
    with open(os.path.join(kit, "kit.txt")) as f:
        text = f.read()
    if ALIGNMENT_FLAG in text:
        return None
    copy = os.path.join(OUT, "kit-aligned")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(kit, copy)
    with open(os.path.join(copy, "kit.txt"), "w") as f:
        f.write(re.sub(r"^flags=(.*)$", lambda m: "flags=%s %s" % (m.group(1), ALIGNMENT_FLAG), text, flags=re.M))
    return copy


def pack_raw(container_path, output, kit=None):
    env = dict(os.environ)
    if kit:
        env["ZORVAN_KIT_DIR"] = kit
    subprocess.run([PACKER, "build", "--raw-payload", container_path, "-o", output, "-q"], check=True, env=env)


def aligned_variant(executable, kit):
    """The same container linked by the aligned kit."""
    if kit is None:
        return None
    container = executable + ".container"
    # Written even when the variant is current; cheap next to a run.
    with open(container, "wb") as f:
        f.write(container_bytes(executable))
    output = executable[:-len(".exe")] + "-aligned.exe"
    if is_stale(output, [executable] + kit_files()):
        print("bench: linking %s" % os.path.basename(output), flush=True)
        pack_raw(container, output, kit)
    os.remove(container)
    return output


def manifest(executable, path):
    """The payload's entries, "size<TAB>name" in payload order, for the write floor."""
    listing = subprocess.run([PACKER, "list", executable], check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        f.write(listing)
    entries = []
    for line in listing.decode("utf-8").splitlines():
        size, name = line.split("\t", 1)
        entries.append((int(size), name))
    return entries


def raw_container(root, entries, path, window_log):
    """A container whose frame has a window of exactly 2^window_log bytes."""
    compressor = subprocess.Popen(["zstd", "-q", "-3", "--zstd=wlog=%d" % window_log, "-c"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    frame_path = path + ".frame"
    with open(frame_path, "wb") as frame:
        copier = subprocess.Popen(["cat"], stdin=compressor.stdout, stdout=frame)
        compressor.stdout.close()
        for size, name in entries:
            compressor.stdin.write(name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", size))
            with open(os.path.join(root, *name.split("\\")), "rb") as f:
                shutil.copyfileobj(f, compressor.stdin, MIB)
        compressor.stdin.write(b"\0\0")
        compressor.stdin.close()
        if compressor.wait() != 0 or copier.wait() != 0:
            sys.exit("bench: zstd failed")
    frame_size = os.path.getsize(frame_path)
    with open(path, "wb") as out, open(frame_path, "rb") as frame:
        out.write(b"ZXQ")
        shutil.copyfileobj(frame, out, MIB)
        out.write(struct.pack("<Q", 3 + frame_size))
    os.remove(frame_path)


# --------------------------------------------------------------------------
# Measuring

def sync():
    # Each timed run starts without another run's dirty pages in flight.
    os.sync()


def clear(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def timed_linux(command):
    sync()
    start = time.perf_counter()
    subprocess.run(["bash", "-o", "pipefail", "-c", command], check=True)
    return (time.perf_counter() - start) * 1e6


def median(values):
    return statistics.median(values)


def measure_unpack(name, executable, aligned, entries, manifest_path, offset, temp, runs):
    """Alternating runs of the launcher, both floors, the noop and the native extraction."""
    samples = {"launcher": [], "whole": [], "aligned": [], "decode": [], "write": [], "noop": [], "native": []}
    expected_bytes = sum(size for size, _ in entries)
    tarball = os.path.join(OUT, "work", name + ".tar.zst")
    native_dir = os.path.join(OUT, "work", "native")
    def unpacked(program):
        # Ends the run at the child's start; the run directory must then hold
        # every entry, or the launcher did not finish its unpacking.
        clear(temp)
        sync()
        report = drive(program, [], temp=temp, stop_at_child=True)
        files = sum(len(names) for _, _, names in os.walk(temp))
        if files != len(entries):
            sys.exit("bench: %s unpacked %d files, not %d" % (program, files, len(entries)))
        clear(temp)
        return int(report["until_child_us"])

    # One whole run, to its end; the timed runs stop where unpacking ends,
    # because removing thousands of files takes far longer than writing them.
    clear(temp)
    report = drive(executable, [], temp=temp, until_child=True)
    samples["whole"].append(int(report["elapsed_us"]))
    if os.listdir(temp):
        sys.exit("bench: the launcher left %s behind" % os.listdir(temp))
    for run in range(runs):
        print("bench: %s unpack run %d/%d" % (name, run + 1, runs), flush=True)
        samples["launcher"].append(unpacked(executable))
        if aligned:
            samples["aligned"].append(unpacked(aligned))

        sync()
        report = drive(os.path.join(PROGRAMS, "bench_decode_floor.exe"), [win_path(executable), str(offset)])
        decoded = int(re.search(r"decoded=(\d+)", report["output"]).group(1))
        samples["decode"].append(int(report["elapsed_us"]))

        clear(temp)
        sync()
        report = drive(os.path.join(PROGRAMS, "bench_write_floor.exe"),
                       [win_path(manifest_path), win_path(os.path.join(temp, "floor"))])
        samples["write"].append(int(report["elapsed_us"]))
        written = int(re.search(r"bytes=(\d+)", report["output"]).group(1))
        if written != expected_bytes:
            sys.exit("bench: the write floor wrote %d bytes, not %d" % (written, expected_bytes))
        clear(temp)

        sync()
        samples["noop"].append(int(drive(os.path.join(PROGRAMS, "bench_noop.exe"), [])["elapsed_us"]))

        clear(native_dir)
        samples["native"].append(timed_linux("zstd -q -d --long=27 -c '%s' | tar -x -C '%s'" % (tarball, native_dir)))
        clear(native_dir)
    # Record stream: per entry its name (2 bytes per unit and the terminator),
    # the size field and the data; then the end record.
    stream = sum(2 * (len(n.encode("utf-16-le")) // 2 + 1) + 8 + s for s, n in entries) + 2
    if decoded != stream:
        sys.exit("bench: the decode floor decoded %d bytes, the record stream has %d" % (decoded, stream))
    return {key: median(values) for key, values in samples.items() if values}, samples


def measure_startup(executable, unpacked_dll, temp, runs):
    samples = {"launcher": [], "owner": [], "plain": [], "noop": []}
    for run in range(runs):
        clear(temp)
        report = drive(executable, [], temp=temp, until_child=True)
        samples["launcher"].append(int(report["elapsed_us"]))
        samples["owner"].append(int(report["until_child_us"]))
        if os.listdir(temp):
            sys.exit("bench: the launcher left %s behind" % os.listdir(temp))
        samples["plain"].append(int(drive(os.path.join(PROGRAMS, "bench_plain_host.exe"),
                                          [win_path(unpacked_dll)], temp=temp)["elapsed_us"]))
        samples["noop"].append(int(drive(os.path.join(PROGRAMS, "bench_noop.exe"), [])["elapsed_us"]))
    return {key: median(values) for key, values in samples.items()}, samples


def measure_packer(payload, runs):
    samples = {"packer": [], "tar": []}
    work = os.path.join(OUT, "work")
    exe = os.path.join(work, "packer-run.exe")
    tarball = os.path.join(work, "tar-run.tar.zst")
    for run in range(runs):
        samples["packer"].append(timed_linux("'%s' build --root '%s' --entry '%s' -o '%s' -q"
                                             % (PACKER, payload["root"], payload["entry"], exe)))
        samples["tar"].append(timed_linux("tar -c -C '%s' . | zstd -q -19 --long=27 -T0 -o '%s' -f"
                                          % (payload["root"], tarball)))
    sizes = {"packer": os.path.getsize(exe), "tar": os.path.getsize(tarball)}
    os.remove(exe)
    os.remove(tarball)
    return {key: median(values) for key, values in samples.items()}, sizes


def measure_memory(executable, aligned, offset, temp, runs):
    """Peak private bytes of the launcher's owner and of the decode floor, same frame."""
    samples = {"launcher": [], "aligned": [], "decode": []}
    for run in range(runs):
        clear(temp)
        report = drive(executable, [], temp=temp, memory=True)
        samples["launcher"].append(int(report["pagefile"]))
        if aligned:
            clear(temp)
            samples["aligned"].append(int(drive(aligned, [], temp=temp, memory=True)["pagefile"]))
        report = drive(os.path.join(PROGRAMS, "bench_decode_floor.exe"), [win_path(executable), str(offset)],
                       memory=True)
        samples["decode"].append(int(report["pagefile"]))
    clear(temp)
    return {key: median(values) for key, values in samples.items() if values}, samples


# --------------------------------------------------------------------------
# Report

def machine():
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    with open("/proc/meminfo") as f:
        memory_kib = int(re.search(r"MemTotal:\s*(\d+)", f.read()).group(1))
    wine = subprocess.run([WINE, "--version"], capture_output=True, text=True, env=wine_env()).stdout.strip()
    zstd = subprocess.run(["zstd", "--version"], capture_output=True, text=True).stdout.strip()
    return {"cores": os.cpu_count(), "cpu": cpu, "memory": "%.1f GiB" % (memory_kib / MIB),
            "wine": wine, "zstd": zstd, "kernel": platform.release()}


def ms(us):
    return "%.1f ms" % (us / 1000)


def mib(n):
    return "%.1f MiB" % (n / MIB)


def verdict(ok):
    return "yes" if ok else "**no**"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=7, help="alternating runs per unpack and start-up figure")
    parser.add_argument("--packer-runs", type=int, default=3, help="alternating runs per packer figure")
    parser.add_argument("--memory-runs", type=int, default=3, help="runs per memory figure")
    parser.add_argument("--no-write", action="store_true", help="print the table, leave bench/RESULTS.md alone")
    parser.add_argument("--profile", action="store_true",
                        help="only profile the record loop natively over the packed payloads (needs a previous run)")
    options = parser.parse_args()
    if options.profile:
        profile()
        return

    started = datetime.datetime.now(datetime.timezone.utc)
    snapshot_tools()
    os.makedirs(os.path.join(OUT, "work"), exist_ok=True)
    temp = os.path.join(OUT, "tmp")
    payloads = prepare_payloads()
    start_wine()
    try:
        rows = run_all(payloads, temp, options)
    finally:
        stop_wine()
    text = render(payloads, rows, options, started, machine())
    print(text)
    if not options.no_write:
        # A "## Notes" section written by hand survives a new run.
        if os.path.exists(RESULTS):
            with open(RESULTS) as f:
                old = f.read()
            if NOTES_HEADING in old:
                text += "\n" + old[old.index(NOTES_HEADING):]
        with open(RESULTS, "w") as f:
            f.write(text)
        print("bench: wrote %s" % os.path.relpath(RESULTS, ROOT))


def run_all(payloads, temp, options):
    rows = {"unpack": {}, "startup": None, "packer": {}, "memory": {}}
    work = os.path.join(OUT, "work")
    kit = aligned_kit()
    executables = {}
    for name, payload in payloads.items():
        executables[name] = os.path.join(work, name + ".exe")
        if is_stale(executables[name], [PACKER, os.path.join(payload["root"] + ".stamp"),
                                        os.path.join(payload["root"], payload["entry"])] + kit_files()):
            pack(payload, executables[name])
        payload["exe_bytes"] = os.path.getsize(executables[name])

    for name in ("many-small", "few-large"):
        payload = payloads[name]
        exe = executables[name]
        offset, _ = frame_offset(exe)
        manifest_path = os.path.join(work, name + ".manifest")
        entries = manifest(exe, manifest_path)
        # The native reference extracts the same tree from the same kind of
        # frame (level 19, 2^27 window), made once here.
        tarball = os.path.join(work, name + ".tar.zst")
        if is_stale(tarball, [payload["root"] + ".stamp", os.path.join(payload["root"], payload["entry"])]):
            print("bench: compressing %s with tar and zstd" % name, flush=True)
            subprocess.run("tar -c -C '%s' . | zstd -q -19 --long=27 -T0 -o '%s' -f" % (payload["root"], tarball),
                           shell=True, check=True)
        aligned = aligned_variant(exe, kit)
        medians, samples = measure_unpack(name, exe, aligned, entries, manifest_path, offset, temp, options.runs)
        rows["unpack"][name] = (medians, samples)

    tiny = payloads["tiny"]
    print("bench: start-up runs", flush=True)
    rows["startup"] = measure_startup(executables["tiny"], os.path.join(tiny["root"], tiny["entry"]), temp,
                                      options.runs)

    for name, payload in payloads.items():
        if options.packer_runs > 0:
            print("bench: packer runs over %s" % name, flush=True)
            rows["packer"][name] = measure_packer(payload, options.packer_runs)

    # Memory: the few-large tree in a frame with a 2^23 window (made here) and
    # in the packer's own frame, which uses the full 2^27 window.
    few = payloads["few-large"]
    entries = manifest(executables["few-large"], os.path.join(work, "few-large.manifest"))
    container = os.path.join(work, "few-large-w23.container")
    w23 = os.path.join(work, "few-large-w23.exe")
    if is_stale(w23, [few["root"] + ".stamp", os.path.join(few["root"], few["entry"])] + kit_files()):
        print("bench: making the 2^23-window frame", flush=True)
        raw_container(few["root"], entries, container, 23)
        pack_raw(container, w23)
        os.remove(container)
    for label, exe in (("2^23", w23), ("2^27", executables["few-large"])):
        print("bench: memory runs, %s window" % label, flush=True)
        offset, data = frame_offset(exe)
        window = frame_window(data[offset:offset + 32])
        aligned = aligned_variant(exe, kit)
        rows["memory"][label] = measure_memory(exe, aligned, offset, temp, options.memory_runs) + (window,)
    return rows


def frame_window(header):
    """The window size that a frame header declares (RFC 8878)."""
    descriptor = header[4]
    single_segment = descriptor & 0x20
    if single_segment:
        size_bytes = {0: 1, 1: 2, 2: 4, 3: 8}[descriptor >> 6]
        value = int.from_bytes(header[5:5 + size_bytes], "little")
        return value + (256 if size_bytes == 2 else 0)
    window_descriptor = header[5]
    exponent, mantissa = window_descriptor >> 3, window_descriptor & 7
    base = 1 << (10 + exponent)
    return base + base // 8 * mantissa


def profile():
    """Times and counts the launcher's record loop against the bare decoder, natively."""
    source = subprocess.run(["bash", "-c", ". scripts/lib/zstd-source.sh && fetch_zstd_source"], cwd=ROOT,
                            capture_output=True, text=True, check=True).stdout.strip()
    lib = os.path.join(source, "lib")
    program = os.path.join(OUT, "reader_profile")
    sources = [os.path.join(lib, d, f) for d in ("common", "decompress")
               for f in sorted(os.listdir(os.path.join(lib, d))) if f.endswith(".c")]
    subprocess.run(["g++", "-O3", "-DNDEBUG", "-DZSTD_LEGACY_SUPPORT=0", "-w", "-I", ROOT, "-I", lib,
                    os.path.join(ROOT, "bench", "reader_profile.cpp"), os.path.join(ROOT, "payload", "payload_reader.cpp"),
                    "-x", "c"] + sources + ["-x", "assembler-with-cpp",
                                            os.path.join(lib, "decompress", "huf_decompress_amd64.S"), "-o", program],
                   check=True)
    for name in ("many-small", "few-large"):
        exe = os.path.join(OUT, "work", name + ".exe")
        offset = frame_offset(exe)[0] - 3
        times = {"records": [], "decode": []}
        for _ in range(5):
            for mode in times:
                out = subprocess.run([program, exe, str(offset), mode], capture_output=True, text=True, check=True).stdout
                times[mode].append(float(re.search(r"ms=([\d.]+)", out).group(1)))
        counts = {}
        for mode in times:
            out_file = os.path.join(OUT, "work", "callgrind.%s.%s" % (name, mode))
            done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, program, exe,
                                   str(offset), mode], capture_output=True, text=True, check=True)
            counts[mode] = int(re.search(r"Collected : (\d+)", done.stderr).group(1))
        print("%s: record loop %.1f ms, decoder alone %.1f ms (ratio %.3f); instructions %d vs %d (ratio %.3f); "
              "callgrind files in out/bench/work" % (name, median(times["records"]), median(times["decode"]),
                                                    median(times["records"]) / median(times["decode"]),
                                                    counts["records"], counts["decode"],
                                                    counts["records"] / counts["decode"]))


def render(payloads, rows, options, started, host):
    lines = []
    add = lines.append
    add("# Benchmark results")
    add("")
    add("Written by `scripts/bench` on %s UTC. Every figure is a ratio of medians over alternating runs "
        "on this one machine (%d runs for unpacking and start-up, %d for the packer, %d for memory)."
        % (started.strftime("%Y-%m-%d %H:%M"), options.runs, options.packer_runs, options.memory_runs))
    add("")
    add("Machine: %s cores (%s), %s memory, Linux %s; %s; %s."
        % (host["cores"], host["cpu"], host["memory"], host["kernel"], host["wine"], host["zstd"]))
    add("")
    add("## Summary")
    add("")
    add("| Figure | Payload | Result | Target | Met |")
    add("|---|---|---|---|---|")
    summary_at = len(lines)

    add("")
    add("## Payloads")
    add("")
    add("| Payload | Content | Files | Directories | Bytes | Packed executable | Tree digest (sha256) |")
    add("|---|---|---|---|---|---|---|")
    for name, p in payloads.items():
        add("| %s | %s | %d | %d | %s | %s | %s |" % (name, p["description"], p["files"], p["directories"],
                                                   "{:,}".format(p["bytes"]), "{:,}".format(p["exe_bytes"]),
                                                   ("`%s`" % p["digest"][:16]) if p["digest"] else "—"))
    add("")
    add("The generators are `bench/bench.py` (fixed seeds); the digest covers every file's name, size "
        "and content, so a run on another machine can check that it measured the same trees.")

    summary = []
    add("")
    add("## Unpacking against its floor")
    add("")
    add("Times are medians; *net* times have the noop program's start (a process that only starts and "
        "ends) taken off, so that the two floors do not count a process start twice.")
    add("")
    add("| Payload | Launcher: owner start to child start | Decode floor | Write floor | Noop | "
        "**Launcher ÷ (decode + write), net** | Launcher, page-aligned sections ÷ floors, net | "
        "Native `zstd -d \\| tar -x` | Launcher (net) ÷ native | Launcher, whole run |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    for name, (m, _) in rows["unpack"].items():
        net = lambda key: m[key] - m["noop"]
        floors = net("decode") + net("write")
        ratio = net("launcher") / floors
        native = net("launcher") / m["native"]
        aligned = "%.2f (%s)" % (net("aligned") / floors, ms(m["aligned"])) if "aligned" in m else "—"
        add("| %s | %s | %s | %s | %s | **%.2f** | %s | %s | %.2f | %s |" % (
            name, ms(m["launcher"]), ms(m["decode"]), ms(m["write"]), ms(m["noop"]), ratio, aligned,
            ms(m["native"]), native, ms(m["whole"])))
        summary.append("| Unpack ÷ (decode floor + write floor) | %s | %.2f | ≤ 1.10 | %s |"
                       % (name, ratio, verdict(ratio <= 1.10)))
        if "aligned" in m:
            summary.append("| … with page-aligned sections (proposed kit flag) | %s | %.2f | ≤ 1.10 | %s |"
                           % (name, net("aligned") / floors, verdict(net("aligned") / floors <= 1.10)))
        summary.append("| Unpack ÷ native `zstd -d \\| tar -x` (reference) | %s | %.2f | — | — |" % (name, native))
    add("")
    add("*Whole run* is the same launcher run to its end: unpacking, the child (whose `run_code` returns at "
        "once) and the removal of the run directory. *Page-aligned sections* is the same container linked by "
        "a copy of the kit whose flags add `%s` (see Memory)." % ALIGNMENT_FLAG)

    m, _ = rows["startup"]
    add("")
    add("## Start-up cost")
    add("")
    add("The tiny application's whole run through the launcher (owner, unpacking, child, `run_code`, "
        "cleanup) against `bench_plain_host.exe`, which loads the same DLL from an unpacked folder and "
        "calls `run_code`.")
    add("")
    add("| Launcher, whole run | of which owner start to child start | Plain host | Noop | Ratio | Difference |")
    add("|---|---|---|---|---|---|")
    ratio = m["launcher"] / m["plain"]
    add("| %s | %s | %s | %s | %.2f | %s |" % (ms(m["launcher"]), ms(m["owner"]), ms(m["plain"]), ms(m["noop"]),
                                            ratio, ms(m["launcher"] - m["plain"])))
    summary.append("| Start-up: launcher ÷ plain host | tiny | %.2f (+%s) | — | — |"
                   % (ratio, ms(m["launcher"] - m["plain"])))

    add("")
    add("## Packer")
    add("")
    add("`zorvan-pack build` against `tar -c | zstd -19 --long=27 -T0` over the same tree. The packer's "
        "size is the whole executable (launcher and payload).")
    add("")
    add("| Payload | Packer time | tar + zstd time | Time ratio | Executable | .tar.zst | Size ratio |")
    add("|---|---|---|---|---|---|---|")
    for name, (m, sizes) in rows["packer"].items():
        time_ratio = m["packer"] / m["tar"]
        size_ratio = sizes["packer"] / sizes["tar"]
        add("| %s | %s | %s | %.2f | %s | %s | %.3f |" % (name, ms(m["packer"]), ms(m["tar"]), time_ratio,
                                                        "{:,}".format(sizes["packer"]), "{:,}".format(sizes["tar"]),
                                                        size_ratio))
        summary.append("| Packer time ÷ tar + zstd | %s | %.2f | ≤ 1.20 | %s |"
                       % (name, time_ratio, verdict(time_ratio <= 1.20)))
        summary.append("| Packer size ÷ tar + zstd | %s | %.3f | ≤ 1.000 | %s |"
                       % (name, size_ratio, verdict(size_ratio <= 1.0)))

    add("")
    add("## Memory")
    add("")
    add("Peak private bytes of the launcher's owner (which only unpacks, starts the child and waits) and "
        "of the decode floor over the same frame. Wine reports no peaks and no `PrivateUsage` for another "
        "process; its `PagefileUsage` is the process's resident anonymous memory (`RssAnon` + `VmSwap`), "
        "so the driver samples it every millisecond and keeps the largest value.")
    add("")
    add("| Frame | Window | Launcher owner peak | Decode floor peak | Difference | "
        "Launcher, page-aligned sections | Difference |")
    add("|---|---|---|---|---|---|---|")
    for label, (m, _, window) in rows["memory"].items():
        difference = m["launcher"] - m["decode"]
        aligned = ("%s | %s" % (mib(m["aligned"]), mib(m["aligned"] - m["decode"]))) if "aligned" in m else "— | —"
        add("| few-large, %s window | %s | %s | %s | %s | %s |" % (label, mib(window), mib(m["launcher"]),
                                                               mib(m["decode"]), mib(difference), aligned))
        summary.append("| Memory: launcher − decode floor | few-large, %s window | %s | ≤ 4 MiB | %s |"
                       % (label, mib(difference), verdict(difference <= 4 * MIB)))
        if "aligned" in m:
            summary.append("| … with page-aligned sections (proposed kit flag) | few-large, %s window | %s | "
                           "≤ 4 MiB | %s |" % (label, mib(m["aligned"] - m["decode"]),
                                               verdict(m["aligned"] - m["decode"] <= 4 * MIB)))
    add("")
    add("The launcher's sections lie at file offsets that are multiples of 512 bytes, not of the page size. "
        "Wine then cannot map them from the file and reads them into private memory when it loads the "
        "image, so the whole compressed payload becomes private memory of both the owner and the child. On "
        "Windows these pages stay file-backed. Linking with `%s` puts every section on a page boundary; "
        "Wine then maps the payload from the file." % ALIGNMENT_FLAG)
    add("")
    add("## How it was measured")
    add("")
    add("- Windows programs run under Wine in their own prefix (`out/bench/wine`) with a persistent "
        "server. `bench_driver.exe` starts each one with `CreateProcessW` inside a job and reads "
        "`QueryPerformanceCounter` before the start and after the wait. For the launcher the job's "
        "completion port reports the owner's first child process: that moment is the end of unpacking.")
    add("- The decode floor decodes the same frame, read from a mapped view of the packed executable, "
        "with the same `zstd_decompress` library into one reused 128 KiB buffer. The write floor writes "
        "the same names and sizes from memory with `CreateDirectoryW` (once per directory), "
        "`CreateFileW` (`CREATE_ALWAYS`), `WriteFile` in 32 KiB pieces and `CloseHandle`. All programs "
        "are built by the same cross compiler; the timed ones are GUI-subsystem programs like the "
        "launcher. Each timed run starts after `sync`, into an empty TEMP folder.")
    add("- The native reference and the packer figures are timed from Linux around the whole pipeline.")
    add("")
    lines[summary_at:summary_at] = summary
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
