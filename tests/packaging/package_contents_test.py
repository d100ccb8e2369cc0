#!/usr/bin/env python3
"""Reads the built packages back: validators over what they ship, and the RPM against the .deb.

Usage:
  package_contents_test.py --deb D --rpm R --record packaging-record.json [unittest arguments]
D and R are the packages, or the packager's notes (deb.built, rpm.built) that name them.
"""

import argparse
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip()


class Shipped:
    """The .deb's payload, unpacked once."""
    root = None

    @classmethod
    def unpack(cls):
        if cls.root is None:
            cls.root = pathlib.Path(tempfile.mkdtemp(prefix="package-contents."))
            subprocess.run(["dpkg-deb", "-x", str(ARGS.deb), str(cls.root)], check=True)
        return cls.root


class ValidatorTest(unittest.TestCase):
    def test_lintian(self):
        status, output = run("lintian", "--fail-on", "error,warning", str(ARGS.deb))
        self.assertEqual(status, 0, output)

    def test_desktop_entry(self):
        entry = Shipped.unpack() / "usr/share/applications" / f"{RECORD['identifier']}.desktop"
        status, output = run("desktop-file-validate", str(entry))
        self.assertEqual(status, 0, output)
        self.assertNotIn("error", output)

    def test_metainfo(self):
        metainfo = Shipped.unpack() / "usr/share/metainfo" / f"{RECORD['identifier']}.metainfo.xml"
        status, output = run("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo))
        self.assertEqual(status, 0, output)


class RpmTest(unittest.TestCase):
    def query(self, *options):
        status, output = run("rpm", "-qp", *options, str(ARGS.rpm))
        self.assertEqual(status, 0, output)
        return output

    def test_metadata(self):
        fields = self.query("--qf", "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n%{SUMMARY}\n")
        self.assertEqual(fields.splitlines(), [
            RECORD["package_name"], RECORD["version"], RECORD["bundle"]["rpm_release"], "x86_64",
            f"Desktop client of the {RECORD['product_name']} web dashboard"])

    def test_requirements_come_from_the_program(self):
        requires = set(self.query("-R").splitlines())
        # The program's own libraries, as rpm's dependency generator reads them from the ELF.
        for library in ["libgtk-3.so.0()(64bit)", "libwebkit2gtk-4.1.so.0()(64bit)",
                        "libc.so.6()(64bit)", "libstdc++.so.6()(64bit)"]:
            self.assertIn(library, requires)
        status, needed = run("objdump", "-p", str(Shipped.unpack() / "usr/bin" /
                                                  RECORD["package_name"]))
        self.assertEqual(status, 0, needed)
        sonames = {line.split()[1] for line in needed.splitlines() if "NEEDED" in line}
        self.assertEqual({r.split("(")[0] for r in requires if ".so" in r}, sonames)

    def test_same_files_as_the_deb(self):
        rpm_files = set(self.query("-l").splitlines())
        root = Shipped.unpack()
        deb_files = {"/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
        # Each format keeps its licence and changelog in its own place; the rest is the same.
        doc = f"/usr/share/doc/{RECORD['package_name']}/"
        lintian = f"/usr/share/lintian/overrides/{RECORD['package_name']}"
        deb_own = {f for f in deb_files if f.startswith(doc) or f == lintian}
        rpm_own = {f"/usr/share/licenses/{RECORD['package_name']}/copyright"}
        self.assertEqual(deb_files - deb_own, rpm_files - rpm_own)
        self.assertLessEqual(rpm_own, rpm_files)
        self.assertIn(f"/usr/bin/{RECORD['package_name']}", rpm_files)
        for size in (32, 128, 256):
            self.assertIn(f"/usr/share/icons/hicolor/{size}x{size}/apps/{RECORD['identifier']}.png",
                          rpm_files)


RECORD = None


def package_path(text):
    path = pathlib.Path(text)
    return pathlib.Path(path.read_text().strip()) if path.suffix == ".built" else path


def main():
    global ARGS, RECORD
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", type=package_path, required=True)
    parser.add_argument("--rpm", type=package_path, required=True)
    parser.add_argument("--record", type=pathlib.Path, required=True)
    ARGS, rest = parser.parse_known_args()
    RECORD = json.loads(ARGS.record.read_text())
    try:
        unittest.main(argv=[sys.argv[0], *rest])
    finally:
        if Shipped.root is not None:
            shutil.rmtree(Shipped.root)


if __name__ == "__main__":
    main()
