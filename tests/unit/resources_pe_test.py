#!/usr/bin/env python3
"""Reads the resource section of the cross-built Windows executable and checks every
resource: ids, types, languages, the icons against icons/icon.ico, the icon group, every
field and string of the version block, and the manifest bytes.

    resources_pe_test.py --exe X --ico Y --product-name N --version V --identifier I \
        [unittest arguments, e.g. a test class name]

Expected identity values come from the build's identity variables; the values derived from
them (company, four-part versions) are derived here independently of the build.
"""

import argparse
import struct
import sys
import unittest

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
EN_US = 1033
ICON_SIDES = (32, 16, 24, 48, 64, 256)
GROUP_ICON_ID = 32512

MANIFEST = (
    b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
    b"<dependency><dependentAssembly>"
    b'<assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" '
    b'version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" '
    b'language="*" />'
    b"</dependentAssembly></dependency></assembly>"
)

ARGS = None
PE = None


def resources():
    """Every resource as {(type, id, language): bytes}."""
    found = {}
    for rtype in PE.DIRECTORY_ENTRY_RESOURCE.entries:
        for rid in rtype.directory.entries:
            for lang in rid.directory.entries:
                data = PE.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                key = (rtype.name or rtype.id, rid.name or rid.id, lang.name or lang.id)
                found[key] = data
    return found


def ico_images(path):
    """The PNG data of each image of an icon file, in directory order."""
    data = open(path, "rb").read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset : offset + size])
    return images


def version_nodes(data, offset=0):
    """Parses one VS_VERSIONINFO node: (key, value type, value bytes, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    at = offset + 6
    while data[at : at + 2] != b"\0\0":
        at += 2
    key = data[offset + 6 : at].decode("utf-16-le")
    at = (at + 2 + 3) & ~3  # key terminator, then padding to 32 bits
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[at : at + value_bytes]
    at = (at + value_bytes + 3) & ~3
    end = offset + length
    children = []
    while at < end:
        child = version_nodes(data, at)
        children.append(child)
        at = (child[4] + 3) & ~3
    return key, value_type, value, children, end


class ExecutableTest(unittest.TestCase):
    def test_is_a_windows_x64_gui_program(self):
        self.assertEqual(PE.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(
            PE.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
        )

    def test_holds_exactly_the_product_resources_all_in_us_english(self):
        expected = {(RT_ICON, i, EN_US) for i in range(1, 7)}
        expected |= {(RT_GROUP_ICON, GROUP_ICON_ID, EN_US)}
        expected |= {(RT_VERSION, 1, EN_US), (RT_MANIFEST, 1, EN_US)}
        self.assertEqual(set(resources()), expected)


def imports():
    """Every imported function as {dll (lower case): set of names}."""
    found = {}
    for entry in PE.DIRECTORY_ENTRY_IMPORT:
        names = {imp.name.decode() for imp in entry.imports if imp.name}
        found.setdefault(entry.dll.decode().lower(), set()).update(names)
    return found


class ImportsTest(unittest.TestCase):
    # What Windows itself ships: the program is linked statically and brings no DLL along.
    SYSTEM_DLLS = {
        "advapi32.dll", "bcrypt.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll",
        "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "urlmon.dll",
        "user32.dll", "windowscodecs.dll", "shcore.dll", "dwmapi.dll", "shlwapi.dll",
    }
    # Functions that load an icon from resources; the window icon is made with CreateIcon.
    RESOURCE_ICON_FUNCTIONS = {
        "LoadIconA", "LoadIconW", "LoadImageA", "LoadImageW", "CreateIconFromResource",
        "CreateIconFromResourceEx", "LookupIconIdFromDirectory", "LookupIconIdFromDirectoryEx",
        "ExtractIconA", "ExtractIconW", "ExtractIconExA", "ExtractIconExW", "LoadIconMetric",
        "LoadIconWithScaleDown",
    }

    def test_imports_only_system_dlls(self):
        self.assertLessEqual(set(imports()), self.SYSTEM_DLLS)

    def test_task_dialog_and_window_subclassing_come_from_common_controls(self):
        self.assertLessEqual(
            {"TaskDialogIndirect", "SetWindowSubclass", "RemoveWindowSubclass", "DefSubclassProc"},
            imports()["comctl32.dll"],
        )

    def test_window_icon_is_made_not_loaded(self):
        found = imports()
        self.assertIn("CreateIcon", found["user32.dll"])
        every_name = set().union(*found.values())
        self.assertEqual(every_name & self.RESOURCE_ICON_FUNCTIONS, set())


class IconTest(unittest.TestCase):
    def setUp(self):
        self.images = ico_images(ARGS.ico)
        self.found = resources()

    def test_icon_resources_are_the_ico_images_in_order(self):
        self.assertEqual(len(self.images), len(ICON_SIDES))
        for icon_id, (png, side) in enumerate(zip(self.images, ICON_SIDES), start=1):
            with self.subTest(icon_id=icon_id):
                stored = self.found[(RT_ICON, icon_id, EN_US)]
                self.assertEqual(stored, png, "stored as the PNG file itself")
                self.assertEqual(stored[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack_from(">II", stored, 16), (side, side))

    def test_group_lists_the_six_images_with_256_as_0_and_last(self):
        group = self.found[(RT_GROUP_ICON, GROUP_ICON_ID, EN_US)]
        self.assertEqual(struct.unpack_from("<HHH", group, 0), (0, 1, 6))
        self.assertEqual(len(group), 6 + 14 * 6)
        entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(6)]
        expected = [
            (0 if side == 256 else side, 0 if side == 256 else side, 0, 0, 1, 32, len(png), i)
            for i, (side, png) in enumerate(zip(ICON_SIDES, self.images), start=1)
        ]
        self.assertEqual(entries, expected)
        self.assertEqual(entries[-1][:2], (0, 0))


class VersionBlockTest(unittest.TestCase):
    def setUp(self):
        raw = resources()[(RT_VERSION, 1, EN_US)]
        self.root = version_nodes(raw)
        self.assertEqual(self.root[4], len(raw), "the block is exactly one VS_VERSIONINFO")
        numbers = [int(part) for part in ARGS.version.split("-")[0].split("+")[0].split(".")]
        self.four_part = numbers + [0]

    def test_fixed_part(self):
        fixed = PE.VS_FIXEDFILEINFO[0]
        major, minor, patch, last = self.four_part
        self.assertEqual(fixed.Signature, 0xFEEF04BD)
        self.assertEqual(fixed.StrucVersion, 0x10000)
        for ms, ls in (
            (fixed.FileVersionMS, fixed.FileVersionLS),
            (fixed.ProductVersionMS, fixed.ProductVersionLS),
        ):
            self.assertEqual((ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF), (major, minor, patch, last))
        self.assertEqual(fixed.FileFlagsMask, 0x3F)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x40004)
        self.assertEqual(fixed.FileType, 1)
        self.assertEqual(fixed.FileSubtype, 0)
        self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

    def test_one_string_table_with_exactly_the_five_values_in_order(self):
        key, _, _, children, _ = self.root
        self.assertEqual(key, "VS_VERSION_INFO")
        self.assertEqual([c[0] for c in children], ["StringFileInfo", "VarFileInfo"])
        tables = children[0][3]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        company = ARGS.identifier.split(".")[1]
        expected = [
            ("CompanyName", company),
            ("FileDescription", ARGS.product_name),
            ("FileVersion", ARGS.version),
            ("ProductName", ARGS.product_name),
            ("ProductVersion", ARGS.version),
        ]
        strings = []
        for name, value_type, value, grandchildren, _ in tables[0][3]:
            self.assertEqual(value_type, 1, name + " is text")
            self.assertEqual(grandchildren, [], name)
            text = value.decode("utf-16-le")
            self.assertTrue(text.endswith("\0"), name + " ends with its terminator")
            strings.append((name, text[:-1]))
        self.assertEqual(strings, expected)

    def test_translation_is_neutral_language_unicode(self):
        var_file_info = self.root[3][1]
        self.assertEqual(len(var_file_info[3]), 1)
        name, value_type, value, grandchildren, _ = var_file_info[3][0]
        self.assertEqual((name, value_type, grandchildren), ("Translation", 0, []))
        self.assertEqual(struct.unpack("<HH", value), (0x0000, 0x04B0))


class ManifestTest(unittest.TestCase):
    def test_manifest_binds_common_controls_6_and_nothing_else(self):
        manifest = resources()[(RT_MANIFEST, 1, EN_US)]
        self.assertEqual(manifest, MANIFEST)
        self.assertNotIn(b"\n", manifest)
        self.assertFalse(manifest.startswith(b"<?xml"))


def main():
    global ARGS, PE
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--ico", "--product-name", "--version", "--identifier"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    PE = pefile.PE(ARGS.exe)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
