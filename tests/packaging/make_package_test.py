#!/usr/bin/env python3
"""The packager refuses bad input loudly and leaves no package behind.

Each case starts from the real packaging record, changes one value or one file, and runs the
packager the way the build does. Usage:
  make_package_test.py --packager make_package.py --record packaging-record.json \
      --source-dir <repository> [unittest arguments]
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

GOOD = {"release_date": "2026-12-15", "maintainer": "Tessfold <desktop@tessfold.com>",
        "homepage": "https://app.tessfold.com/"}


class Packaging(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="make-package-test."))
        self.addCleanup(shutil.rmtree, self.dir)
        self.record = json.loads(ARGS.record.read_text())
        # A copy of the icons, so a case can spoil one.
        self.source = self.dir / "source"
        shutil.copytree(ARGS.source_dir / "icons", self.source / "icons",
                        ignore=shutil.ignore_patterns("*.py", "*.cpp", "*.hpp", "*.txt"))
        self.out = self.dir / "out"
        self.linux_program = self.dir / "program"
        shutil.copy(shutil.which("true"), self.linux_program)
        self.windows_program = self.dir / "program.exe"
        self.windows_program.write_bytes(b"MZ" + bytes(62))

    def package(self, package_format, record=None, **changes):
        options = dict(GOOD, **changes)
        record_file = self.dir / "record.json"
        record_file.write_text(json.dumps(record or self.record))
        program = self.windows_program if package_format == "nsis" else self.linux_program
        command = [sys.executable, str(ARGS.packager), package_format, "--record", str(record_file),
                   "--release-date", options["release_date"], "--maintainer",
                   options["maintainer"], "--homepage", options["homepage"], "--source-dir",
                   str(self.source), "--program", str(program), "--work-dir",
                   str(self.dir / "work"), "--out-dir", str(self.out)]
        return subprocess.run(command, capture_output=True, text=True)

    def with_version(self, version):
        return dict(self.record, version=version)

    def assert_refused(self, result, *texts):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in texts:
            self.assertIn(text, result.stderr)
        leftovers = sorted(p.name for p in self.out.glob("*")) if self.out.exists() else []
        self.assertEqual(leftovers, [], "a failed run left a package behind")

    def test_bad_input_stops_every_format_with_a_message(self):
        bundle = self.record["bundle"]
        cases = [
            # (what, format, record, other changes, texts the message must hold)
            ("version without patch", "deb", self.with_version("0.1"), {},
             ["version '0.1' cannot be a package version"]),
            ("build part", "rpm", self.with_version("0.1.0+build.5"), {},
             ["version '0.1.0+build.5' cannot be a package version"]),
            ("underscore in pre-release", "deb", self.with_version("0.1.0-beta_1"), {},
             ["cannot be a package version"]),
            ("markup in the product name", "deb", dict(self.record, product_name="Tess<fold>"),
             {}, ["product name 'Tess<fold>' cannot stand in"]),
            ("no version", "rpm", dict(self.record, version=None), {}, ["has no version"]),
            ("Windows field overflow", "nsis", self.with_version("70000.1.0"), {},
             ["does not fit a Windows version field"]),
            ("package name", "deb", dict(self.record, package_name="Tessfold_Desktop"), {},
             ["package name 'Tessfold_Desktop'"]),
            ("release zero", "rpm", dict(self.record, bundle=dict(bundle, rpm_release="0")), {},
             ["package release '0'"]),
            ("packaging off", "deb", dict(self.record, bundle=dict(bundle, active=False)), {},
             ["packaging is not active"]),
            ("signing asked for", "nsis",
             dict(self.record, bundle=dict(bundle, windows_signing=True)), {}, ["code signing"]),
            ("impossible date", "deb", None, {"release_date": "2026-02-30"},
             ["release date '2026-02-30'"]),
            ("maintainer without address", "deb", None, {"maintainer": "Tessfold"},
             ["maintainer 'Tessfold'"]),
            # The metainfo validator refuses a home page that is not a web address.
            ("validator error", "rpm", None, {"homepage": "app.tessfold.com"},
             ["appstreamcli failed", "web-url-expected"]),
            ("Windows icon not listed", "nsis",
             dict(self.record, bundle=dict(bundle, icon=bundle["icon"][:3])), {},
             ["no Windows icon"]),
        ]
        for what, package_format, record, changes, texts in cases:
            with self.subTest(what):
                self.assert_refused(self.package(package_format, record, **changes), *texts)

    def test_missing_or_wrong_icons_stop_the_build(self):
        (self.source / "icons" / "128x128.png").unlink()
        self.assert_refused(self.package("deb"),
                            "icon 'icons/128x128.png' of the packaging record is missing")
        shutil.copy(ARGS.source_dir / "icons" / "128x128.png", self.source / "icons" / "32x32.png")
        shutil.copy(ARGS.source_dir / "icons" / "128x128.png", self.source / "icons")
        self.assert_refused(self.package("rpm"), "icons/32x32.png' is 128x128, expected 32x32")
        (self.source / "icons" / "icon.ico").write_bytes(b"not an icon")
        self.assert_refused(self.package("nsis"), "is not a Windows icon file")

    def test_failed_run_removes_an_older_package_of_the_same_name(self):
        self.out.mkdir()
        stale = self.out / "tessfold-desktop-0.1.0-1.x86_64.rpm"
        stale.write_bytes(b"from an earlier run")
        self.assert_refused(self.package("rpm", homepage="not a url"), "appstreamcli failed")

    def test_pre_release_sorts_before_its_release(self):
        result = self.package("rpm", self.with_version("0.2.0-rc.1"))
        self.assertEqual(result.returncode, 0, result.stderr)
        built = self.out / "tessfold-desktop-0.2.0~rc.1-1.x86_64.rpm"
        self.assertTrue(built.is_file(), sorted(p.name for p in self.out.glob("*")))
        version = subprocess.run(["rpm", "-qp", "--qf", "%{VERSION}", str(built)],
                                 capture_output=True, text=True).stdout
        self.assertEqual(version, "0.2.0~rc.1")
        order = subprocess.run(["rpm", "--eval",
                                '%{lua: print(rpm.vercmp("0.2.0~rc.1", "0.2.0"))}'],
                               capture_output=True, text=True).stdout.strip()
        self.assertEqual(order, "-1")

def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--packager", type=pathlib.Path, required=True)
    parser.add_argument("--record", type=pathlib.Path, required=True)
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
