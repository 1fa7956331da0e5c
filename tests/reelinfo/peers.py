#!/usr/bin/env python3
"""reelinfo against things outside its own code.

  peers.py schema  BIN_DIR SOURCE_DIR   real --json output of every kind validates against the schema
  peers.py tzxlist BIN_DIR SOURCE_DIR   tapes of zmakebas and pasmo, as TAP and as TZX made by
                                        tapeconv, list as tzxlist lists them
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema


def run(args, cwd=None, check=True):
    result = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    if check and result.returncode != 0:
        sys.exit(f"{args[0]} failed ({result.returncode}): {result.stdout!r} {result.stderr!r}")
    return result


def reelinfo_json(bin_dir, paths):
    result = run([os.path.join(bin_dir, "reelinfo"), "--json", *paths], check=False)
    if result.returncode not in (0, 2, 3):
        sys.exit(f"reelinfo ended with {result.returncode}: {result.stderr!r}")
    return json.loads(result.stdout)


def schema_check(bin_dir, source_dir, work):
    sample = os.path.join(source_dir, "samples", "sample.tap")
    paths = [sample]
    for program, image in (("reelkit", "k.mbd"), ("reelvault", "v.mbd"), ("reelcopy", "c.d80")):
        args = [sample, image] if program == "reelcopy" else [sample, "1", image]
        run([os.path.join(bin_dir, program), *args], cwd=work)
        paths.append(image)
    run([os.path.join(bin_dir, "rawpack"), "-o", "r.mbd",
         os.path.join(source_dir, "samples", "hello.bin")], cwd=work)
    paths.append("r.mbd")

    # Damage of every family, so that problems, notes and nulls all appear.
    with open(os.path.join(work, "k.mbd"), "rb") as f:
        image = bytearray(f.read())
    image[2 * 1024 + 128 * 2 + 1] ^= 0x40  # a FAT word of a file
    image[11 * 1024 + 32 + 1] = 0x21  # a date and time in the first entry
    image[11 * 1024 + 32 + 3] = 0x5A
    with open(os.path.join(work, "damaged.mbd"), "wb") as f:
        f.write(image)
    with open(os.path.join(work, "unusable.mbd"), "wb") as f:
        f.write(image[:12] + b"\x03\x00" + image[14:])  # the root on a FAT copy
    with open(os.path.join(work, "c.d80"), "rb") as f:
        disk = f.read()
    with open(os.path.join(work, "short.d80"), "wb") as f:
        f.write(disk[:4096])
    with open(sample, "rb") as f:
        tape = f.read()
    with open(os.path.join(work, "damaged.tap"), "wb") as f:
        # A sound block, a run of short blocks, then the tape cut short.
        f.write(b"\x03\x00\xff\x01\xfe" + bytes(6) + b"\x01\x00\xff" + tape[:-5] + b"\x00")
    with open(os.path.join(work, "text"), "wb") as f:
        f.write(b"not a tape\n")
    # A TZX with a skipped block, a turbo block whose checksum fails, and a cut block; and one
    # cut inside its header.
    run(["tapeconv", sample, os.path.join(work, "sample.tzx")])
    with open(os.path.join(work, "sample.tzx"), "rb") as f:
        tzx = f.read()
    turbo = bytes([0x11]) + bytes(0x0C) + b"\x08\x00\x00\x03\x00\x00\xff\x01\x00"
    with open(os.path.join(work, "damaged.tzx"), "wb") as f:
        f.write(tzx[:10] + b"\x20\x00\x00" + turbo + tzx[10:-1])
    with open(os.path.join(work, "header.tzx"), "wb") as f:
        f.write(tzx[:9])
    # A PZX as the suite writes it, with a title; and one cut short.
    run([os.path.join(bin_dir, "reeldisk"), "cp", sample, os.path.join(work, "sample.pzx")])
    with open(os.path.join(work, "sample.pzx"), "rb") as f:
        pzx = f.read()
    title = b"\x01\x00Sample\x00Author\x00Nobody"
    with open(os.path.join(work, "titled.pzx"), "wb") as f:
        f.write(b"PZXT" + len(title).to_bytes(4, "little") + title + pzx[10:])
    with open(os.path.join(work, "damaged.pzx"), "wb") as f:
        f.write(pzx[:-1])
    odd_name = os.path.join(os.fsencode(work), b"caf\xe9.tap")
    with open(odd_name, "wb") as f:
        f.write(tape)
    paths += ["damaged.mbd", "unusable.mbd", "short.d80", "damaged.tap", "text", "missing.tap",
              os.fsdecode(odd_name), "sample.tzx", "damaged.tzx", "header.tzx", "titled.pzx", "damaged.pzx"]

    with open(os.path.join(source_dir, "programs", "reelinfo", "reelinfo.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    old = os.getcwd()
    os.chdir(work)
    try:
        document = reelinfo_json(bin_dir, paths)
    finally:
        os.chdir(old)
    jsonschema.Draft7Validator(schema).validate(document)
    formats = [f["format"] for f in document["files"]]
    expected = ["tap", "mb02", "mb02", "d80", "mb02", "mb02", "mb02", "d80", "tap", "unknown",
                "unknown", "tap", "tzx", "tzx", "tzx", "pzx", "pzx"]
    if formats != expected:
        sys.exit(f"formats {formats}, expected {expected}")
    seen = {key for f in document["files"] for key in f}
    for key in ("path_bytes", "error", "blocks", "directories", "entries", "version"):
        if key not in seen:
            sys.exit(f"no file showed {key!r}: the schema was not exercised")
    if not any("count" in b for f in document["files"] for b in f.get("blocks", [])):
        sys.exit("no block stood for a run of short blocks: the schema was not exercised")
    tzx_kinds = {finding["kind"] for f in document["files"][-5:-2]
                 for finding in f["problems"] + f["notes"]}
    if tzx_kinds != {"skipped_no_data", "turbo_checksum", "cut_block", "cut_header"}:
        sys.exit(f"the TZX files showed {tzx_kinds}")
    print(f"{len(paths)} files validate against the schema")


def tzxlist_blocks(path):
    """(ID, length, name or None) per block, as tzxlist reports them."""
    blocks = []
    for line in run(["tzxlist", path]).stdout.decode("latin-1").splitlines():
        if line.startswith("--= Block #"):
            blocks.append([None, None, None])
        elif m := re.match(r"\s+Block type 0x([0-9a-fA-F]{2}) ", line):
            blocks[-1][0] = int(m.group(1), 16)
        elif m := re.match(r"\s+Block length: (\d+) bytes", line):
            blocks[-1][1] = int(m.group(1))
        elif m := re.match(r'\s+(Program|Bytes|Number array|Character array): "(.{10})"', line):
            blocks[-1][2] = m.group(2)
    return [tuple(b) for b in blocks]


def reelinfo_blocks(bin_dir, path, tape_format):
    """As tzxlist_blocks; a TAP tape's blocks are standard speed blocks to tzxlist."""
    document = reelinfo_json(bin_dir, [path])
    file = document["files"][0]
    if file["format"] != tape_format or file["problems"] or file["notes"]:
        sys.exit(f"{path}: not a sound {tape_format} tape to reelinfo: {file}")
    return [(b.get("id", 0x10), b["length"],
             bytes(b["header"]["name_bytes"]).decode("latin-1") if "header" in b else None)
            for b in file["blocks"]]


def tzxlist_check(bin_dir, source_dir, work):
    with open(os.path.join(work, "prog.bas"), "w") as f:
        f.write('10 REM reelinfo\n20 PRINT "HELLO"\n30 DIM a(5): DIM b$(3,4)\n40 GO TO 20\n')
    run(["zmakebas", "-a", "10", "-n", "basic", "-o", "basic.tap", "prog.bas"], cwd=work)
    run(["pasmo", "--tapbas", os.path.join(source_dir, "samples", "hello.asm"), "code.tap"], cwd=work)
    run(["pasmo", "--tap", os.path.join(source_dir, "samples", "hello.asm"), "plain.tap"], cwd=work)
    tapes = ["basic.tap", "code.tap", "plain.tap", os.path.join(source_dir, "samples", "sample.tap")]
    for tape in tapes:
        path = os.path.join(work, tape)
        tzx = os.path.join(work, os.path.basename(tape) + ".tzx")
        run(["tapeconv", path, tzx])
        for file, tape_format in ((path, "tap"), (tzx, "tzx")):
            ours, theirs = reelinfo_blocks(bin_dir, file, tape_format), tzxlist_blocks(file)
            if ours != theirs or not ours:
                sys.exit(f"{file}: reelinfo lists {ours}, tzxlist {theirs}")
    print(f"{len(tapes)} tapes, as TAP and as TZX, list the same blocks, names and lengths as "
          "tzxlist")


def main():
    mode = sys.argv[1]
    bin_dir, source_dir = (os.path.abspath(path) for path in sys.argv[2:4])
    with tempfile.TemporaryDirectory() as work:
        {"schema": schema_check, "tzxlist": tzxlist_check}[mode](bin_dir, source_dir, work)


if __name__ == "__main__":
    main()
