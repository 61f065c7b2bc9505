#!/usr/bin/env bash
# Makes dist/kavrel-windows-x64.zip, the package a Windows user unpacks and
# starts: kavrel.exe, ffmpeg.exe beside it, the guides in Chinese and English
# (packaging/windows/) and, in licenses/, Kavrel's own licence (kavrel.txt)
# and the licence texts of everything bundled with where its source comes from (Debian's source package and
# version). The zip is the same, byte for byte, from the same inputs.
#
#   scripts/windows-package.sh --kavrel PATH --ffmpeg PATH [options]
#
#   --sources DIR        folder holding the Debian source trees the bundled
#                        libraries and ffmpeg were built from (as unpacked by
#                        apt-get source); their licence files and
#                        debian/changelog are used. A component without a
#                        tree there takes the copyright file and version of
#                        the installed Debian package instead, with a warning.
#   --ffmpeg-configuration FILE
#                        how ffmpeg.exe was configured (its configure
#                        command line), added to FFmpeg's licence file
#   --also SOURCE[:PACKAGE]
#                        one more bundled component, by Debian source package
#                        (and installed package to fall back on); repeatable
#   --output PATH        default dist/kavrel-windows-x64.zip
#
# Entry times come from SOURCE_DATE_EPOCH, else the time of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

kavrel="" ffmpeg="" sources="" ffmpeg_configuration=""
output="$root/dist/kavrel-windows-x64.zip"
also=()
while (($#)); do
  case "$1" in
    --kavrel) kavrel="$2"; shift 2 ;;
    --ffmpeg) ffmpeg="$2"; shift 2 ;;
    --sources) sources="$2"; shift 2 ;;
    --ffmpeg-configuration) ffmpeg_configuration="$2"; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --output) output="$2"; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$kavrel" ] || [ -z "$ffmpeg" ]; then usage; fi
for file in "$kavrel" "$ffmpeg" ${ffmpeg_configuration:+"$ffmpeg_configuration"}; do
  [ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 1; }
done
if [ -n "$sources" ] && [ ! -d "$sources" ]; then
  echo "$0: no such folder: $sources" >&2
  exit 1
fi

# What is bundled: name in licenses/, Debian source package, installed package
# whose copyright file stands in when no source tree is given, and the
# licence files of the source tree (its debian/copyright is always added).
components=(
  "curl|curl|libcurl4|COPYING"
  "libxml2|libxml2|libxml2|Copyright"
  "zlib|zlib|zlib1g|LICENSE"
  "brotli|brotli|libbrotli1|LICENSE"
  "ffmpeg|ffmpeg|libavcodec59|LICENSE.md COPYING.LGPLv2.1"
  "mingw-w64|mingw-w64|mingw-w64-common|COPYING mingw-w64-libraries/winpthreads/COPYING"
  "gcc-runtime|gcc-mingw-w64|gcc-mingw-w64-base|"
)
for extra in "${also[@]}"; do
  source_package="${extra%%:*}"
  package="${extra#*:}"
  components+=("$source_package|$source_package|$package|COPYING LICENSE LICENSE.txt")
done

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/licenses"

# Text for Windows: CRLF line ends; the guides also start with a UTF-8 byte
# order mark, by which Notepad knows their encoding.
windows_text() { sed 's/\r$//; s/$/\r/' "$1"; }
with_bom() { printf '\xEF\xBB\xBF'; windows_text "$1"; }

cp "$kavrel" "$stage/kavrel.exe"
cp "$ffmpeg" "$stage/ffmpeg.exe"
with_bom "packaging/windows/使用说明.txt" >"$stage/使用说明.txt"
with_bom "packaging/windows/README.txt" >"$stage/README.txt"
windows_text LICENSE >"$stage/licenses/kavrel.txt"

# The Debian source tree of a source package in --sources, found by the name
# in its debian/changelog.
source_tree() {
  [ -n "$sources" ] || return 1
  local changelog
  for changelog in "$sources"/*/debian/changelog "$sources"/*/*/debian/changelog; do
    [ -f "$changelog" ] || continue
    if [ "$(head -n1 "$changelog" | cut -d' ' -f1)" = "$1" ]; then
      dirname "$(dirname "$changelog")"
      return 0
    fi
  done
  return 1
}

for component in "${components[@]}"; do
  IFS='|' read -r name source_package package licence_files <<<"$component"
  licence="$stage/licenses/$name.txt"
  if tree="$(source_tree "$source_package")"; then
    version="$(head -n1 "$tree/debian/changelog" | sed -n 's/^[^ ]* (\([^)]*\)).*/\1/p')"
    files=()
    for file in $licence_files debian/copyright; do
      [ -f "$tree/$file" ] && files+=("$tree/$file")
    done
  else
    version="$(dpkg-query -W -f='${source:Version}' "$package" 2>/dev/null || true)"
    files=("/usr/share/doc/$package/copyright")
    if [ -z "$version" ] || [ ! -f "${files[0]}" ]; then
      echo "$0: no source tree of $source_package in ${sources:-(none given)}," \
        "and $package is not installed" >&2
      exit 1
    fi
    echo "$0: warning: no source tree of $source_package; using the copyright file" \
      "and version of the installed $package" >&2
  fi
  {
    echo "$name"
    echo "Debian source package: $source_package, version $version (Debian 12 \"bookworm\")"
    # --only-source: a source package may share its name with a binary
    # package (brotli does), whose versions apt would look at first.
    echo "Source code: run \`apt-get source --only-source $source_package=$version\` on Debian 12."
    if [ "$name" = ffmpeg ] && [ -n "$ffmpeg_configuration" ]; then
      echo
      echo "ffmpeg.exe was built from that source, configured with:"
      cat "$ffmpeg_configuration"
    fi
    for file in "${files[@]}"; do
      shown="$file"
      [ -n "$tree" ] && shown="$source_package/${file#"$tree/"}"
      echo
      echo "-------- $shown --------"
      echo
      cat "$file"
    done
  } >"$licence.lf"
  windows_text "$licence.lf" >"$licence"
  rm "$licence.lf"
done

epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}"
mkdir -p "$(dirname "$output")"
python3 - "$stage" "$output" "$epoch" <<'EOF'
import os
import sys
import time
import zipfile

stage, output, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Zip times have no zone and start in 1980.
stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
names = sorted(
    os.path.relpath(os.path.join(folder, file), stage).replace(os.sep, "/")
    for folder, _, files in os.walk(stage)
    for file in files
)
temporary = output + ".part"
with zipfile.ZipFile(temporary, "w") as archive:
    for name in names:
        entry = zipfile.ZipInfo(name, date_time=stamp)
        # Unix modes beside the DOS archive bit: unzip then reads names
        # flagged as UTF-8 as such, which it does not for DOS-made entries.
        entry.create_system = 3
        mode = 0o100755 if name.endswith(".exe") else 0o100644
        entry.external_attr = mode << 16 | 0x20
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(stage, name), "rb") as file:
            # Names outside ASCII are stored as UTF-8 and flagged so.
            archive.writestr(entry, file.read(), compresslevel=9)
os.replace(temporary, output)
EOF
echo "wrote $output"
sha256sum "$output"
