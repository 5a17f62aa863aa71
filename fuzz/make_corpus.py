#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ from the test files:
the small real meshes and the reader test files, and tri files in all three layouts made from
the small OFF meshes. Run again after adding test files; the corpus is kept in the repository.
The corpora of fuzz_locator and fuzz_field_io are not made here: their inputs were kept from
their runs."""
import os
import random
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.join(here, "..", "tests", "data")
corpus = os.path.join(here, "corpus")
LIMIT = 8192  # seeds stay small, so that the fuzzer's length limit stays small


def small_files(folder, extensions):
    folder = os.path.join(tests, folder)
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if f.lower().endswith(extensions) and os.path.getsize(os.path.join(folder, f)) <= LIMIT)


def read_off(path):
    words = []
    for line in open(path):
        words += line.split("#")[0].split()
    assert words[0].endswith("OFF")
    n_node, n_face = int(words[1]), int(words[2])
    pos = 4
    nodes = [words[pos + 3 * k:pos + 3 * k + 3] for k in range(n_node)]
    pos += 3 * n_node
    tris = []
    for _ in range(n_face):
        n = int(words[pos])
        c = words[pos + 1:pos + 1 + n]
        pos += 1 + n
        tris += [[c[0], c[k], c[k + 1]] for k in range(1, n - 1)]
    return nodes, tris


def tri_files(nodes, tris, rnd):
    plain = ["%d %d" % (len(nodes), len(tris))] + [" ".join(n) for n in nodes] + [" ".join(t) for t in tris]
    ids = list(range(len(nodes)))
    rnd.shuffle(ids)
    by_id = ["# ids in shuffled order", "%d %d" % (len(nodes), len(tris))]
    by_id += ["%d %s" % (ids[k] * 2 + 1, " ".join(n)) for k, n in enumerate(nodes)]
    named = [[str(ids[int(c)] * 2 + 1) for c in t] for t in tris]
    mat = by_id + ["%s %d" % (" ".join(t), k % 3) for k, t in enumerate(named)]
    by_id += [" ".join(t) for t in named]
    return ["\n".join(plain) + "\n", "\n".join(by_id) + "\n", "\n".join(mat) + "\n"]


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(folder, name), mode) as f:
        f.write(data)


# The folders this script makes; those of fuzz_locator and fuzz_field_io hold inputs kept from
# their runs, which stay.
MADE = ("fuzz_off", "fuzz_tri", "fuzz_tri_id", "fuzz_tri_idmat", "fuzz_obj", "fuzz_stl", "fuzz_ply",
        "fuzz_arrays")


def main():
    for target in MADE:
        shutil.rmtree(os.path.join(corpus, target), ignore_errors=True)
    rnd = random.Random(8)
    offs = small_files("real", (".off",)) + small_files("io", (".off",))
    for path in offs:
        name = os.path.basename(path)
        put("fuzz_off", name, open(path, "rb").read())
        nodes, tris = read_off(path)
        stem = os.path.splitext(name)[0]
        for target, text in zip(("fuzz_tri", "fuzz_tri_id", "fuzz_tri_idmat"), tri_files(nodes, tris, rnd)):
            put(target, stem + ".tri", text)
    for target, extensions in (("fuzz_tri", (".tri",)), ("fuzz_tri_id", (".tri",)), ("fuzz_tri_idmat", (".tri",)),
                               ("fuzz_obj", (".obj",)), ("fuzz_stl", (".stl",)), ("fuzz_ply", (".ply",))):
        for folder in ("io", "formats"):
            for path in small_files(folder, extensions):
                put(target, folder + "_" + os.path.basename(path), open(path, "rb").read())
    # importFromArrays reads bytes, not a format: seeds of a few sizes with varied content.
    for k, size in enumerate((16, 64, 256, 1024, 4096)):
        put("fuzz_arrays", "seed%d" % k, bytes(rnd.randrange(256) for _ in range(size)))
    put("fuzz_arrays", "grid", struct.pack("<64i", *range(64)))


if __name__ == "__main__":
    main()
