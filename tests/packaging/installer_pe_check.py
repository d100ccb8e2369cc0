#!/usr/bin/env python3
"""Reads the Windows installer's own resources: its version block, its icon, and the manifest
that keeps it from asking for elevation.

Usage: installer_pe_check.py <setup.exe or nsis.built> <product name> <version> <publisher> <ico>
"""

import pathlib
import struct
import sys

import pefile


def main():
    setup, product, version, publisher, ico = sys.argv[1:6]
    setup = pathlib.Path(setup)
    if setup.suffix == ".built":
        setup = pathlib.Path(setup.read_text().strip())
    pe = pefile.PE(str(setup))
    problems = []

    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append("the installer is not an x64 program")

    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    expected = {"ProductName": product, "ProductVersion": version, "FileVersion": version,
                "CompanyName": publisher}
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append(f"version block {key} is {strings.get(key)!r}, expected {value!r}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    parts = [int(p) for p in version.split("-")[0].split(".")] + [0]
    four = (parts[0] << 48) | (parts[1] << 32) | (parts[2] << 16) | parts[3]
    if (fixed.ProductVersionMS << 32 | fixed.ProductVersionLS) != four:
        problems.append("the fixed product version is not " + ".".join(map(str, parts)))

    resources = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}
    icons = resources.get(pefile.RESOURCE_TYPE["RT_ICON"])
    if icons is None:
        problems.append("the installer carries no icon")
    else:
        # Each image of the product's icon file is one of the installer's icon images.
        carried = set()
        for entry in icons.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                carried.add(pe.get_data(data.OffsetToData, data.Size))
        ico_bytes = pathlib.Path(ico).read_bytes()
        count = struct.unpack_from("<H", ico_bytes, 4)[0]
        for index in range(count):
            size, offset = struct.unpack_from("<II", ico_bytes, 6 + 16 * index + 8)
            if ico_bytes[offset:offset + size] not in carried:
                problems.append(f"image {index + 1} of {ico} is not among the installer's icons")

    manifest_entry = resources.get(pefile.RESOURCE_TYPE["RT_MANIFEST"])
    manifest = b""
    if manifest_entry is not None:
        language = manifest_entry.directory.entries[0].directory.entries[0]
        manifest = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
    if b'level="asInvoker"' not in manifest:
        problems.append("the installer's manifest does not run it as the invoking user")

    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    if not problems:
        print(f"passed: {setup.name}: {product} {version} by {publisher}, product icon, asInvoker")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
