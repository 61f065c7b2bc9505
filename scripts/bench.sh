#!/usr/bin/env bash
# Throughput benchmark: Kavrel's download job against the curl command-line
# tool plus the same ffmpeg join, both fetching over HTTPS from a private
# nginx on 127.0.0.1, and the same job with its console in a terminal (xterm
# on a private Xvfb display); then the capped measure, where each connection
# is held to a speed as the site's CDN does, first by nginx itself, then by
# a far link in front of it. This script only runs things:
# it starts and stops the servers, runs the jobs and writes one row per job
# into build/bench-results/. bench/report.py turns those rows into the
# figures, docs/performance.md, docs/throughput.png and docs/capped.png.
#
#   scripts/bench.sh [--rounds N] [--video-mb N] [--audio-mb N]
#                    [--plot-sizes "50 200 600"] [--plot-rounds N]
#                    [--rss-sizes "100 1000"] [--page-runs N] [--no-docs]
#                    [--terminal-only]
#                    [--caps "512 1024 2048 4096"] [--capped-rounds N]
#                    [--links "1024:50 1024:100 2048:50 2048:100"]
#                    [--capped] [--wine]
#
# nginx serves HTTPS (TLS 1.2 and 1.3) with a certificate for 127.0.0.1 that
# a test authority made for the run signed; Kavrel trusts that authority
# through its settings (the driver's CA_BUNDLE), curl with --cacert and
# aria2c with --ca-certificate, and no one anything else.
#
# Sizes are in MB (10^6 bytes). --video-mb is the video stream of the main
# rounds and of the terminal measure; the audio stream is --audio-mb there
# and a tenth of the video stream at the plot and memory sizes.
# --terminal-only runs just the terminal measure (--rounds rounds) and
# rewrites only its section of docs/performance.md.
#
# The capped measure: nginx's limit_rate holds each connection to each of
# --caps in turn, in KiB/s (1024 bytes a second: 2048 is nginx's
# "limit_rate 2m"), serving a video stream of 30 MB and an audio stream of
# 3 MB. At each cap, --capped-rounds rounds of Kavrel's download phase, curl
# (one connection a stream) and aria2c -x8 -s8 -k1M take turns, each fetching
# the two streams one after the other, and aria2c -x16 -s16 -j16 -k1M
# fetches both at once from one input list. Then the far link: for each
# --links RATE:DELAY (KiB/s and ms one way), bench/capped_link.cpp stands
# between the clients and nginx, holding each TCP connection to RATE from its
# first byte (idle time earns no credit) and each direction DELAY ms (a new
# connection's first request one round trip more, for TCP's handshake); the
# same four sides take turns there, Kavrel's whole job noted too. Before the
# links, the link alone is measured: 32 connections at once at 2 MiB/s and
# 50 ms, each fetching 8 MiB with curl, with the link's own lag and CPU
# time. One more job of Kavrel, not timed, runs under strace to count how
# often it opens the authority's file and how many connections it makes, on
# the open loopback and on the first link. --capped runs just the capped
# measure and rewrites only its section of docs/performance.md and
# docs/capped.png. At the default caps a round of the limit_rate measure
# takes about 4 minutes when Kavrel and curl each use one connection a
# stream (33 MB at 512 KiB/s alone is a minute); the default links take
# about 9 minutes for three rounds, the link check half a minute; --capped
# in all about 20 minutes.
#
# --wine adds kavrel.exe to the far link's rounds: the same job, cross-built
# for Windows (the windows-bench preset: the driver's job alone, ffmpeg.exe
# beside it) and run under Wine with scripts/wine.sh, a fifth side that takes
# its turn with the others, so that its download phase and whole job are
# measured under the same load as the Linux build's. It trusts the test
# authority as kavrel.exe trusts any: through the Windows store, of a Wine
# prefix made for the run (the authority added to its root store) and
# removed after it; it is given no bundle. One more job of it, not timed,
# runs under strace on the first link as above. Needs the Windows build's
# tools (scripts/windows.sh installs them; scripts/windows-deps.sh, run
# here, builds the libraries once). Adds half a minute for the prefix, and
# makes each round on a link about a fifth longer.
#
# Generated media are kept in build/bench-cache and reused. Nothing is sent
# anywhere but 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
arguments="$*"

rounds=7 video_mb=600 audio_mb=60 plot_sizes="50 200 600" plot_rounds=3
rss_sizes="100 1000" page_runs=15 report_flags=() terminal_only=0
caps="512 1024 2048 4096" capped_rounds=3 capped_only=0 wine=0
links="1024:50 1024:100 2048:50 2048:100"
while (($#)); do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --video-mb) video_mb=$2; shift 2 ;;
    --audio-mb) audio_mb=$2; shift 2 ;;
    --plot-sizes) plot_sizes=$2; shift 2 ;;
    --plot-rounds) plot_rounds=$2; shift 2 ;;
    --rss-sizes) rss_sizes=$2; shift 2 ;;
    --page-runs) page_runs=$2; shift 2 ;;
    --no-docs) report_flags+=(--no-docs); shift ;;
    --terminal-only) terminal_only=1; report_flags+=(--terminal-only); shift ;;
    --caps) caps=$2; shift 2 ;;
    --capped-rounds) capped_rounds=$2; shift 2 ;;
    --links) links=$2; shift 2 ;;
    --capped) capped_only=1; report_flags+=(--capped-only); shift ;;
    --wine) wine=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done
read -r -a plot_list <<<"$plot_sizes"
read -r -a rss_list <<<"$rss_sizes"
read -r -a cap_list <<<"$caps"
read -r -a link_list <<<"$links"
for n in "$rounds" "$video_mb" "$audio_mb" "$plot_rounds" "$page_runs" "${plot_list[@]}" \
  "${rss_list[@]}" "$capped_rounds" "${cap_list[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: not a positive whole number: $n" >&2; exit 2; }
done
((${#rss_list[@]} >= 2)) || { echo "bench: --rss-sizes needs two sizes" >&2; exit 2; }
((${#cap_list[@]} >= 1)) || { echo "bench: --caps needs a cap" >&2; exit 2; }
((${#link_list[@]} >= 1)) || { echo "bench: --links needs a link" >&2; exit 2; }
for l in "${link_list[@]}"; do
  [[ "$l" =~ ^[1-9][0-9]*:[0-9]+$ ]] || { echo "bench: not RATE:DELAY: $l" >&2; exit 2; }
done
((terminal_only && capped_only)) &&
  { echo "bench: --terminal-only and --capped each run one measure: give one" >&2; exit 2; }
((terminal_only && wine)) &&
  { echo "bench: --wine runs on the far links, which --terminal-only leaves out" >&2; exit 2; }
# The capped measure's streams (MB): video, then audio.
capped_video_mb=30 capped_audio_mb=3

say() { echo "bench: $*" >&2; }
fail() { say "$*"; exit 1; }

bash scripts/setup-bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kavrel_bench_driver capped_link
driver=$repo/build/release/bench/kavrel_bench_driver
link_program=$repo/build/release/bench/capped_link
wine_driver=$repo/build/windows-bench/bench/kavrel_bench_driver.exe
if ((wine)); then
  for tool in wine wineserver x86_64-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null ||
      { echo "bench: --wine needs $tool: run scripts/windows.sh --no-test once" >&2; exit 1; }
  done
  bash scripts/windows-deps.sh
  cmake --preset windows-bench >/dev/null
  cmake --build --preset windows-bench --target kavrel_bench_driver
  [ -f "$(dirname "$wine_driver")/ffmpeg.exe" ] ||
    { echo "bench: no ffmpeg.exe beside $wine_driver" >&2; exit 1; }
fi
cache=$repo/build/bench-cache
results=$repo/build/bench-results
mkdir -p "$cache"
rm -rf "$results" && mkdir -p "$results"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench.XXXXXX")
nginx_pid="" xvfb_pid="" xterm_pid="" display="" link_pid="" wine_prefix=""
stop() { if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  stop "$link_pid"; stop "$xterm_pid"; stop "$xvfb_pid"; stop "$nginx_pid"
  # The run's own Wine server, and every program of its prefix.
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$wine_prefix wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- media ------------------------------------------------------------------
# A ten-second clip of each kind, looped with stream copy to the size wanted.
# clip KIND: makes the clip once and prints its path.
clip() {
  local path=$cache/clip-$1.mp4
  if [ ! -s "$path" ]; then
    say "making the $1 clip"
    if [ "$1" = video ]; then
      ffmpeg -loglevel error -y -f lavfi \
        -i "testsrc2=size=1280x720:rate=30:duration=10,noise=alls=20:allf=t" -c:v libx264 \
        -preset ultrafast -b:v 3200k -maxrate 3200k -bufsize 6400k -pix_fmt yuv420p \
        -f mp4 "$path.part"
    else
      ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
        -ac 2 -c:a aac -b:a 320k -f mp4 "$path.part"
    fi
    mv "$path.part" "$path"
  fi
  echo "$path"
}

# media KIND MB: prints the path of a stream of about MB megabytes.
media() {
  local source path=$cache/$1-${2}MB.m4s loops
  if [ ! -s "$path" ]; then
    source=$(clip "$1")
    loops=$((($2 * 1000000 + $(stat -c %s "$source") / 2) / $(stat -c %s "$source") - 1))
    ((loops < 0)) && loops=0
    say "making $1 stream of about $2 MB"
    ffmpeg -loglevel error -y -stream_loop "$loops" -i "$source" -c copy -f mp4 "$path.part"
    mv "$path.part" "$path"
  fi
  echo "$path"
}
audio_for() { if [ "$1" = "$video_mb" ]; then echo "$audio_mb"; else echo $(($1 / 10)); fi; }
pair_bytes() { echo $(($(stat -c %s "$(media video "$1")") + $(stat -c %s "$(media audio "$(audio_for "$1")")"))); }

# --- the stand-in site --------------------------------------------------------
port=$("$driver" free-port)
origin=https://127.0.0.1:$port
site=$work/site
mkdir -p "$site/www/video" "$site/temp" "$site/tls"

# A test authority of this run and the site's certificate for 127.0.0.1,
# which it signs. ca is what every client trusts.
ca=$site/tls/authority.pem
make_certificates() {
  local tls=$site/tls key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${key[@]}" -days 2 -subj "/CN=Kavrel bench authority" \
    -keyout "$tls/authority.key" -out "$ca" 2>/dev/null
  openssl req "${key[@]}" -subj "/CN=127.0.0.1" -keyout "$tls/server.key" \
    -out "$tls/server.csr" 2>/dev/null
  # Wine 8's crypt32 holds a host name only against the DNS names of a
  # certificate, never its addresses: kavrel.exe under Wine (--wine) finds
  # 127.0.0.1 among those. Every other client goes by the address.
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n' \
    >"$tls/server.ext"
  openssl x509 -req -days 2 -in "$tls/server.csr" -CA "$ca" -CAkey "$tls/authority.key" \
    -CAcreateserial -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
}
make_certificates || fail "cannot make the test certificates"
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi
sed -e "s|@USER_LINE@|$user_line|" -e "s|@SITE@|$site|g" -e "s|@PORT@|$port|" \
  bench/nginx.conf.in >"$site/nginx.conf"
# The capped measure's streams at /capped/KIB/, each request (so each
# connection, which carries one at a time) held to KIB KiB/s.
: >"$site/capped.conf"
if ((!terminal_only)); then
  for cap in "${cap_list[@]}"; do
    echo "location /capped/$cap/ { alias $site/www/capped/; limit_rate ${cap}k; }" \
      >>"$site/capped.conf"
  done
fi

title=kavrel_bench
# serve_pair VIDEO_MB: the page /video/avVIDEO_MB with both streams.
serve_pair() {
  local v=$1 dir=$site/www/s$1
  mkdir -p "$dir"
  ln -sf "$(media video "$v")" "$dir/video.m4s"
  ln -sf "$(media audio "$(audio_for "$v")")" "$dir/audio.m4s"
  "$driver" video-page "$title" "$origin/s$v/audio.m4s" "$origin/s$v/video.m4s" \
    >"$site/www/video/av$v"
}
all_sizes=$(printf '%s\n' "$video_mb" "${plot_list[@]}" "${rss_list[@]}" | sort -un)
((terminal_only)) && all_sizes=$video_mb
((capped_only)) && all_sizes=""
for v in $all_sizes; do serve_pair "$v"; done
first_page=$origin/video/av$video_mb

# capped_av KIB: the video page whose streams come at KIB KiB/s a connection.
capped_av() { echo $((900000 + $1)); }
capped_video="" capped_audio="" capped_bytes=0
if ((!terminal_only)); then
  capped_video=$(media video "$capped_video_mb")
  capped_audio=$(media audio "$capped_audio_mb")
  capped_bytes=$(($(stat -c %s "$capped_video") + $(stat -c %s "$capped_audio")))
  mkdir -p "$site/www/capped"
  ln -sf "$capped_video" "$site/www/capped/video.m4s"
  ln -sf "$capped_audio" "$site/www/capped/audio.m4s"
  for cap in "${cap_list[@]}"; do
    "$driver" video-page "$title" "$origin/capped/$cap/audio.m4s" \
      "$origin/capped/$cap/video.m4s" >"$site/www/video/av$(capped_av "$cap")"
  done
  ((capped_only)) && first_page=$origin/video/av$(capped_av "${cap_list[0]}")
fi

nginx -p "$site" -c "$site/nginx.conf" -e "$site/error.log" -g "daemon off;" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s --cacert "$ca" -o /dev/null "$first_page" && break
  sleep 0.1
done
curl -s -f --cacert "$ca" -o /dev/null "$first_page" || fail "nginx did not start"
say "stand-in site at $origin (nginx pid $nginx_pid)"

# The download headers, as the job sends them, for the reference's curl.
"$driver" headers "$origin" >"$work/headers.txt"
download_headers=(--cacert "$ca") aria2c_headers=("--ca-certificate=$ca")
while IFS= read -r line; do
  download_headers+=(-H "$line")
  aria2c_headers+=("--header=$line")
done <"$work/headers.txt"

# --- the jobs -----------------------------------------------------------------
# Each job adds one row to a file of build/bench-results: SIDE, VIDEO_MB, the
# bytes of both streams, then NAME=VALUE fields. cpu fields are "user+system".
row() { local side=$1 v=$2 out=$3; shift 3; printf '%s\t%s\t%s\t%s\n' "$side" "$v" "$(pair_bytes "$v")" "$*" >>"$out"; }
timed() { local name=$1; shift; /usr/bin/time -a -o "$work/cpu" -f "$name=%U+%S" "$@"; }
cpu_fields() { tr '\n' ' ' <"$work/cpu"; }

# run_kavrel VIDEO_MB FILE: the driver with its console piped into wc -c.
run_kavrel() {
  local v=$1 dir=$work/kavrel
  mkdir -p "$dir"
  : >"$work/cpu"
  sync # start from no dirty pages: earlier jobs' writes are not billed to this one
  (cd "$dir" && timed cpu "$driver" job "$origin" "$v" "$ca" 2>"$work/k.err" | wc -c >"$work/k.out") ||
    { cat "$work/k.err" >&2; exit 1; }
  [ -s "$dir/Sorvane/$title.mp4" ] || fail "Kavrel made no $title.mp4"
  rm -f "$dir/Sorvane/$title.mp4"
  row kavrel "$v" "$2" "$(sed -n 's/^phases //p' "$work/k.err") $(cpu_fields)pipe_bytes=$(cat "$work/k.out")"
}

# run_reference VIDEO_MB FILE: curl, curl, ffmpeg, 1 s, two deletes.
run_reference() {
  local v=$1 temp=$work/reference/Sorvane/temp t0 t1 t2
  mkdir -p "$temp"
  : >"$work/cpu"
  sync
  t0=$EPOCHREALTIME
  timed curl_audio_cpu curl -s -S -f "${download_headers[@]}" -o "$temp/${title}_temp.mp3" "$origin/s$v/audio.m4s"
  timed curl_video_cpu curl -s -S -f "${download_headers[@]}" -o "$temp/${title}_temp.mp4" "$origin/s$v/video.m4s"
  t1=$EPOCHREALTIME
  (cd "$temp" && timed ffmpeg_cpu ffmpeg -loglevel quiet -i "${title}_temp.mp4" -i "${title}_temp.mp3" \
    -c:v copy -map 0:v:0 -c:a copy -map 1:a:0 -y "../$title.mp4" </dev/null)
  sleep 1
  rm -f "$temp/${title}_temp.mp4" "$temp/${title}_temp.mp3"
  t2=$EPOCHREALTIME
  [ -s "$temp/../$title.mp4" ] || fail "the reference made no $title.mp4"
  rm -f "$temp/../$title.mp4"
  row reference "$v" "$2" "t0=$t0 t1=$t1 t2=$t2 $(cpu_fields)"
}

# --- the terminal: the same job, and curl with its meter, in xterm on Xvfb ---
start_display() {
  # Xvfb takes the first free display number itself and writes it to the
  # descriptor given once it accepts clients.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  display=:$(head -1 "$work/display")
  say "virtual display $display (Xvfb pid $xvfb_pid)"
}

# in_xterm STATUS ARGS...: bench/in-xterm.sh ARGS in a fresh xterm (UTF-8,
# 100x30), which closes when it ends; fails unless it noted status 0. Each
# program times itself there, so starting and closing xterm is not counted.
in_xterm() {
  local status=$1
  shift
  rm -f "$status"
  DISPLAY=$display LC_ALL=C.UTF-8 xterm -u8 -geometry 100x30 \
    -e bash "$repo/bench/in-xterm.sh" "$status" "$@" 2>>"$work/xterm.log" &
  xterm_pid=$!
  wait "$xterm_pid" || true
  xterm_pid=""
  [ "$(cat "$status" 2>/dev/null)" = 0 ] || { cat "$work/xterm.log" >&2; return 1; }
}

run_kavrel_term() {
  local v=$1 dir=$work/kavrel-term
  mkdir -p "$dir"
  sync
  in_xterm "$work/kt.status" job "$dir" "$work/kt.err" "$driver" job "$origin" "$v" "$ca" ||
    { cat "$work/kt.err" >&2; fail "Kavrel in xterm failed"; }
  [ -s "$dir/Sorvane/$title.mp4" ] || fail "Kavrel in xterm made no $title.mp4"
  rm -f "$dir/Sorvane/$title.mp4"
  row kavrel-term "$v" "$2" "$(sed -n 's/^phases //p' "$work/kt.err")"
}

run_curl_term() {
  local v=$1 dir=$work/curl-term
  mkdir -p "$dir"
  sync
  in_xterm "$work/ct.status" curl "$work/ct.times" "$work/headers.txt" "$ca" \
    "$dir/${title}_temp.mp3" "$origin/s$v/audio.m4s" "$dir/${title}_temp.mp4" \
    "$origin/s$v/video.m4s" || fail "curl in xterm failed"
  rm -f "$dir/${title}_temp.mp3" "$dir/${title}_temp.mp4"
  row curl-term "$v" "$2" "$(cat "$work/ct.times")"
}

# --- the capped measure: each connection held to a cap -----------------------
# Each adds a row to FILE as the jobs above, with the cap in KiB/s (or the
# link's RATE:DELAY) in place of the video size. The streams are fetched from
# streams_at (the address both streams' names follow) and Kavrel reads the
# page av$streams_av, which points there: set for each cap and each link.
streams_at="" streams_av=""
capped_row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$capped_bytes" "$4" >>"$3"; }

# same_streams DIR: DIR holds both streams, byte for byte.
same_streams() {
  cmp -s "$1/audio.m4s" "$capped_audio" && cmp -s "$1/video.m4s" "$capped_video"
}

# run_kavrel_capped WHERE FILE: the driver, its console piped into wc -c.
run_kavrel_capped() {
  local where=$1 dir=$work/kavrel-capped
  mkdir -p "$dir"
  (cd "$dir" && "$driver" job "$origin" "$streams_av" "$ca" 2>"$work/kc.err" | wc -c >/dev/null) ||
    { cat "$work/kc.err" >&2; exit 1; }
  [ -s "$dir/Sorvane/$title.mp4" ] || fail "Kavrel made no $title.mp4 at $where"
  rm -f "$dir/Sorvane/$title.mp4"
  capped_row kavrel "$where" "$2" "$(sed -n 's/^phases //p' "$work/kc.err")"
}

# run_curl_capped WHERE FILE: one curl a stream, audio then video, as the job.
run_curl_capped() {
  local where=$1 dir=$work/curl-capped t0 t1
  rm -rf "$dir" && mkdir -p "$dir"
  t0=$EPOCHREALTIME
  curl -s -S -f "${download_headers[@]}" -o "$dir/audio.m4s" "$streams_at/audio.m4s"
  curl -s -S -f "${download_headers[@]}" -o "$dir/video.m4s" "$streams_at/video.m4s"
  t1=$EPOCHREALTIME
  same_streams "$dir" || fail "curl did not fetch the streams whole at $where"
  capped_row curl "$where" "$2" "t0=$t0 t1=$t1"
}

# run_aria2c_capped WHERE FILE: aria2c over up to 8 connections a stream,
# audio then video.
run_aria2c_capped() {
  local where=$1 dir=$work/aria2c-capped t0 t1 name
  rm -rf "$dir" && mkdir -p "$dir"
  t0=$EPOCHREALTIME
  for name in audio video; do
    aria2c -x8 -s8 -k1M --allow-overwrite=true --auto-file-renaming=false \
      --file-allocation=none -q "${aria2c_headers[@]}" -d "$dir" -o "$name.m4s" \
      "$streams_at/$name.m4s"
  done
  t1=$EPOCHREALTIME
  same_streams "$dir" || fail "aria2c did not fetch the streams whole at $where"
  capped_row aria2c "$where" "$2" "t0=$t0 t1=$t1"
}

# run_aria2c_both_capped WHERE FILE: one aria2c for both streams at once,
# from one input list, up to 16 connections a stream.
run_aria2c_both_capped() {
  local where=$1 dir=$work/aria2c-both t0 t1
  rm -rf "$dir" && mkdir -p "$dir"
  printf '%s\n  out=%s\n' "$streams_at/audio.m4s" audio.m4s "$streams_at/video.m4s" video.m4s \
    >"$work/both.list"
  t0=$EPOCHREALTIME
  aria2c -x16 -s16 -j16 -k1M --allow-overwrite=true --auto-file-renaming=false \
    --file-allocation=none -q "${aria2c_headers[@]}" -d "$dir" -i "$work/both.list"
  t1=$EPOCHREALTIME
  same_streams "$dir" || fail "aria2c -j16 did not fetch the streams whole at $where"
  capped_row aria2c-both "$where" "$2" "t0=$t0 t1=$t1"
}

# --- kavrel.exe under Wine ---------------------------------------------------------
# prepare_wine: a Wine prefix of the run's own, whose root store holds the
# test authority, and a Wine server that stays up for it until the end (a
# server that ended between two jobs would start Wine's services again beside
# the next one).
prepare_wine() {
  wine_prefix=$work/wine-prefix
  say "making a Wine prefix for kavrel.exe"
  WINEPREFIX=$wine_prefix bash scripts/wine.sh --init
  # Returns once the server accepts programs.
  WINEPREFIX=$wine_prefix wineserver -p
  # The services start with the first program of a server, and keep what it
  # was given as output: a program of no output is that one.
  WINEPREFIX=$wine_prefix bash scripts/wine.sh cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$wine_prefix bash scripts/wine.sh "$wine_driver" trust-authority "$ca" ||
    fail "kavrel.exe's prefix does not take the test authority"
}

# run_kavrel_wine_capped WHERE FILE: kavrel.exe's job under Wine, as
# run_kavrel_capped runs the Linux one, given no bundle.
run_kavrel_wine_capped() {
  local where=$1 dir=$work/kavrel-wine
  mkdir -p "$dir"
  (cd "$dir" && WINEPREFIX=$wine_prefix bash "$repo/scripts/wine.sh" "$wine_driver" job \
    "$origin" "$streams_av" 2>"$work/kw.err" | wc -c >/dev/null) ||
    { cat "$work/kw.err" >&2; exit 1; }
  [ -s "$dir/Sorvane/$title.mp4" ] || fail "kavrel.exe made no $title.mp4 at $where"
  rm -f "$dir/Sorvane/$title.mp4"
  capped_row kavrel-wine "$where" "$2" "$(sed -n 's/^phases //p' "$work/kw.err")"
}

# --- the far link ---------------------------------------------------------------
# start_link KIB MS: bench/capped_link in front of nginx, at KIB KiB/s a
# connection and MS ms each way; its port in link_port.
link_port=""
start_link() {
  : >"$work/link.out"
  "$link_program" 0 "$port" $(($1 * 1024)) "$2" >"$work/link.out" 2>"$work/link.err" &
  link_pid=$!
  for _ in $(seq 100); do
    grep -q '^listening on ' "$work/link.out" && break
    kill -0 "$link_pid" 2>/dev/null || break
    sleep 0.05
  done
  link_port=$(sed -n 's/^listening on //p' "$work/link.out")
  [ -n "$link_port" ] || { cat "$work/link.err" >&2; fail "the capped link did not start"; }
}

# stop_link WHERE FILE: stops the link and adds its own figures (its lag,
# its CPU time) to FILE.
stop_link() {
  stop "$link_pid"
  link_pid=""
  printf 'link\t%s\t%s\n' "$1" "$(sed -n 's/^link //p' "$work/link.err")" >>"$2"
}

# link_check: the link alone, at 2 MiB/s and 50 ms: 32 curls at once, each
# fetching the first 8 MiB of the video stream over a connection of its own.
link_check() {
  local i pids=()
  start_link 2048 50
  for i in $(seq 32); do
    curl -s -S -f "${download_headers[@]}" -r 0-8388607 -o /dev/null \
      -w 'bytes=%{size_download} first_byte=%{time_starttransfer} total=%{time_total}\n' \
      "https://127.0.0.1:$link_port/capped/video.m4s" >"$work/check.$i" &
    pids+=("$!")
  done
  for i in "${pids[@]}"; do wait "$i" || fail "a curl of the link check failed"; done
  stop_link 2048:50 "$results/link-check.txt"
  for i in $(seq 32); do printf 'curl\t2048:50\t%s\n' "$(cat "$work/check.$i")"; done \
    >>"$results/link-check.txt"
  say "link check done"
}

# count_ca_loads SIDE AV WHERE PORT...: one job more of Kavrel (SIDE kavrel)
# or kavrel.exe under Wine (kavrel-wine) on the page avAV, not timed, under
# strace: how often it opened the test authority's file and the system's
# store, and how many connections it made to the PORTs. Under Wine only the
# first can be seen: Wine fills the Windows store from the system's in the
# program's own process, while the files a Windows program opens and its
# connections are made by the prefix's server, which is not traced; so for
# kavrel.exe (given no authority's file) the row has the store's reads alone.
count_ca_loads() {
  local side=$1 av=$2 where=$3 dir=$work/kavrel-strace ports job
  shift 3
  ports=$(IFS='|' && echo "$*")
  job=("$driver" job "$origin" "$av" "$ca")
  if [ "$side" = kavrel-wine ]; then
    job=(env "WINEPREFIX=$wine_prefix" bash "$repo/scripts/wine.sh" "$wine_driver" job "$origin" "$av")
  fi
  mkdir -p "$dir"
  (cd "$dir" && strace -f -qq -e trace=openat,connect -o "$work/strace.txt" \
    "${job[@]}" 2>"$work/ks.err" >/dev/null) ||
    { cat "$work/ks.err" >&2; fail "Kavrel under strace failed"; }
  rm -f "$dir/Sorvane/$title.mp4"
  local system_opens
  system_opens=$(grep -c 'openat(.*"/etc/ssl/certs' "$work/strace.txt" || true)
  if [ "$side" = kavrel-wine ]; then
    printf 'ca\t%s\tsystem_opens=%s\n' "$where" "$system_opens" >>"$results/ca-loads.tsv"
    return
  fi
  printf 'ca\t%s\tca_opens=%s system_opens=%s connections=%s\n' "$where" \
    "$(grep -c "openat(.*\"$ca\"" "$work/strace.txt" || true)" "$system_opens" \
    "$(grep -cE "connect\(.*sin_port=htons\(($ports)\)" "$work/strace.txt" || true)" \
    >>"$results/ca-loads.tsv"
}

# rounds FILE N VIDEO_MB SIDE...: N rounds of the sides in turn, the side
# that goes first moving on by one each round, so all see the same load.
run_rounds() {
  local out=$1 n=$2 v=$3 r i
  shift 3
  local sides=("$@")
  for r in $(seq "$n"); do
    for i in $(seq 0 $((${#sides[@]} - 1))); do
      "run_${sides[$(((r - 1 + i) % ${#sides[@]}))]}" "$v" "$out"
    done
    if [ "$(basename "$out")" = capped.tsv ]; then
      say "capped at $v KiB/s a connection, round $r of $n done"
    elif [ "$(basename "$out")" = links.tsv ]; then
      say "link at $v (KiB/s:ms), round $r of $n done"
    else
      say "$(basename "$out" .tsv), video $v MB, round $r of $n done"
    fi
  done
}

{
  echo "arguments=$arguments"
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf '%s\n' "rounds=$rounds" "video_mb=$video_mb" "audio_mb=$audio_mb" \
    "plot_rounds=$plot_rounds" "page_runs=$page_runs" "capped_rounds=$capped_rounds" \
    "capped_video_mb=$capped_video_mb" "capped_audio_mb=$capped_audio_mb"
  echo "plot_sizes=${plot_list[*]}"
  echo "rss_sizes=${rss_list[*]}"
  echo "caps=${cap_list[*]}"
  echo "links=${link_list[*]}"
  echo "wine=$wine"
  if ((wine)); then echo "wine_version=$(wine --version 2>/dev/null)"; fi
  echo "start_load=$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$results/meta.txt"

if ((!capped_only)); then
  # One warm-up job each, not counted: fills the page cache with the streams.
  say "warm-up"
  run_kavrel "$video_mb" "$work/warm-up.tsv"
  run_reference "$video_mb" "$work/warm-up.tsv"
  count_ca_loads kavrel "$video_mb" open "$port"

  if ((!terminal_only)); then
    for v in $(printf '%s\n' "$video_mb" "${plot_list[@]}" | awk '!seen[$0]++'); do
      n=$plot_rounds
      [ "$v" = "$video_mb" ] && n=$rounds
      run_rounds "$results/pipe.tsv" "$n" "$v" kavrel reference
    done
    # Memory only: Kavrel alone, two runs at each size.
    for v in "${rss_list[@]}"; do run_rounds "$results/rss.tsv" 2 "$v" kavrel; done
  fi
  echo "terminal_start_load=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
  start_display
  run_rounds "$results/terminal.tsv" "$rounds" "$video_mb" kavrel_term kavrel curl_term reference
  stop "$xvfb_pid"
  echo "end_load=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
fi

if ((!terminal_only && !capped_only)); then
  say "page reads"
  for kind in plain crowded markup; do
    for mb in 1 2 5 10; do
      [ "$kind" = markup ] && [ "$mb" != 5 ] && continue
      runs=$page_runs
      ((mb == 10)) && runs=$(((page_runs + 1) / 2))
      echo "$kind $("$driver" page $((mb * 1000000)) "$runs" "$kind")" >>"$results/pages.txt"
    done
  done
fi

if ((!terminal_only)); then
  # The streams are read from the page cache, as in the rounds above.
  cat "$capped_video" "$capped_audio" >/dev/null
  echo "capped_start_load=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
  for cap in "${cap_list[@]}"; do
    streams_at=$origin/capped/$cap streams_av=$(capped_av "$cap")
    run_rounds "$results/capped.tsv" "$capped_rounds" "$cap" kavrel_capped curl_capped \
      aria2c_capped aria2c_both_capped
  done
  echo "link_start_load=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
  link_check
  link_sides=(kavrel_capped curl_capped aria2c_capped aria2c_both_capped)
  if ((wine)); then
    prepare_wine
    link_sides+=(kavrel_wine_capped)
  fi
  for i in "${!link_list[@]}"; do
    rate_delay=${link_list[$i]}
    start_link "${rate_delay%:*}" "${rate_delay#*:}"
    streams_at=https://127.0.0.1:$link_port/capped streams_av=$((950000 + i))
    "$driver" video-page "$title" "$streams_at/audio.m4s" "$streams_at/video.m4s" \
      >"$site/www/video/av$streams_av"
    if ((i == 0)); then
      count_ca_loads kavrel "$streams_av" "link $rate_delay" "$port" "$link_port"
      if ((wine)); then
        count_ca_loads kavrel-wine "$streams_av" "wine link $rate_delay" "$port" "$link_port"
      fi
    fi
    run_rounds "$results/links.tsv" "$capped_rounds" "$rate_delay" "${link_sides[@]}"
    stop_link "$rate_delay" "$results/link-lag.txt"
  done
  echo "capped_end_load=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
fi

python3 bench/report.py "$results" "${report_flags[@]}"
