#!/usr/bin/env python3
"""Signing of the packages with a throwaway certificate and GPG key made here: configured, the
Windows program, installer and the uninstaller an install writes carry an Authenticode
signature and the RPM a GPG signature, each verified; not configured, nothing is signed and the
packager says so. The Windows case installs under Wine, in the prefix of tools/with-wine.

Usage:
  signing_test.py --packager make_package.py --record R --source-dir S --program P
      --maintainer M --homepage H --release-date D {rpm|nsis}
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ARGS = None


def run(*command, env=None, check=True):
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if check and result.returncode != 0:
        sys.exit(f"FAILED: {' '.join(map(str, command))} ended with {result.returncode}:\n"
                 f"{result.stdout}{result.stderr}")
    return result


def package(work, package_format, env):
    out = work / "out"
    result = run(sys.executable, ARGS.packager, package_format, "--record", ARGS.record,
                 "--release-date", ARGS.release_date, "--maintainer", ARGS.maintainer,
                 "--homepage", ARGS.homepage, "--source-dir", ARGS.source_dir,
                 "--program", ARGS.program, "--work-dir", str(work / "work"),
                 "--out-dir", str(out), env=env)
    built = pathlib.Path((work / "work" / f"{package_format}.built").read_text().strip())
    return built, result.stderr


def expect(condition, message):
    if not condition:
        sys.exit(f"FAILED: {message}")


def clean_env():
    env = dict(os.environ)
    for name in ("TESSFOLD_SIGN_CERT", "TESSFOLD_SIGN_KEY", "TESSFOLD_SIGN_TIMESTAMP_URL",
                 "TESSFOLD_RPM_GPG_KEY"):
        env.pop(name, None)
    return env


def test_rpm(work):
    gnupg = work / "gnupg"
    gnupg.mkdir(mode=0o700)
    env = dict(clean_env(), GNUPGHOME=str(gnupg))
    name = "Tessfold signing test <signing-test@tessfold.invalid>"
    run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", name, "rsa2048", "sign", "1d",
        env=env)
    public = work / "public.asc"
    public.write_text(run("gpg", "--armor", "--export", name, env=env).stdout)
    database = work / "rpmdb"
    database.mkdir()
    run("rpmkeys", "--dbpath", str(database), "--import", str(public))

    unsigned, said = package(work / "unsigned", "rpm", env)
    expect("not signed" in said and "TESSFOLD_RPM_GPG_KEY" in said,
           f"without a key the packager did not say the RPM is not signed: {said}")
    header = run("rpm", "-qp", "--qf", "%{RSAHEADER:pgpsig}", str(unsigned)).stdout
    expect(header.strip() == "(none)", f"the RPM made without a key is signed: {header}")

    signed, said = package(work / "signed", "rpm", dict(env, TESSFOLD_RPM_GPG_KEY=name))
    expect("signed:" in said, f"the packager did not report the signature: {said}")
    checked = run("rpmkeys", "--dbpath", str(database), "--checksig", "-v", str(signed)).stdout
    expect(re.search(r"Header V4 RSA/SHA[0-9]+ Signature, key ID [0-9a-f]+: OK", checked) and
           "NOKEY" not in checked and "BAD" not in checked,
           f"the RPM's signature does not verify with the test key:\n{checked}")
    print("passed: RPM unsigned without a key, signed and verified with one")


def authenticode_verified(path, cert):
    result = run("osslsigncode", "verify", "-CAfile", str(cert), "-in", str(path), check=False)
    return result.returncode == 0 and "Signature verification: ok" in result.stdout, \
        result.stdout + result.stderr


def test_nsis(work):
    cert, key = work / "cert.pem", work / "key.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
        "-subj", "/CN=Tessfold signing test", "-addext", "extendedKeyUsage=codeSigning",
        "-addext", "keyUsage=digitalSignature", "-keyout", str(key), "-out", str(cert))
    env = clean_env()

    unsigned, said = package(work / "unsigned", "nsis", env)
    expect("not signed" in said and "TESSFOLD_SIGN_CERT" in said,
           f"without a certificate the packager did not say so: {said}")
    ok, output = authenticode_verified(unsigned, cert)
    expect(not ok, f"the installer made without a certificate verifies:\n{output}")

    signed, said = package(work / "signed", "nsis",
                           dict(env, TESSFOLD_SIGN_CERT=str(cert), TESSFOLD_SIGN_KEY=str(key),
                                TESSFOLD_SIGN_TIMESTAMP_URL=""))
    # The stripped, signed program the installer packed.
    program = work / "signed" / "work" / "nsis" / "tessfold-desktop.exe"
    for path in (program, signed):
        ok, output = authenticode_verified(path, cert)
        expect(ok, f"{path.name} does not carry a signature that verifies:\n{output}")

    # The uninstaller exists only once an install writes it: each installer installs silently
    # into a folder of its own in this run's Wine prefix, and the uninstaller it wrote is checked
    # and then run, so a signature that broke it would show.
    expect(os.environ.get("WINEPREFIX"), "no Wine prefix for this run; start it through "
           "tools/with-wine")
    for installer, should_verify in ((unsigned, False), (signed, True)):
        folder = work / f"installed-by-{installer.parent.parent.name}"
        folder.mkdir()
        windows_folder = run("winepath", "-w", str(folder)).stdout.strip()
        run("wine", str(installer), "/S", f"/D={windows_folder}")
        uninstaller = folder / "uninstall.exe"
        expect(uninstaller.is_file(), f"the install by {installer} wrote no uninstaller")
        ok, output = authenticode_verified(uninstaller, cert)
        expect(ok == should_verify,
               f"the uninstaller written by the {installer.parent.parent.name} installer "
               f"{'does not verify' if should_verify else 'verifies'}:\n{output}")
        # In place (_?=), so that the run ends with the uninstaller's own exit code.
        run("wine", str(uninstaller), "/S", f"_?={windows_folder}")
        expect(not (folder / "tessfold-desktop.exe").exists(),
               f"the uninstaller written by the {installer.parent.parent.name} installer did "
               "not remove the program")
    print("passed: installer, program and the uninstaller an install writes unsigned without a "
          "certificate; signed and verified with one (no time stamp), the signed uninstaller runs")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("packager", "record", "source-dir", "program", "maintainer", "homepage",
                   "release-date"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("format", choices=["rpm", "nsis"])
    ARGS = parser.parse_args()
    work = pathlib.Path(tempfile.mkdtemp(prefix="signing-test."))
    try:
        (test_rpm if ARGS.format == "rpm" else test_nsis)(work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
