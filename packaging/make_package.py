#!/usr/bin/env python3
"""Makes one installable package of Tessfold: a Debian package, an RPM or the Windows installer.

Every name and version comes from the packaging record that the program's own configuration
prints (the `packaging-record` tool), so a package says exactly what the program reports.
Nothing is half-built: each check runs before the package exists, the package is written under
a temporary name, validated, and only then moved to its final name. Any failure ends the run
with exit code 1 and a line that names the problem.

Usage:
  make_package.py deb --record R --program P --source-dir S --work-dir W --out-dir O
  make_package.py rpm --record R --program P --source-dir S --work-dir W --out-dir O
  make_package.py nsis --record R --program P.exe --source-dir S --work-dir W --out-dir O
  make_package.py desktop-files --record R --source-dir S --out-dir O
"""

import argparse
import datetime
import gzip
import hashlib
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

SUMMARY = "Desktop client of the {product} web dashboard"
# The hicolor theme folder each icon of the packaging record goes into (an @2x image is the
# next size up, as the theme has no scale folders for these).
LINUX_ICON_SIZES = {"icons/32x32.png": 32, "icons/128x128.png": 128, "icons/128x128@2x.png": 256}
WINDOWS_ICON = "icons/icon.ico"


class PackagingError(Exception):
    pass


def fail(message):
    raise PackagingError(message)


def run(command, **kwargs):
    """Runs a tool; a failure carries the tool's own output into the error."""
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        output = (result.stdout + result.stderr).strip()
        fail(f"{pathlib.Path(command[0]).name} failed (exit {result.returncode}):\n{output}")
    return result.stdout


# --- identity ------------------------------------------------------------------------------

SEMVER = re.compile(r"^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)"
                    r"(?:-([0-9A-Za-z]+(?:\.[0-9A-Za-z]+)*))?$")


class Identity:
    """The packaging record's values, checked against every package field they go into."""

    def __init__(self, record, release_date, maintainer, homepage):
        self.product = record.get("product_name")
        self.version = record.get("version")
        self.identifier = record.get("identifier", "")
        self.package = record.get("package_name", "")
        bundle = record.get("bundle", {})
        self.active = bundle.get("active", False)
        self.icons = bundle.get("icon", [])
        self.release = bundle.get("rpm_release", "")
        self.signing = bundle.get("windows_signing", False)
        self.maintainer = maintainer
        self.homepage = homepage
        self.release_date = release_date
        self._check()
        self.summary = SUMMARY.format(product=self.product)
        # Who publishes the packages, as users read it (the RPM's vendor, the Windows
        # installer's version block and its Apps & features entry): the maintainer's name.
        # The program's own version block keeps the identifier's middle segment as its company.
        self.publisher = self.maintainer.split(" <", 1)[0]
        # A pre-release ("0.2.0-beta.1") must sort before its release in both package formats:
        # both spell that with a tilde.
        self.package_version = self.version.replace("-", "~", 1)

    def _check(self):
        if not self.active:
            fail("the packaging record says packaging is not active")
        if not self.product:
            fail("the configuration has no product name to put into the packages")
        if any(c in self.product for c in "\n<&%"):
            fail(f"product name {self.product!r} cannot stand in a desktop entry, metainfo file "
                 "or RPM header")
        if not self.version:
            fail("the configuration has no version to put into the packages")
        if not SEMVER.match(self.version):
            fail(f"version {self.version!r} cannot be a package version: Debian and RPM packages "
                 "need major.minor.patch with an optional -pre-release of letters, digits and dots")
        if not re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", self.package):
            fail(f"package name {self.package!r} is not a valid Debian or RPM package name")
        if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_-]*(\.[A-Za-z][A-Za-z0-9_-]*){2}", self.identifier):
            fail(f"identifier {self.identifier!r} is not a three-segment reverse-domain name")
        if not re.fullmatch(r"[0-9]+", self.release) or self.release.startswith("0"):
            fail(f"package release {self.release!r} is not a positive whole number")
        try:
            datetime.date.fromisoformat(self.release_date)
        except ValueError:
            fail(f"release date {self.release_date!r} is not a YYYY-MM-DD date")
        if not re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", self.release_date):
            fail(f"release date {self.release_date!r} is not a YYYY-MM-DD date")
        if not re.fullmatch(r"[^<>\n]+ <[^<>@\s]+@[^<>@\s]+>", self.maintainer):
            fail(f"maintainer {self.maintainer!r} is not 'Name <address>'")
        if self.signing:
            fail("the packaging record asks for code signing, which this packager does not do")

    def substitutions(self):
        date = datetime.date.fromisoformat(self.release_date)
        stamp = datetime.datetime(date.year, date.month, date.day, 12, tzinfo=datetime.timezone.utc)
        return {
            "PRODUCT_NAME": self.product,
            "VERSION": self.version,
            "PACKAGE_VERSION": self.package_version,
            "DEB_VERSION": f"{self.package_version}-{self.release}",
            "RELEASE": self.release,
            "IDENTIFIER": self.identifier,
            "PACKAGE_NAME": self.package,
            "PROGRAM": self.package,
            "PROGRAM_UPPER": self.package.upper(),
            # GTK names the window's class after the program, which is what the desktop
            # matches a running window to its entry by.
            "WINDOW_CLASS": self.package,
            "SUMMARY": self.summary,
            "SUMMARY_LOWER": self.summary[0].lower() + self.summary[1:],
            "PUBLISHER": self.publisher,
            # AppStream 1.0 names the developer by the reverse-domain part of the identifier.
            "DEVELOPER_ID": ".".join(self.identifier.split(".")[:2]),
            "MAINTAINER": self.maintainer,
            "HOMEPAGE": self.homepage,
            "RELEASE_DATE": self.release_date,
            "COPYRIGHT_YEAR": str(date.year),
            "CHANGELOG_DATE": stamp.strftime("%a, %d %b %Y %H:%M:%S +0000"),
            "RPM_CHANGELOG_DATE": stamp.strftime("%a %b %d %Y"),
        }


def fill(template_path, values):
    text = template_path.read_text()

    def replace(match):
        name = match.group(1)
        if name not in values:
            fail(f"{template_path.name}: no value for @{name}@")
        return values[name]

    return re.sub(r"@([A-Z_]+)@", replace, text)


# --- icons ---------------------------------------------------------------------------------

def png_size(path):
    data = path.read_bytes()[:24]
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        fail(f"icon {path} is not a PNG file")
    return struct.unpack(">II", data[16:24])


def icon_file(source_dir, name):
    path = source_dir / name
    if name not in LINUX_ICON_SIZES and name != WINDOWS_ICON and not name.endswith(".icns"):
        fail(f"icon {name!r} of the packaging record has no place in these packages")
    if not path.is_file():
        fail(f"icon {name!r} of the packaging record is missing: {path}")
    return path


def linux_icons(identity, source_dir):
    """The hicolor files to install: {size: source path}. Every listed icon must exist."""
    icons = {}
    for name in identity.icons:
        path = icon_file(source_dir, name)
        size = LINUX_ICON_SIZES.get(name)
        if size is None:
            continue
        width, height = png_size(path)
        if (width, height) != (size, size):
            fail(f"icon {name!r} is {width}x{height}, expected {size}x{size}")
        if size in icons:
            fail(f"two icons of the packaging record are {size}x{size}")
        icons[size] = path
    missing = sorted(set(LINUX_ICON_SIZES.values()) - set(icons))
    if missing:
        fail("the packaging record lists no icon of size " + ", ".join(f"{s}x{s}" for s in missing))
    return icons


def windows_icon(identity, source_dir):
    if WINDOWS_ICON not in identity.icons:
        fail(f"the packaging record lists no Windows icon ({WINDOWS_ICON})")
    path = icon_file(source_dir, WINDOWS_ICON)
    header = path.read_bytes()[:6]
    if len(header) < 6 or struct.unpack("<HHH", header)[:2] != (0, 1):
        fail(f"icon {path} is not a Windows icon file")
    return path


# --- the files every Linux package carries -------------------------------------------------

def desktop_files(identity, source_dir, out_dir):
    """Writes and validates the desktop entry and the metainfo file; returns their paths."""
    values = identity.substitutions()
    out_dir.mkdir(parents=True, exist_ok=True)
    entry = out_dir / f"{identity.identifier}.desktop"
    entry.write_text(fill(HERE / "linux" / "desktop-entry.in", values))
    metainfo = out_dir / f"{identity.identifier}.metainfo.xml"
    metainfo.write_text(fill(HERE / "linux" / "metainfo.xml.in", values))
    run(["desktop-file-validate", str(entry)])
    validate_metainfo(metainfo)
    return entry, metainfo


def validate_metainfo(metainfo):
    """Both AppStream validators: appstreamcli (errors and warnings fail, infos pass: the
    older appstreamcli of Debian 12 notes the AppStream 1.0 `developer` element as an unknown
    tag) and appstream-util."""
    run(["appstreamcli", "validate", "--no-net", "--pedantic", "--explain", str(metainfo)])
    run(["appstream-util", "validate", "--nonet", str(metainfo)])


def install(source, target, mode=0o644):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode)


def write(target, data, mode=0o644):
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data if isinstance(data, bytes) else data.encode())
    os.chmod(target, mode)


def gzip_bytes(text):
    # No name and no time in the header, so the same input gives the same bytes.
    return gzip.compress(text.encode(), compresslevel=9, mtime=0)


def stage_linux(identity, program, source_dir, root):
    """The payload shared by the Debian package and the RPM, under root/usr."""
    if not program.is_file() or not os.access(program, os.X_OK):
        fail(f"program {program} is missing or not executable")
    icons = linux_icons(identity, source_dir)
    entry, metainfo = desktop_files(identity, source_dir, root.parent / "desktop-files")
    values = identity.substitutions()

    usr = root / "usr"
    binary = usr / "bin" / identity.package
    install(program, binary, 0o755)
    # Packages ship stripped programs; the symbols stay in the build tree.
    run(["strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note",
         str(binary)])
    install(entry, usr / "share" / "applications" / entry.name)
    install(metainfo, usr / "share" / "metainfo" / metainfo.name)
    for size, path in icons.items():
        install(path, usr / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" /
                f"{identity.identifier}.png")
    write(usr / "share" / "man" / "man1" / f"{identity.package}.1.gz",
          gzip_bytes(fill(HERE / "linux" / "manpage.1.in", values)))
    return fill(HERE / "linux" / "copyright.in", values)


def payload_files(root):
    return sorted("/" + str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def fresh_dir(path):
    built_note = path.parent / f"{path.name}.built"
    if built_note.exists():
        built_note.unlink()
    if path.exists():
        shutil.rmtree(path)
    path.mkdir(parents=True)
    return path


def publish(built, final, work):
    """Moves a finished, validated package to its final name in one step, and notes that name
    in the work folder for the tests."""
    final.parent.mkdir(parents=True, exist_ok=True)
    os.replace(built, final)
    (work.parent / f"{work.name}.built").write_text(f"{final.resolve()}\n")
    print(final)


def remove_stale(final):
    # An older package under the final name must not pass for the result of a failed run.
    if final.exists():
        final.unlink()


# --- signing -------------------------------------------------------------------------------

class Signing:
    """What signs the packages, when configured: an Authenticode certificate and key (PEM
    files) for the Windows program and installer, with a time-stamp server that may be empty,
    and a GPG key for the RPM. Each comes from the packager's option or, when that is empty,
    from the environment variable of the same name (TESSFOLD_SIGN_CERT, TESSFOLD_SIGN_KEY,
    TESSFOLD_SIGN_TIMESTAMP_URL, TESSFOLD_RPM_GPG_KEY). Nothing is ever read from the tree."""

    def __init__(self, args):
        def pick(option, variable):
            return (option or os.environ.get(variable, "")).strip()
        self.cert = pick(args.sign_cert, "TESSFOLD_SIGN_CERT")
        self.key = pick(args.sign_key, "TESSFOLD_SIGN_KEY")
        self.timestamp_url = pick(args.sign_timestamp_url, "TESSFOLD_SIGN_TIMESTAMP_URL")
        self.gpg_key = pick(args.rpm_gpg_key, "TESSFOLD_RPM_GPG_KEY")
        if bool(self.cert) != bool(self.key):
            fail("Authenticode signing needs both a certificate (TESSFOLD_SIGN_CERT) and its "
                 "key (TESSFOLD_SIGN_KEY); only one is set")
        for path in (self.cert, self.key):
            if path and not pathlib.Path(path).is_file():
                fail(f"signing file {path} is missing")

    def authenticode_command(self, identity):
        """The osslsigncode command without its input and output, or None when unconfigured."""
        if not self.cert:
            return None
        command = ["osslsigncode", "sign", "-certs", self.cert, "-key", self.key,
                   "-h", "sha256", "-n", identity.product, "-i", identity.homepage]
        if self.timestamp_url:
            command += ["-ts", self.timestamp_url]
        return command

    def authenticode(self, identity, path):
        command = self.authenticode_command(identity)
        if command is None:
            print(f"not signed: {path.name} (no Authenticode certificate and key configured: "
                  "TESSFOLD_SIGN_CERT, TESSFOLD_SIGN_KEY)", file=sys.stderr)
            return
        sign_in_place(command, path)
        print(f"signed: {path.name} (Authenticode"
              f"{', time-stamped' if self.timestamp_url else ', no time stamp'})", file=sys.stderr)

    def rpm(self, path):
        if not self.gpg_key:
            print(f"not signed: {path.name} (no GPG key configured: TESSFOLD_RPM_GPG_KEY)",
                  file=sys.stderr)
            return
        gpg = shutil.which("gpg")
        if gpg is None:
            fail("signing the RPM needs gpg; run tools/install-deps")
        run(["rpmsign", "--addsign", "--define", f"_gpg_name {self.gpg_key}",
             "--define", f"__gpg {gpg}", str(path)])
        print(f"signed: {path.name} (GPG key {self.gpg_key})", file=sys.stderr)


def sign_in_place(command, path):
    signed = path.with_name(path.name + ".signed")
    run(command + ["-in", str(path), "-out", str(signed)])
    os.replace(signed, path)


def sign_uninstaller(settings, path):
    """makensis runs this on the uninstaller it has just made (!uninstfinalize), so that the
    uninstaller an install writes carries the installer's signature. `settings` holds the
    signing command the packager chose."""
    try:
        sign_in_place(json.loads(pathlib.Path(settings).read_text()), pathlib.Path(path))
    except (OSError, ValueError, PackagingError) as error:
        print(f"signing the uninstaller failed: {error}", file=sys.stderr)
        return 1
    return 0


# --- Debian package ------------------------------------------------------------------------

def shlib_depends(work, binary):
    """Run-time dependencies of the program as dpkg-shlibdeps computes them."""
    debian = work / "shlibdeps" / "debian"
    debian.mkdir(parents=True, exist_ok=True)
    (debian / "control").write_text("Source: shlibdeps\n\nPackage: shlibdeps\nArchitecture: any\n")
    output = run(["dpkg-shlibdeps", "-O", "-e", str(binary)], cwd=debian.parent)
    match = re.search(r"^shlibs:Depends=(.+)$", output, re.MULTILINE)
    if not match:
        fail(f"dpkg-shlibdeps found no libraries for {binary}")
    return match.group(1).strip()


def make_deb(identity, args):
    values = identity.substitutions()
    architecture = run(["dpkg", "--print-architecture"]).strip()
    final = args.out_dir / f"{identity.package}_{values['DEB_VERSION']}_{architecture}.deb"
    remove_stale(final)
    work = fresh_dir(args.work_dir / "deb")
    root = work / "root"
    copyright_text = stage_linux(identity, args.program, args.source_dir, root)
    doc = root / "usr" / "share" / "doc" / identity.package
    write(doc / "copyright", copyright_text)
    write(doc / "changelog.Debian.gz", gzip_bytes(fill(HERE / "debian" / "changelog.in", values)))
    write(root / "usr" / "share" / "lintian" / "overrides" / identity.package,
          fill(HERE / "debian" / "lintian-overrides.in", values))

    files = payload_files(root)
    installed_kib = sum((root / f[1:]).stat().st_size + 1023 for f in files) // 1024
    values.update(DEB_ARCH=architecture, INSTALLED_SIZE=str(installed_kib),
                  DEPENDS=shlib_depends(work, root / "usr" / "bin" / identity.package))
    control = root / "DEBIAN"
    write(control / "control", fill(HERE / "debian" / "control.in", values))
    sums = "".join(f"{hashlib.md5((root / f[1:]).read_bytes()).hexdigest()}  {f[1:]}\n"
                   for f in files)
    write(control / "md5sums", sums)
    for directory in [root, *[p for p in root.rglob("*") if p.is_dir()]]:
        os.chmod(directory, 0o755)

    built = work / "package.deb"
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(release_epoch(identity)))
    run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", str(root), str(built)], env=env)
    lintian(built)
    publish(built, final, work)


def lintian(package):
    """Fails on any error or warning; informational notes are printed and allowed."""
    result = subprocess.run(["lintian", "--fail-on", "error,warning", str(package)],
                            capture_output=True, text=True)
    output = (result.stdout + result.stderr).strip()
    if result.returncode != 0:
        fail(f"lintian found problems in the package:\n{output}")
    if output:
        print(output, file=sys.stderr)


def release_epoch(identity):
    date = datetime.date.fromisoformat(identity.release_date)
    return int(datetime.datetime(date.year, date.month, date.day,
                                 tzinfo=datetime.timezone.utc).timestamp())


# --- RPM -----------------------------------------------------------------------------------

def make_rpm(identity, args):
    values = identity.substitutions()
    final = args.out_dir / f"{identity.package}-{identity.package_version}-{identity.release}.x86_64.rpm"
    remove_stale(final)
    work = fresh_dir(args.work_dir / "rpm")
    root = work / "root"
    copyright_text = stage_linux(identity, args.program, args.source_dir, root)
    write(root / "usr" / "share" / "licenses" / identity.package / "copyright", copyright_text)
    files = payload_files(root)
    # The licence folder is the package's own, so it is listed too: `rpm -e` removes it.
    values["FILES"] = "\n".join(
        [f"%dir /usr/share/licenses/{identity.package}"] +
        [f"%license {f}" if f.startswith("/usr/share/licenses/") else f for f in files])
    values["PAYLOAD"] = str(root)
    recipe = work / f"{identity.package}.spec"
    recipe.write_text(fill(HERE / "rpm" / "package.rpm.in", values))
    top = work / "rpmbuild"
    run(["rpmbuild", "-bb", "--target", "x86_64", "--define", f"_topdir {top}",
         "--define", "use_source_date_epoch_as_buildtime 1", str(recipe)],
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(release_epoch(identity))))
    built = top / "RPMS" / "x86_64" / final.name
    if not built.is_file():
        fail(f"rpmbuild did not write {final.name}")
    args.signing.rpm(built)
    publish(built, final, work)


# --- Windows installer ---------------------------------------------------------------------

def windows_tool(name):
    tool = shutil.which(f"x86_64-w64-mingw32-{name}")
    if tool is None:
        fail(f"x86_64-w64-mingw32-{name} is missing; run tools/install-deps")
    return tool


def webview_runtime_facts(source_dir):
    """The WebView2 runtime's registry key and download page, read from the program's own
    source, so that the installer looks for the runtime exactly where the program does."""
    header = source_dir / "shell" / "win32" / "webview_runtime.hpp"
    try:
        text = header.read_text()
    except OSError as error:
        fail(f"cannot read {header}: {error}")
    key = re.search(r'webview_runtime_client_key\s*=\s*L"Software\\\\Microsoft\\\\EdgeUpdate'
                    r'\\\\Clients\\\\(\{[0-9A-F-]+\})"', text)
    page = re.search(r'webview_runtime_download_page\s*=\s*L"(https://[^"]+)"', text)
    if not key or not page:
        fail(f"{header} no longer names the runtime's client key and download page as expected")
    return {"WEBVIEW2_CLIENT": key.group(1), "WEBVIEW2_DOWNLOAD": page.group(1)}


def make_nsis(identity, args):
    values = identity.substitutions()
    final = args.out_dir / f"{identity.package}-{identity.version}-x64-setup.exe"
    remove_stale(final)
    work = fresh_dir(args.work_dir / "nsis")
    program = args.program
    if not program.is_file():
        fail(f"Windows program {program} is missing")
    if program.read_bytes()[:2] != b"MZ":
        fail(f"{program} is not a Windows executable")
    icon = windows_icon(identity, args.source_dir)
    parts = re.match(r"^([0-9]+)\.([0-9]+)\.([0-9]+)", identity.version).groups()
    if any(int(p) > 65535 for p in parts):
        fail(f"version {identity.version!r} does not fit a Windows version field (at most 65535)")
    # The installer ships the program stripped; the symbols stay in the build tree.
    stripped = work / f"{identity.package}.exe"
    shutil.copyfile(program, stripped)
    run([windows_tool("strip"), "--strip-unneeded", str(stripped)],
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(release_epoch(identity))))
    args.signing.authenticode(identity, stripped)
    program = stripped
    built = work / "setup.exe"
    defines = {
        "PRODUCT_NAME": identity.product,
        "VERSION": identity.version,
        "VERSION_FOUR": ".".join(parts) + ".0",
        "IDENTIFIER": identity.identifier,
        "PUBLISHER": identity.publisher,
        "PROGRAM_FILE": f"{identity.package}.exe",
        "PROGRAM_SOURCE": str(program.resolve()),
        "ICON": str(icon.resolve()),
        "HOMEPAGE": identity.homepage,
        "COPYRIGHT": f"Copyright {values['COPYRIGHT_YEAR']} {identity.publisher}",
        "OUTFILE": str(built),
        **webview_runtime_facts(args.source_dir),
    }
    for name, value in defines.items():
        if '"' in value or "$" in value or "\n" in value:
            fail(f"{name} {value!r} cannot stand in an NSIS string")
    # The uninstaller is signed while makensis builds it: makensis runs the packager on it
    # through the shell, so the paths in that command are checked for what a shell would read.
    signing = args.signing.authenticode_command(identity)
    if signing is not None:
        settings = work / "uninstaller-signing.json"
        settings.write_text(json.dumps(signing))
        signer = {"SIGN_PYTHON": sys.executable,
                  "SIGN_PACKAGER": str(pathlib.Path(__file__).resolve()),
                  "SIGN_SETTINGS": str(settings.resolve())}
        for name, value in signer.items():
            if re.search(r"[\"$`'\\\n%]", value):
                fail(f"{name} {value!r} cannot stand in the command that signs the uninstaller")
        defines.update(signer)
    command = ["makensis", "-V2", "-INPUTCHARSET", "UTF8"]
    command += [f"-D{name}={value}" for name, value in defines.items()]
    command.append(str(HERE / "windows" / "installer.nsi"))
    run(command)
    if not built.is_file():
        fail("makensis did not write the installer")
    args.signing.authenticode(identity, built)
    publish(built, final, work)


# --- entry ---------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("format", choices=["deb", "rpm", "nsis", "desktop-files"])
    parser.add_argument("--record", type=pathlib.Path, required=True)
    parser.add_argument("--release-date", required=True)
    parser.add_argument("--maintainer", required=True)
    parser.add_argument("--homepage", required=True)
    parser.add_argument("--program", type=pathlib.Path)
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--work-dir", type=pathlib.Path)
    parser.add_argument("--out-dir", type=pathlib.Path, required=True)
    parser.add_argument("--sign-cert", default="")
    parser.add_argument("--sign-key", default="")
    parser.add_argument("--sign-timestamp-url", default="")
    parser.add_argument("--rpm-gpg-key", default="")
    args = parser.parse_args()
    try:
        args.signing = Signing(args)
        try:
            record = json.loads(args.record.read_text())
        except (OSError, ValueError) as error:
            fail(f"cannot read the packaging record {args.record}: {error}")
        identity = Identity(record, args.release_date, args.maintainer, args.homepage)
        if args.format == "desktop-files":
            desktop_files(identity, args.source_dir, args.out_dir)
            return 0
        if args.program is None or args.work_dir is None:
            fail("--program and --work-dir are needed to make a package")
        {"deb": make_deb, "rpm": make_rpm, "nsis": make_nsis}[args.format](identity, args)
    except PackagingError as error:
        print(f"packaging {args.format} failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "sign-uninstaller":
        sys.exit(sign_uninstaller(sys.argv[2], sys.argv[3]))
    sys.exit(main())
