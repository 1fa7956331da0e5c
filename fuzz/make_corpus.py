#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from small fixtures: tapes built here block
by block and images made by the release programs in build/bin (build them first). The seeds are
kept in the repository; run this again only when a target's input format changes."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def block(flag, payload):
    checksum = flag
    for b in payload:
        checksum ^= b
    return struct.pack("<HB", len(payload) + 2, flag) + bytes(payload) + bytes([checksum])


def header(kind, name, length, p1=0x8000, p2=0x8000):
    return block(0, bytes([kind]) + name.ljust(10).encode() + struct.pack("<HHH", length, p1, p2))


def pattern(n, seed=1):
    return bytes((i * 131 + seed * 7 + i // 251) & 0xFF for i in range(n))


TAPES = {
    "empty": b"",
    "program": header(0, "hello", 40, 10, 40) + block(0xFF, pattern(40)),
    "types": b"".join(header(t, "f%d" % t, 700 * t + 1) + block(0xFF, pattern(700 * t + 1, t))
                      for t in range(5)),
    "headerless": block(0xFF, pattern(1025)) + block(0x55, pattern(3)) + block(0xFF, b""),
    "header_header": header(3, "first", 10) + header(3, "second", 5) + block(0xFF, pattern(5)),
    "long_header": header(3, "long", 2000) + block(0xFF, pattern(100)) + block(0xFF, pattern(50)),
    "flag0_data": block(0xFF, pattern(4)) + block(0, pattern(100)) + block(0xFF, pattern(7)),
    "broken": block(0xFF, pattern(3)) + b"\x01\x00\x00" + b"\x00\x00" + block(0xFF, pattern(9)),
    "truncated": header(3, "cut", 600) + block(0xFF, pattern(600))[:300],
    "short_tail": block(0xFF, pattern(20)) + b"\x05\x00\xff",
}


def tzx_block(block_id, *fields):
    return bytes([block_id]) + b"".join(fields)


def tzx_data(block_id, data, used_bits=8):
    """A turbo (0x11) or pure data (0x14) block around flag..checksum bytes."""
    timing = struct.pack("<6H", 2168, 667, 735, 855, 1710, 3223) if block_id == 0x11 else \
        struct.pack("<2H", 855, 1710)
    return tzx_block(block_id, timing, bytes([used_bits]), struct.pack("<H", 1000),
                     struct.pack("<I", len(data))[:3], data)


def tzx(*blocks, major=1, minor=20):
    return b"ZXTape!\x1a" + bytes([major, minor]) + b"".join(blocks)


def tzx_standard(tap):
    """Every block of a TAP tape as a standard speed block."""
    out, offset = b"", 0
    while offset + 2 <= len(tap):
        end = offset + 2 + struct.unpack_from("<H", tap, offset)[0]
        out += b"\x10" + struct.pack("<H", 1000) + tap[offset:end]
        offset = end
    return out


TZX_DATA = block(0xFF, pattern(200))[2:]


def tzx_every_block():
    """One block of each type (and an unknown ID) the format defines."""
    data = TZX_DATA
    return [
        tzx_data(0x11, data), tzx_block(0x12, struct.pack("<2H", 2168, 3223)),
        tzx_block(0x13, b"\x02", struct.pack("<2H", 667, 735)), tzx_data(0x14, data),
        tzx_block(0x15, struct.pack("<HHB", 79, 0, 8), struct.pack("<I", 5)[:3], pattern(5)),
        tzx_block(0x16, struct.pack("<I", 3), pattern(3)),
        tzx_block(0x17, struct.pack("<I", 2), pattern(2)),
        tzx_block(0x18, struct.pack("<I", 4), pattern(4)),
        tzx_block(0x19, struct.pack("<I", 6), pattern(6)),
        tzx_block(0x20, struct.pack("<H", 0)), tzx_block(0x21, b"\x04Side"), tzx_block(0x22),
        tzx_block(0x23, struct.pack("<h", 1)), tzx_block(0x24, struct.pack("<H", 2)),
        tzx_block(0x25), tzx_block(0x26, struct.pack("<3H", 2, 1, 2)), tzx_block(0x27),
        tzx_block(0x28, struct.pack("<HBH", 6, 1, 1), b"\x02ab"),
        tzx_block(0x2A, struct.pack("<I", 0)), tzx_block(0x2B, struct.pack("<IB", 1, 1)),
        tzx_block(0x30, b"\x03txt"), tzx_block(0x31, b"\x05\x03msg"),
        tzx_block(0x32, struct.pack("<HB", 5, 1), b"\x00\x02ab"),
        tzx_block(0x33, b"\x01\x00\x01\x00"), tzx_block(0x34, pattern(8)),
        tzx_block(0x35, pattern(16), struct.pack("<I", 3), pattern(3)),
        tzx_block(0x40, b"\x00", struct.pack("<I", 4)[:3], pattern(4)),
        tzx_block(0x5A, b"XTape!\x1a\x01\x14"), tzx_block(0x7F, struct.pack("<I", 2), b"??"),
    ]


def tzx_tapes():
    data = TZX_DATA
    files = {name: tzx(tzx_standard(tape)) for name, tape in TAPES.items()
             if name in ("program", "types", "headerless", "broken")}
    files["every_block"] = tzx(tzx_standard(TAPES["program"]), *tzx_every_block())
    files["turbo_bits"] = tzx(tzx_data(0x11, data, 6), tzx_data(0x14, data, 8),
                              tzx_data(0x14, data, 1))
    files["version_2"] = tzx(tzx_standard(TAPES["program"]), major=2, minor=0)
    files["cut_short"] = tzx(tzx_standard(TAPES["program"]))[:-5]
    return files


def write(target, name, data):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


def rawpack_image(work, name, geometry, files):
    """The bytes of a new rawpack image of `geometry` (tracks, sectors, sides) holding `files`
    (name, size, directory)."""
    image = os.path.join(work, name + ".mbd")
    run(os.path.join(BIN, "rawpack"), "-nt", str(geometry[0]), "-ns", str(geometry[1]),
        "-nsur", str(geometry[2]), "-o", image, cwd=work)
    for file_name, size, directory in files:
        path = os.path.join(work, file_name)
        with open(path, "wb") as f:
            f.write(pattern(size))
        run(os.path.join(BIN, "rawpack"), "-d", str(directory), "-o", image, path, cwd=work)
    return open(image, "rb").read()


def pzx_tape(tap):
    """A PZX of the TAP blocks as the ROM saves them: pilot and syncs, the bits, a pause."""
    out = b"PZXT" + struct.pack("<IBB", 2, 1, 0)
    at = 0
    while at + 2 <= len(tap):
        length = struct.unpack_from("<H", tap, at)[0]
        data = tap[at + 2:at + 2 + length]
        at += 2 + length
        pilots = 8063 if data and data[0] < 0x80 else 3223
        out += b"PULS" + struct.pack("<IHHHH", 8, 0x8000 | pilots, 2168, 667, 735)
        out += b"DATA" + struct.pack("<IIHBBHHHH", 16 + len(data), 0x80000000 | len(data) * 8,
                                     945, 2, 2, 855, 855, 1710, 1710) + data
        out += b"PAUS" + struct.pack("<II", 4, 3500000)
    return out


def reelinfo_seeds(work, d80_image):
    """formats: the registry row's number (0 TZX, 1 PZX, 2 MB-02, 3 D80, 4 TAP), then the file;
    reelinfo_tzx: a TZX after its signature."""
    for name, data in TAPES.items():
        write("formats", "tap_" + name, bytes([4]) + data)
        write("formats", "pzx_" + name, bytes([1]) + pzx_tape(data))
    for name, data in tzx_tapes().items():
        write("formats", "tzx_" + name, bytes([0]) + data)
        write("reelinfo_tzx", name, data[8:])
    bad = bytearray(TAPES["program"])
    bad[-1] ^= 1
    write("formats", "tap_bad_checksum", bytes([4]) + bytes(bad))
    for name, geometry, files in [("five", (5, 1, 1), [("a.bin", 100, 0)]),
                                  ("small", (10, 5, 1), [("a.bin", 3000, 0), ("b.bin", 0, 0),
                                                         ("c.bin", 2048, 7)])]:
        write("formats", "mb02_" + name,
              bytes([2]) + rawpack_image(work, "info_" + name, geometry, files))
    write("formats", "d80_short_image", bytes([3]) + d80_image[:40 * 512])


def main():
    if not os.path.exists(os.path.join(BIN, "rawpack")):
        sys.exit("build the release programs first (cmake --build build)")
    shutil.rmtree(CORPUS, ignore_errors=True)
    work = tempfile.mkdtemp()
    try:
        # lineswap: control, data line string, address line string, data.
        def lines(control, data, addr, rom):
            return bytes([control]) + struct.pack("<H", len(data)) + data + \
                struct.pack("<H", len(addr)) + addr + rom
        write("lineswap", "swap_offsets", lines(0, b"76543210", b"01", bytes([0xA0, 0xA1, 0xA2, 0xA3])))
        write("lineswap", "two_data_lines", lines(0, b"10", b"10", bytes([1, 2, 3, 0xFF])))
        write("lineswap", "repeated", lines(0, b"00", b"1100", pattern(16)))
        write("lineswap", "sixteen_lines", lines(0, b"01234567", b"FEDCBA9876543210", pattern(65536)[:4096]))
        write("lineswap", "divide", lines(1, b"", b"", pattern(8192)))
        write("lineswap", "reverse", lines(2, b"", b"", pattern(8192, 3)))
        write("lineswap", "same_file", lines(3, b"", b"", pattern(8192, 5)))
        write("lineswap", "short_args", lines(4, b"--divide", b"x", b""))

        # rawpack_existing: control, directory, length, address, tracks, sectors, sides, image.
        def rawpack_input(control, directory, length, image=b"", geometry=(10, 10, 0), address=0x8000):
            return struct.pack("<BBHHBBB", control, directory, length, address, *geometry) + image
        write("rawpack_existing", "new_default", rawpack_input(0, 0, 5000))
        write("rawpack_existing", "overlay_fresh", rawpack_input(1, 3, 3000))
        write("rawpack_existing", "overlay_sealed_f2", rawpack_input(3, 255, 0, geometry=(39, 15, 1)))
        write("rawpack_existing", "reseal_only", rawpack_input(5, 0, 0))
        for name, geometry, files in [("tiny", (8, 1, 1), [("a.bin", 100, 0)]),
                                      ("small", (24, 1, 1), [("a.bin", 3000, 0), ("b.bin", 0, 0),
                                                              ("c.bin", 2048, 7)]),
                                      ("two_sides", (6, 2, 2), [("d.bin", 1500, 1)])]:
            data = rawpack_image(work, name, geometry, files)
            write("rawpack_existing", "raw_" + name, rawpack_input(0, 0, 1200, data))
            write("rawpack_existing", "sealed_" + name, rawpack_input(2, 7, 0, data))
            # rawpack_image: directory, file length in units of 7 bytes, image. Without a sound
            # image to start from, the mutations never get past the loader's checks.
            write("rawpack_image", name, struct.pack("<BH", 7, 300) + data)
            # unvault: control, directory, image (see below).
            write("unvault", "raw_" + name, bytes([0, 0]) + data)

        # reelcopy: control, tape (length-prefixed), image.
        d80 = os.path.join(work, "disk.d80")
        tape = os.path.join(work, "all.tap")
        with open(tape, "wb") as f:
            f.write(TAPES["program"] + TAPES["types"] + TAPES["headerless"])
        run(os.path.join(BIN, "reelcopy"), tape, d80, cwd=work)
        image = open(d80, "rb").read()
        for name, data in TAPES.items():
            write("reelcopy", "new_" + name, bytes([0]) + struct.pack("<H", len(data)) + data)
        for name in ("program", "headerless", "flag0_data"):
            data = TAPES[name]
            write("reelcopy", "overlay_" + name,
                  bytes([3]) + struct.pack("<H", len(data)) + data + image[:14 * 512])
        write("reelcopy", "raw_short_image",
              bytes([1]) + struct.pack("<H", len(TAPES["program"])) + TAPES["program"] + image[:8192])

        # tape_new_mb02: control (bit 0: reelvault), directory, tape.
        for name, data in TAPES.items():
            write("tape_new_mb02", "kit_" + name, bytes([0, 3]) + data)
        for name in ("program", "types", "long_header"):
            write("tape_new_mb02", "vault_" + name, bytes([1, 255]) + TAPES[name])

        # tape_existing_mb02: control, directory, tape (length-prefixed), image laid over a
        # fresh image of the converter. The images hold the sample tapes in two directories;
        # their first sectors carry the layout, the directories and the chains' FAT words.
        many = b"".join(header(3, "f%02d" % i, 10 + i) + block(0xFF, pattern(10 + i, i))
                        for i in range(33))
        for program, control in (("reelkit", 2), ("reelvault", 3)):
            mbd = os.path.join(work, program + ".mbd")
            for tape_name, directory in (("types", "0"), ("headerless", "7")):
                path = os.path.join(work, tape_name + ".tap")
                with open(path, "wb") as f:
                    f.write(TAPES[tape_name])
                run(os.path.join(BIN, program), path, directory, mbd, cwd=work)
            path = os.path.join(work, "many.tap")
            with open(path, "wb") as f:
                f.write(many)
            run(os.path.join(BIN, program), path, "9", mbd, cwd=work)
            data = open(mbd, "rb").read()[:13 * 1024]
            for tape_name, directory in (("program", 0), ("flag0_data", 7), ("empty", 200)):
                tape_bytes = TAPES[tape_name]
                write("tape_existing_mb02", "%s_%s" % (program, tape_name),
                      bytes([control, directory]) + struct.pack("<H", len(tape_bytes)) +
                      tape_bytes + data)
            write("unvault", program + "_directories", bytes([1 | (control & 1) << 2, 0]) + data)
            write("tape_existing_mb02", program + "_sealed_fresh",
                  bytes([control | 4, 1]) + struct.pack("<H", len(TAPES["types"])) + TAPES["types"])
        raw = open(os.path.join(work, "reelkit.mbd"), "rb").read()
        write("tape_existing_mb02", "raw_short_image",
              bytes([0, 0]) + struct.pack("<H", len(TAPES["program"])) + TAPES["program"] +
              raw[:16 * 1024])

        # tzx: the file after its signature. The converters' targets get some as whole tapes.
        for name, data in tzx_tapes().items():
            write("tzx", name, data[8:])
        for name in ("every_block", "turbo_bits", "cut_short"):
            data = tzx_tapes()[name]
            write("tape_new_mb02", "kit_tzx_" + name, bytes([0, 3]) + data)
            write("reelcopy", "new_tzx_" + name, bytes([0]) + struct.pack("<H", len(data)) + data)

        reelinfo_seeds(work, image)

        # unvault: control (bit 0: laid over a converter image with files in directory 3, bit 1:
        # that directory alone, bit 2: reelvault's image), directory, image.
        write("unvault", "overlay_one", bytes([3, 3]))
        write("unvault", "overlay_all", bytes([1, 0]))
        write("unvault", "overlay_vault", bytes([7, 3]))
        write("unvault", "raw_missing_directory", bytes([2, 9]) + raw[:16 * 1024])

        # unreel: control, image.
        write("unreel", "overlay_files", bytes([1]) + image[:40 * 512])
        write("unreel", "raw_files", bytes([0]) + image[:40 * 512])
        write("unreel", "overlay_fresh", bytes([1]))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
