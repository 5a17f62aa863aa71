#!/usr/bin/env python3
"""Writes the binary test meshes of this folder (the text ones are written by hand).

cube_*.ply: the cube of cube.obj as PLY in three encodings, with properties and an element
the reader skips and list types of several integer widths. tetra_*.stl: the tetrahedron of
tetra.stl as binary STL, one with a header that begins with "solid".
"""
import struct

CUBE = [(1.5 if k & 1 else -0.25, 2.0 if k & 2 else 0.0, 0.75 if k & 4 else -1.0) for k in range(8)]
QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
TETRA = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
TETRA_TRIS = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]


def ply(encoding, coord, count, index):
    e = {"binary_little_endian": "<", "binary_big_endian": ">"}[encoding]
    c = {"float": "f", "double": "d"}[coord]
    n = {"uchar": "B", "char": "b", "ushort": "H", "short": "h", "uint": "I", "int": "i"}
    head = (f"ply\nformat {encoding} 1.0\ncomment made for the reader's tests\n"
            f"element vertex 8\nproperty {coord} x\nproperty uchar red\nproperty {coord} y\n"
            f"property {coord} z\nproperty list uchar float extra\n"
            f"element face 6\nproperty uchar kind\nproperty list {count} {index} vertex_indices\n"
            f"element edge 2\nproperty int vertex1\nproperty int vertex2\nend_header\n")
    out = head.encode()
    for k, (x, y, z) in enumerate(CUBE):
        out += struct.pack(e + c + "B" + c + c, x, k, y, z)
        out += struct.pack(e + "B" + "ff", 2, 0.5, -0.5)
    for q in QUADS:
        out += struct.pack(e + "B" + n[count] + n[index] * 4, 7, 4, *q)
    out += struct.pack(e + "iiii", 0, 1, 1, 2)
    return out


def stl(header):
    out = header.ljust(80, b" ") + struct.pack("<I", len(TETRA_TRIS))
    for t in TETRA_TRIS:
        out += struct.pack("<3f", 0, 0, 0)
        for i in t:
            out += struct.pack("<3f", *TETRA[i])
        out += struct.pack("<H", 0)
    return out


open("cube_le.ply", "wb").write(ply("binary_little_endian", "float", "uchar", "int"))
open("cube_be.ply", "wb").write(ply("binary_big_endian", "double", "ushort", "uint"))
open("tetra_binary.stl", "wb").write(stl(b"binary tetrahedron"))
open("tetra_solid_header.stl", "wb").write(stl(b"solid tetrahedron, binary all the same"))
