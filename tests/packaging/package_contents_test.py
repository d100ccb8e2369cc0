#!/usr/bin/env python3
"""Reads the built packages back: validators over what they ship, and the RPM against the .deb.

Usage:
  package_contents_test.py --deb D --rpm R --record packaging-record.json [unittest arguments]
D and R are the packages, or the packager's notes (deb.built, rpm.built) that name them.
"""

import argparse
import json
import pathlib
import re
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
        status, output = run("appstream-util", "validate", "--nonet", str(metainfo))
        self.assertEqual(status, 0, output)
        # The AppStream 1.0 developer element, with the publisher's name.
        text = metainfo.read_text()
        self.assertIn('<developer id="com.tessfold">', text)
        self.assertIn("<name>Tessfold</name>", text)
        self.assertNotIn("developer_name", text)


class HardeningTest(unittest.TestCase):
    """The shipped program carries the distribution's hardening (dpkg-buildflags with
    hardening=+all), read from the binary with readelf."""

    @classmethod
    def setUpClass(cls):
        cls.binary = str(Shipped.unpack() / "usr/bin" / RECORD["package_name"])

    def readelf(self, *options):
        status, output = run("readelf", "--wide", *options, self.binary)
        self.assertEqual(status, 0, output)
        return output

    def test_position_independent(self):
        self.assertRegex(self.readelf("--file-header"), r"Type:\s+DYN ")
        self.assertRegex(self.readelf("--dynamic"), r"\(FLAGS_1\).*\bPIE\b")

    def test_full_relro(self):
        self.assertIn("GNU_RELRO", self.readelf("--program-headers"))
        dynamic = self.readelf("--dynamic")
        self.assertTrue(re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) or
                        re.search(r"\(FLAGS_1\).*\bNOW\b", dynamic), dynamic)

    def test_stack_protector_and_fortify(self):
        symbols = self.readelf("--dyn-syms")
        self.assertIn("__stack_chk_fail", symbols)
        fortified = set(re.findall(r"\b(__\w+_chk)\b", symbols)) - {"__stack_chk_fail"}
        self.assertTrue(fortified, "no fortified (__*_chk) function is called")

    def test_simdjson_linked_in(self):
        needed = self.readelf("--dynamic")
        self.assertNotIn("simdjson", needed)
        status, control = run("dpkg-deb", "-f", str(ARGS.deb), "Depends")
        self.assertEqual(status, 0, control)
        self.assertNotIn("simdjson", control)


# The libraries that the RPM may require: what current RPM distributions (Fedora 41 and 42,
# openSUSE Tumbleweed, RHEL 10 with EPEL) provide under these sonames.
RPM_PROVIDED = {
    "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6",
    "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libgdk_pixbuf-2.0.so.0",
    "libgtk-3.so.0", "libgdk-3.so.0", "libcairo.so.2", "libpango-1.0.so.0",
    "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0",
    "libayatana-appindicator3.so.1", "liburiparser.so.1", "libbrotlidec.so.1", "libX11.so.6",
    "libz.so.1", "libpng16.so.16",
}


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

    def test_requirements_are_provided_by_current_distributions(self):
        requirements = self.query("-R").splitlines()
        if any(r.startswith("libasan.") for r in requirements):
            self.skipTest("a sanitizer build's package is not one users get")
        for requirement in requirements:
            if requirement.startswith(("rpmlib(", "rtld(")):
                continue
            self.assertIn(requirement.split("(")[0], RPM_PROVIDED, requirement)

    def test_vendor(self):
        self.assertEqual(self.query("--qf", "%{VENDOR}"), "Tessfold")

    def test_install_and_erase_leave_nothing(self):
        """rpm -i and rpm -e in an empty root. The root has no database of the system's
        packages, so the libraries the program requires are not there: --nodeps."""
        root = pathlib.Path(tempfile.mkdtemp(prefix="rpm-root."))
        try:
            database = ["--root", str(root), "--dbpath", "/var/lib/rpm"]
            status, output = run("rpm", *database, "--initdb")
            self.assertEqual(status, 0, output)
            before = {p for p in root.rglob("*")}
            status, output = run("rpm", *database, "-i", "--nodeps", str(ARGS.rpm))
            self.assertEqual(status, 0, output)
            package = RECORD["package_name"]
            files = self.query("-l").splitlines()
            for name in files:
                self.assertTrue((root / name[1:]).exists(), name)
            self.assertTrue((root / "usr/share/licenses" / package).is_dir())
            status, output = run("rpm", *database, "-e", package)
            self.assertEqual(status, 0, output)
            status, output = run("rpm", *database, "-q", package)
            self.assertNotEqual(status, 0, output)
            left = sorted(str(p.relative_to(root)) for p in root.rglob("*")
                          if p not in before and not p.is_dir()
                          and not str(p.relative_to(root)).startswith("var/lib/rpm"))
            self.assertEqual(left, [])
            # The package's own folder goes too; the shared ones above it (owned by the
            # distribution's filesystem and icon-theme packages) may stay.
            self.assertFalse((root / "usr/share/licenses" / package).exists())
        finally:
            shutil.rmtree(root)

    def test_same_files_as_the_deb(self):
        rpm_files = set(self.query("-l").splitlines())
        root = Shipped.unpack()
        deb_files = {"/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}
        # Each format keeps its licence and changelog in its own place; the rest is the same.
        doc = f"/usr/share/doc/{RECORD['package_name']}/"
        lintian = f"/usr/share/lintian/overrides/{RECORD['package_name']}"
        deb_own = {f for f in deb_files if f.startswith(doc) or f == lintian}
        rpm_own = {f"/usr/share/licenses/{RECORD['package_name']}",
                   f"/usr/share/licenses/{RECORD['package_name']}/copyright"}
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
