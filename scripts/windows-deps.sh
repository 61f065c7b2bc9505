#!/usr/bin/env bash
# Builds what the Windows build links or runs, for x86_64-w64-mingw32, from
# Debian's own sources: libxml2, libcurl (Schannel), libbrotli and a small
# ffmpeg.exe from their bookworm source packages (apt-get source: the original tarball
# with Debian's patches applied), GoogleTest from the sources that Debian's
# googletest package installs. Each goes into a folder of its own in a cache
# outside the clone, shared by every clone on the machine,
#   ${XDG_CACHE_HOME:-~/.cache}/kavrel/windows-deps/<name>-<Debian version>-<recipe>/prefix
# (KAVREL_WINDOWS_CACHE names another cache folder), and is built only when
# that folder has no finished build: a new Debian version or a change of the
# recipe (this script's steps for it, the toolchain file and the compiler)
# gives a new folder. Writes build/windows-deps/prefixes.cmake, which the
# toolchain file reads, and build/windows-deps/current/, the source trees of
# this build, both in the clone.
#
# The version wanted is the newest the archive lists, for libbrotli the one the
# Linux build links; when its files cannot be fetched, the next listed version
# that can be is built instead, with a line saying so
# (scripts/windows-source-versions.sh chooses).
#
# Expects the packages of scripts/windows.sh and a deb-src entry
# (scripts/windows-sources.sh).
set -euo pipefail
shopt -s inherit_errexit
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/windows-source-versions.sh
source "$repo/scripts/windows-source-versions.sh"
deps="$repo/build/windows-deps"
cache="${KAVREL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrel/windows-deps}"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs=2
mingw_zlib=/usr/$triple/lib/libz.a
mingw_include=/usr/$triple/include

say() { echo "windows-deps: $*" >&2; }

# The versions of source package $1 that the archive lists, newest first.
listed_versions() {
  local listed
  mapfile -t listed < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  newest_first "${listed[@]}"
}

installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# Unpacks source package $1 at version $2 into ./src, Debian patches applied.
fetch_source() {
  mkdir -p download
  (cd download && apt-get source -q "$1=$2" >../fetch.log 2>&1) || {
    cat fetch.log >&2
    return 1
  }
  local unpacked
  unpacked=$(find download -mindepth 1 -maxdepth 1 -type d | head -1)
  mv "$unpacked" src
  rm -rf download
}

# The toolchain file would also read the prefixes of the builds before; each
# library is built against the compiler's own folders alone.
cmake_cross() {
  KAVREL_WINDOWS_DEPS=/nonexistent cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$PWD/prefix" -DBUILD_SHARED_LIBS=OFF "$@" >configure.log 2>&1 || {
    tail -40 configure.log >&2
    return 1
  }
}

build_and_install() {
  cmake --build build -j "$jobs" >build.log 2>&1 || {
    tail -40 build.log >&2
    return 1
  }
  cmake --install build >install.log 2>&1
}

# HTML parser and XPath only: no Python, ICU, LZMA, iconv (the pages are
# UTF-8, which libxml2 reads itself) or network code.
build_libxml2() {
  fetch_source libxml2 "$1"
  cmake_cross -S src -B build \
    -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_MODULES=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_ZLIB=ON -DZLIB_LIBRARY="$mingw_zlib" -DZLIB_INCLUDE_DIR="$mingw_include"
  build_and_install
}

# HTTP and HTTPS only, TLS by Schannel against the Windows certificate store;
# zlib for gzip-encoded answers.
build_curl() {
  fetch_source curl "$1"
  local off=()
  for protocol in LDAP LDAPS RTSP FTP FILE TELNET DICT TFTP GOPHER POP3 IMAP SMTP SMB MQTT; do
    off+=("-DCURL_DISABLE_$protocol=ON")
  done
  cmake_cross -S src -B build "${off[@]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_GSSAPI=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DUSE_WIN32_LDAP=OFF -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_ZLIB=ON -DZLIB_LIBRARY="$mingw_zlib" \
    -DZLIB_INCLUDE_DIR="$mingw_include"
  build_and_install
}

# The br decoder (libbrotlidec) and, for the tests alone, the encoder
# (libbrotlienc), from the source version of the libbrotli that the Linux
# build links. Static only: brotli's CMake build makes DLLs too, which are
# removed, and its static libraries are renamed as Debian names them (without
# "-static"), so that "-lbrotlidec" can only mean the static one. Fetched by
# source name (--only-source): "brotli" also names a binary package, whose
# versions apt would look at first.
build_brotli() {
  mkdir -p download
  (cd download && apt-get source -q --only-source "brotli=$1" >../fetch.log 2>&1) || {
    cat fetch.log >&2
    return 1
  }
  local unpacked
  unpacked=$(find download -mindepth 1 -maxdepth 1 -type d | head -1)
  mv "$unpacked" src
  rm -rf download
  cmake_cross -S src -B build -DBROTLI_DISABLE_TESTS=ON
  build_and_install
  local part
  for part in common dec enc; do
    mv "prefix/lib/libbrotli$part-static.a" "prefix/lib/libbrotli$part.a"
  done
  rm -f prefix/lib/*.dll.a prefix/bin/*.dll
}

build_googletest() {
  cmake_cross -S /usr/src/googletest -B build -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  build_and_install
}

# ffmpeg.exe for one job: joining an MP4 video stream and an MP4 audio
# stream by copying them. Demuxer and muxers for MP4/MOV, the file protocol,
# the parsers that stream copy consults, no network, no GPL parts, no
# external libraries, no assembly (nothing is decoded).
build_ffmpeg() {
  fetch_source ffmpeg "$1"
  # The commas are ffmpeg's lists, not array separators.
  # shellcheck disable=SC2054
  local configuration=(
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix="$triple-"
    --cc="$triple-gcc-posix" --cxx="$triple-g++-posix" --pkg-config=false
    --disable-everything --disable-autodetect --enable-w32threads
    --disable-network --disable-doc --disable-debug --disable-x86asm
    --disable-programs --enable-ffmpeg --disable-avdevice --disable-postproc
    --enable-static --disable-shared --extra-ldflags=-static
    --enable-protocol=file --enable-demuxer=mov --enable-muxer=mp4,mov
    --enable-parser=h264,hevc,aac,mpeg4video,av1
    --enable-bsf=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,vp9_superframe
  )
  # Kept for the licence notes of the Windows package.
  echo "./configure ${configuration[*]}" >configuration.txt
  mkdir -p build
  (cd build && ../src/configure --prefix="$PWD/../prefix" "${configuration[@]}" \
    >../configure.log 2>&1) || {
    tail -40 configure.log >&2
    return 1
  }
  make -C build -j "$jobs" >build.log 2>&1 || {
    tail -40 build.log >&2
    return 1
  }
  make -C build install >install.log 2>&1
}

compiler_id() {
  echo "$(installed_version g++-mingw-w64-x86-64-posix) $(installed_version gcc-mingw-w64-x86-64-posix)"
  # The file's content only: the same recipe in another clone is the same.
  sha256sum <"$toolchain"
}

# The folder of NAME at VERSION in the cache: the version and the recipe.
cache_dir() {
  local name=$1 version=$2 recipe
  recipe=$({ declare -f "build_$name" fetch_source cmake_cross build_and_install; compiler_id; } |
    sha256sum | cut -c1-16)
  # An epoch's colon would upset make in a path; file names never carry it.
  echo "$cache/$name-${version#*:}-$recipe"
}

# Two clones building at once take turns: a lock per folder, held from the
# look into the cache until the build there is finished.
take_lock() {
  mkdir -p "$cache"
  exec {lock}>"$1.lock"
  flock "$lock"
}

release_lock() {
  exec {lock}>&-
}

# try_source NAME VERSION LOG (see scripts/windows-source-versions.sh): ready
# when the cache holds a finished build, or once the source's files are
# downloaded into the folder, where the build's own `apt-get source` finds
# them. Holds the folder's lock when ready.
try_source() {
  local dir
  dir=$(cache_dir "$1" "$2")
  take_lock "$dir"
  [ ! -f "$dir/finished" ] || return 0
  if rm -rf "$dir" && mkdir -p "$dir/download" &&
    (cd "$dir/download" && apt-get source -q --download-only --only-source "$1=$2") >"$3" 2>&1; then
    return 0
  fi
  rm -rf "$dir"
  release_lock
  return 1
}

# build_in NAME VERSION DIR: builds NAME in DIR, whose lock is held, unless
# DIR holds a finished build. A folder counts only once its build has
# finished: one left by a build that was stopped is built again. (It is
# built where it stays, since CMake and make write the prefix's own path
# into what they install.)
build_in() {
  local name=$1 version=$2 dir=$3
  if [ -f "$dir/finished" ]; then
    say "$name $version from the cache ($dir)"
    return
  fi
  say "building $name $version (log in $dir)"
  local start=$SECONDS
  (
    cd "$dir"
    "build_$name" "$version"
  ) >&2
  echo "$((SECONDS - start))" >"$dir/seconds"
  echo "${dir##*-}" >"$dir/finished"
  say "built $name $version in $((SECONDS - start)) s"
}

# source_dep NAME WANTED: builds source package NAME at the version chosen
# (WANTED first, see choose_source_version) unless the cache holds it; prints
# the folder.
source_dep() {
  local name=$1 wanted=$2 listed how=built dir
  mapfile -t listed < <(listed_versions "$name")
  choose_source_version "$name" "$wanted" "${listed[@]}"
  dir=$(cache_dir "$name" "$chosen")
  [ ! -f "$dir/finished" ] || how=cached
  build_in "$name" "$chosen" "$dir"
  [ "$chosen" = "$wanted" ] || fallback_line "$name" "$how" >&2
  release_lock
  echo "$dir"
}

# dep NAME VERSION: the same for what is built from files installed here.
dep() {
  local name=$1 version=$2 dir
  dir=$(cache_dir "$name" "$version")
  take_lock "$dir"
  if [ ! -f "$dir/finished" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
  fi
  build_in "$name" "$version" "$dir"
  release_lock
  echo "$dir"
}

main() {
  mkdir -p "$deps"
  local libxml2 curl brotli googletest ffmpeg
  libxml2=$(source_dep libxml2 "$(listed_versions libxml2 | head -n1)")
  curl=$(source_dep curl "$(listed_versions curl | head -n1)")
  brotli=$(source_dep brotli "$(dpkg-query -W -f='${source:Version}' libbrotli-dev)")
  googletest=$(dep googletest "$(installed_version googletest)")
  ffmpeg=$(source_dep ffmpeg "$(listed_versions ffmpeg | head -n1)")

  # The source trees and ffmpeg's configuration of this build, for the licence
  # notes of the Windows package (scripts/windows-package.sh --sources).
  rm -rf "$deps/current"
  mkdir -p "$deps/current"
  local dir
  for dir in "$libxml2" "$curl" "$brotli" "$ffmpeg"; do
    ln -s "$dir/src" "$deps/current/$(basename "$dir")"
  done
  cp "$ffmpeg/configuration.txt" "$deps/current/ffmpeg-configuration.txt"

  cat >"$deps/prefixes.cmake.new" <<EOF
# Written by scripts/windows-deps.sh.
set(KAVREL_WINDOWS_PREFIXES "$libxml2/prefix;$curl/prefix;$brotli/prefix;$googletest/prefix")
# pkg-config reads the Windows builds' files alone, never the Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "$brotli/prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(KAVREL_WINDOWS_FFMPEG "$ffmpeg/prefix/bin/ffmpeg.exe")
EOF
  mv "$deps/prefixes.cmake.new" "$deps/prefixes.cmake"
}

# Sourced (by its test), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main
fi
