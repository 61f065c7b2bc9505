#!/usr/bin/env bash
# Makes dist/kavrel-windows-x64.msi, the Windows installer beside the zip,
# from the zip's own contents (kavrel.exe, ffmpeg.exe, the guides, licenses/)
# with Debian's wixl (package wixl). It installs for the user alone, with no
# administrator rights, into %LOCALAPPDATA%\Programs\Kavrel; adds a
# Start-menu shortcut that starts Kavrel in the user's Documents folder (so
# videos go to Documents\Sorvane); is listed in Apps for removal, which takes
# away all it installed and leaves the videos; and replaces an older version
# in place (one upgrade code for every version).
#
#   scripts/windows-msi.sh [--zip PATH] [--output PATH] [--version X.Y.Z]
#
# The version defaults to the project's (CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

zip="$root/dist/kavrel-windows-x64.zip"
output="$root/dist/kavrel-windows-x64.msi"
version=$(sed -n 's/^project(kavrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
while (($#)); do
  case "$1" in
    --zip) zip="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
output=$(realpath -m "$output")
[ -f "$zip" ] || { echo "$0: no such file: $zip" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$0: bad version '$version'" >&2; exit 1; }
command -v wixl >/dev/null || { echo "$0: wixl is missing (scripts/windows.sh installs it)" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "$zip" "$stage/files"
for file in kavrel.exe ffmpeg.exe licenses/kavrel.txt; do
  [ -f "$stage/files/$file" ] || { echo "$0: the zip lacks $file" >&2; exit 1; }
done

python3 - "$stage/files" "$version" >"$stage/kavrel.wxs" <<'PYTHON'
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

files, version = sys.argv[1], sys.argv[2]
# The same for every version: Windows knows versions of one product by it.
upgrade_code = "6A0E5E34-7C1B-4C1E-9E0B-2B7C1D6F4A11"
namespace = uuid.UUID(upgrade_code)


def guid(name):
    """A component's GUID, the same in every version."""
    return str(uuid.uuid5(namespace, name)).upper()


def keypath(name):
    # Per-user components are known by a value of the user's registry.
    return ('<RegistryValue Root="HKCU" Key="Software\\Kavrel\\Installed" Name=%s '
            'Type="integer" Value="1" KeyPath="yes"/>' % quoteattr(name))


folders = {}
for folder, _, names in os.walk(files):
    relative = os.path.relpath(folder, files)
    folders[relative] = sorted(names)

counter = iter(range(1, 10**6))
ascii_names = {"使用说明.txt": "README.zh-CN.txt"}
lines = []


def emit_folder(relative, depth):
    pad = "  " * depth
    key = relative.replace(os.sep, "/")
    ident = "folder_%d" % next(counter)
    if relative != ".":
        lines.append('%s<Directory Id="%s" Name=%s>' %
                     (pad, ident, quoteattr(os.path.basename(relative))))
    folder_id = "INSTALLDIR" if relative == "." else ident
    lines.append('%s  <Component Id="%s_files" Guid="%s" Win64="yes">' %
                 (pad, folder_id, guid("folder:" + key)))
    lines.append("%s    %s" % (pad, keypath("folder:" + key)))
    for name in folders[relative]:
        # wixl takes sources relative to the folder it runs in.
        path = os.path.normpath(os.path.join(os.path.basename(files), relative, name))
        # wixl 0.101 loses file names outside ASCII (Windows then installs
        # the file under another table's string): such a file is installed
        # under an ASCII name of its own.
        installed = ascii_names.get(name, name)
        if not installed.isascii():
            sys.exit("windows-msi: no ASCII name for %s" % name)
        lines.append('%s    <File Id="file_%d" Name=%s Source=%s/>' %
                     (pad, next(counter), quoteattr(installed), quoteattr(path)))
    lines.append('%s    <RemoveFolder Id="%s_remove" On="uninstall"/>' % (pad, folder_id))
    lines.append("%s  </Component>" % pad)
    components.append("%s_files" % folder_id)
    children = sorted(
        other for other in folders
        if other != "." and os.path.dirname(other) == ("" if relative == "." else relative))
    for child in children:
        emit_folder(child, depth + 1)
    if relative != ".":
        lines.append("%s</Directory>" % pad)


components = []
emit_folder(".", 0)
body = "\n".join("            " + line for line in lines)
refs = "\n".join('      <ComponentRef Id="%s"/>' % c for c in components)

print("""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Kavrel" Version="%(version)s" Manufacturer="the Kavrel developers"
           Language="2052" Codepage="65001" UpgradeCode="%(upgrade_code)s">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"
             Description="Kavrel %(version)s" Comments="Downloads videos of the Bilibili site"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Kavrel is already installed."/>
    <Media Id="1" Cabinet="kavrel.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Property Id="ARPURLINFOABOUT" Value="https://www.bilibili.com/"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="UserProgramsFolder" Name="Programs">
          <Component Id="programs_folder" Guid="%(programs_guid)s" Win64="yes">
            %(programs_key)s
            <RemoveFolder Id="programs_remove" On="uninstall"/>
          </Component>
          <Directory Id="INSTALLDIR" Name="Kavrel">
%(body)s
          </Directory>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder">
        <Component Id="start_menu" Guid="%(menu_guid)s" Win64="yes">
          <Shortcut Id="start_menu_shortcut" Name="Kavrel" Description="Kavrel"
                    Target="[INSTALLDIR]kavrel.exe" WorkingDirectory="PersonalFolder"/>
          %(menu_key)s
        </Component>
      </Directory>
      <Directory Id="PersonalFolder"/>
    </Directory>
    <Feature Id="Kavrel" Level="1">
      <ComponentRef Id="programs_folder"/>
      <ComponentRef Id="start_menu"/>
%(refs)s
    </Feature>
  </Product>
</Wix>""" % {
    "version": version,
    "upgrade_code": upgrade_code,
    "programs_guid": guid("programs folder"),
    "programs_key": keypath("programs folder"),
    "menu_guid": guid("start menu"),
    "menu_key": keypath("start menu"),
    "body": body,
    "refs": refs,
})
PYTHON

mkdir -p "$(dirname "$output")"
(cd "$stage" && wixl --arch x64 --output "$output.part" kavrel.wxs)
mv "$output.part" "$output"
echo "windows-msi: made $output"
