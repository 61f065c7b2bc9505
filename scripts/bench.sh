#!/usr/bin/env bash
# Throughput benchmark: Kavrel's download job against the curl command-line
# tool plus the same ffmpeg join, both fetching from a private nginx on
# 127.0.0.1, and the same job with its console in a terminal (xterm on a
# private Xvfb display). Writes docs/performance.md and docs/throughput.png.
#
#   scripts/bench.sh [--rounds N] [--video-mb N] [--audio-mb N]
#                    [--plot-sizes "50 200 600"] [--plot-rounds N]
#                    [--rss-sizes "100 1000"] [--page-runs N] [--no-docs]
#                    [--terminal-only]
#
# Sizes are in MB (10^6 bytes). --video-mb is the video stream of the main
# rounds and of the terminal measure; the audio stream is --audio-mb there
# and a tenth of the video stream at the plot and memory sizes.
# --terminal-only runs just the terminal measure (--rounds rounds) and
# rewrites only its section of docs/performance.md. Generated media are kept
# in build/bench-cache and reused. Nothing is sent anywhere but 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
arguments="$*"

rounds=7
video_mb=600
audio_mb=60
plot_sizes="50 200 600"
plot_rounds=3
rss_sizes="100 1000"
page_runs=15
write_docs=1
terminal_only=0
while (($#)); do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --video-mb) video_mb=$2; shift 2 ;;
    --audio-mb) audio_mb=$2; shift 2 ;;
    --plot-sizes) plot_sizes=$2; shift 2 ;;
    --plot-rounds) plot_rounds=$2; shift 2 ;;
    --rss-sizes) rss_sizes=$2; shift 2 ;;
    --page-runs) page_runs=$2; shift 2 ;;
    --no-docs) write_docs=0; shift ;;
    --terminal-only) terminal_only=1; shift ;;
    -h | --help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done

read -r -a plot_list <<<"$plot_sizes"
read -r -a rss_list <<<"$rss_sizes"
for n in "$rounds" "$video_mb" "$audio_mb" "$plot_rounds" "$page_runs" "${plot_list[@]}" \
  "${rss_list[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: not a positive whole number: $n" >&2; exit 2; }
done
((${#rss_list[@]} >= 2)) || { echo "bench: --rss-sizes needs two sizes" >&2; exit 2; }

say() { echo "bench: $*" >&2; }
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# col SIDE SIZE COLUMN [FILE]: one column of the rows of one side at one size.
col() { awk -F'\t' -v s="$1" -v v="$2" -v c="$3" '$1 == s && $2 == v { print $c }' "${4:-$results}"; }
med() { col "$@" | median; }
spread() { col "$@" | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f–%.3f", a, b }'; }
fmt() { printf "%.${2:-2}f" "$1"; }
calc() { awk "BEGIN { printf \"%.10g\\n\", ($*) }"; }

bash scripts/setup-bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kavrel_bench_driver
driver=$repo/build/release/bench/kavrel_bench_driver
cache=$repo/build/bench-cache
mkdir -p "$cache"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-bench.XXXXXX")
nginx_pid=""
xvfb_pid=""
xterm_pid=""
stop() {
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$xterm_pid"
  stop "$xvfb_pid"
  stop "$nginx_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- media ------------------------------------------------------------------
# A ten-second clip of each kind, looped with stream copy to the size wanted.
clip_video=$cache/clip-video.mp4
clip_audio=$cache/clip-audio.mp4
if [ ! -s "$clip_video" ]; then
  say "making the video clip"
  ffmpeg -loglevel error -y -f lavfi \
    -i "testsrc2=size=1280x720:rate=30:duration=10,noise=alls=20:allf=t" \
    -c:v libx264 -preset ultrafast -b:v 3200k -maxrate 3200k -bufsize 6400k -pix_fmt yuv420p \
    -f mp4 "$clip_video.part"
  mv "$clip_video.part" "$clip_video"
fi
if [ ! -s "$clip_audio" ]; then
  say "making the audio clip"
  ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -ac 2 -c:a aac -b:a 320k -f mp4 "$clip_audio.part"
  mv "$clip_audio.part" "$clip_audio"
fi

# media KIND MB: prints the path of a stream of about MB megabytes.
media() {
  local kind=$1 mb=$2 clip path loops
  if [ "$kind" = video ]; then clip=$clip_video; else clip=$clip_audio; fi
  path=$cache/$kind-${mb}MB.m4s
  if [ ! -s "$path" ]; then
    loops=$(((mb * 1000000 + $(stat -c %s "$clip") / 2) / $(stat -c %s "$clip") - 1))
    ((loops < 0)) && loops=0
    say "making $kind stream of about $mb MB"
    ffmpeg -loglevel error -y -stream_loop "$loops" -i "$clip" -c copy -f mp4 "$path.part"
    mv "$path.part" "$path"
  fi
  echo "$path"
}

# --- the stand-in site --------------------------------------------------------
port=$("$driver" free-port)
origin=http://127.0.0.1:$port
site=$work/site
mkdir -p "$site/www/video" "$site/temp"
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi
cat >"$site/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $site/nginx.pid;
error_log $site/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5;
  client_body_temp_path $site/temp/body;
  proxy_temp_path $site/temp/proxy;
  fastcgi_temp_path $site/temp/fastcgi;
  uwsgi_temp_path $site/temp/uwsgi;
  scgi_temp_path $site/temp/scgi;
  default_type application/octet-stream;
  types { video/mp4 m4s; }
  server {
    listen 127.0.0.1:$port;
    root $site/www;
    location /video/ { default_type text/html; }
  }
}
EOF

title=kavrel_bench
# serve_pair VIDEO_MB AUDIO_MB: the page /video/avVIDEO_MB with both streams.
serve_pair() {
  local v=$1 a=$2 dir=$site/www/s$1
  mkdir -p "$dir"
  ln -sf "$(media video "$v")" "$dir/video.m4s"
  ln -sf "$(media audio "$a")" "$dir/audio.m4s"
  cat >"$site/www/video/av$v" <<EOF
<!DOCTYPE html><html><head><meta charset="utf-8"><title>stand-in</title></head><body>
<h1 title="$title"><span class="tit">$title</span></h1>
<script>window.__playinfo__={"data":{"dash":{"video":[{"id":80,"baseUrl":"$origin/s$v/video.m4s","bandwidth":1},{"id":64,"baseUrl":"$origin/none.m4s","bandwidth":1}],"audio":[{"id":30280,"baseUrl":"$origin/s$v/audio.m4s","bandwidth":1}]}}}</script>
</body></html>
EOF
}

audio_for() { if [ "$1" = "$video_mb" ]; then echo "$audio_mb"; else echo $(($1 / 10)); fi; }
all_sizes=$(printf '%s\n' "$video_mb" "${plot_list[@]}" "${rss_list[@]}" | sort -un)
((terminal_only)) && all_sizes=$video_mb
for v in $all_sizes; do serve_pair "$v" "$(audio_for "$v")"; done

nginx -p "$site" -c "$site/nginx.conf" -e "$site/error.log" -g "daemon off;" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "$origin/video/av$video_mb" && break
  sleep 0.1
done
curl -s -f -o /dev/null "$origin/video/av$video_mb" || { say "nginx did not start"; exit 1; }
say "stand-in site at $origin (nginx pid $nginx_pid)"

# The six download headers, as site/header_sets.cpp sends them.
download_headers=(
  -H "User-Agent: Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/58.0.3029.110 Safari/537.36 SE 2.X MetaSr 1.0"
  -H "Referer: $origin/video/av6499012"
  -H "Origin: $origin"
  -H "Accept: */*"
  -H "Accept-Encoding: gzip, deflate, sdch, br"
  -H "Accept-Language: zh-CN,zh;q=0.8"
)

results=$work/results.tsv
: >"$results"
# Columns: side size_mb bytes download_s job_s download_cpu_s cpu_s rss_kb console_bytes
# [check_s: Kavrel's rows only]
cpu_of() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }

# run_kavrel VIDEO_MB [FILE]: one job, its row added to FILE (the results).
run_kavrel() {
  local v=$1 out=${2:-$results} dir=$work/kavrel
  mkdir -p "$dir"
  sync # start from no dirty pages: earlier jobs' writes are not billed to this one
  (cd "$dir" && /usr/bin/time -o "$work/k.time" -f '%U %S' \
    "$driver" job "$origin" "$v" 2>"$work/k.err" | wc -c >"$work/k.out") ||
    { cat "$work/k.err" >&2; exit 1; }
  local line bytes
  line=$(grep '^phases ' "$work/k.err")
  bytes=$(($(stat -c %s "$(media video "$v")") + $(stat -c %s "$(media audio "$(audio_for "$v")")")))
  [ -s "$dir/Sorvane/$title.mp4" ] || { say "Kavrel made no $title.mp4"; exit 1; }
  rm -f "$dir/Sorvane/$title.mp4"
  echo "$line" | awk -v v="$v" -v b="$bytes" -v cpu="$(cpu_of "$work/k.time")" -v c="$(cat "$work/k.out")" '{
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    printf "kavrel\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", v, b, f["download"], f["job"], f["download_cpu"], cpu, f["rss_kb"], c, f["check"]
  }' >>"$out"
}

run_reference() {
  local v=$1 out=${2:-$results} dir=$work/reference
  local temp=$dir/Sorvane/temp
  mkdir -p "$temp"
  local t0 t1 t2
  sync
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$work/r1.time" -f '%U %S' curl -s -S -f "${download_headers[@]}" \
    -o "$temp/${title}_temp.mp3" "$origin/s$v/audio.m4s"
  /usr/bin/time -o "$work/r2.time" -f '%U %S' curl -s -S -f "${download_headers[@]}" \
    -o "$temp/${title}_temp.mp4" "$origin/s$v/video.m4s"
  t1=$EPOCHREALTIME
  (cd "$temp" && /usr/bin/time -o "$work/r3.time" -f '%U %S' ffmpeg -loglevel quiet \
    -i "${title}_temp.mp4" -i "${title}_temp.mp3" -c:v copy -map 0:v:0 -c:a copy -map 1:a:0 \
    -y "../$title.mp4" </dev/null)
  sleep 1
  rm -f "$temp/${title}_temp.mp4" "$temp/${title}_temp.mp3"
  t2=$EPOCHREALTIME
  [ -s "$dir/Sorvane/$title.mp4" ] || { say "the reference made no $title.mp4"; exit 1; }
  rm -f "$dir/Sorvane/$title.mp4"
  local bytes dl_cpu cpu
  bytes=$(($(stat -c %s "$(media video "$v")") + $(stat -c %s "$(media audio "$(audio_for "$v")")")))
  dl_cpu=$(cat "$work/r1.time" "$work/r2.time" | awk '{ s += $1 + $2 } END { printf "%.3f", s }')
  cpu=$(cat "$work/r1.time" "$work/r2.time" "$work/r3.time" |
    awk '{ s += $1 + $2 } END { printf "%.3f", s }')
  printf 'reference\t%s\t%s\t%.6f\t%.6f\t%s\t%s\t-\t-\n' "$v" "$bytes" \
    "$(calc "$t1 - $t0")" "$(calc "$t2 - $t0")" "$dl_cpu" "$cpu" >>"$out"
}

# Alternates the two sides, the first side swapping every round, so both see
# the same background load.
alternate() {
  local v=$1 n=$2 r
  for r in $(seq "$n"); do
    if ((r % 2)); then
      run_kavrel "$v"; run_reference "$v"
    else
      run_reference "$v"; run_kavrel "$v"
    fi
    say "size $v MB, round $r of $n: $(tail -2 "$results" | awk -F'\t' '{ printf "%s dl %.2fs job %.2fs  ", $1, $4, $5 }')"
  done
}

# --- the terminal ---------------------------------------------------------------
# Users watch the console in a terminal, which parses and draws every byte it
# is sent. The same job runs with its console in xterm on a private Xvfb
# display, beside the same job into a pipe, curl with its progress meter in
# the same xterm, and the reference. Each program in xterm times itself; the
# time xterm takes to start and to close is not counted.
terminal=$work/terminal.tsv
display=""

start_display() {
  [ -n "$display" ] && return
  # Xvfb takes the first free display number itself and writes it to the
  # descriptor given once it accepts clients.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { say "Xvfb did not start"; cat "$work/xvfb.log" >&2; exit 1; }
  display=:$(head -1 "$work/display")
  say "virtual display $display (Xvfb pid $xvfb_pid)"
}

# in_xterm PROGRAM ARGS...: runs PROGRAM in a fresh xterm (UTF-8, 100x30) and
# waits for xterm to close, which it does when PROGRAM ends.
in_xterm() {
  DISPLAY=$display LC_ALL=C.UTF-8 xterm -u8 -geometry 100x30 -e "$@" 2>>"$work/xterm.log" &
  xterm_pid=$!
  wait "$xterm_pid" || true
  xterm_pid=""
}

# Run inside xterm: STATUS DIR ERR PROGRAM ARGS... runs PROGRAM in DIR with
# standard error into ERR, and notes its exit status in STATUS.
cat >"$work/in-term-job.sh" <<'EOF_JOB'
status=$1 dir=$2 err=$3
shift 3
cd "$dir" || { echo 1 >"$status"; exit 1; }
"$@" 2>"$err"
echo $? >"$status"
EOF_JOB
# Run inside xterm: TIMES STATUS HEADERS then OUTPUT URL for each stream:
# curl with its progress meter on the terminal, one call per stream.
cat >"$work/in-term-curl.sh" <<'EOF_CURL'
times=$1 status=$2 headers=$3
shift 3
t0=$EPOCHREALTIME
rc=0
while (($#)); do
  curl -S -f -H "@$headers" -o "$1" "$2" || rc=$?
  shift 2
done
t1=$EPOCHREALTIME
echo "$t0 $t1" >"$times"
echo "$rc" >"$status"
EOF_CURL
printf '%s\n' "${download_headers[@]}" | grep -v '^-H$' >"$work/headers.txt"

run_kavrel_term() {
  local v=$1 out=$2 dir=$work/kavrel-term
  mkdir -p "$dir"
  rm -f "$work/kt.status" "$work/kt.err"
  sync
  in_xterm bash "$work/in-term-job.sh" "$work/kt.status" "$dir" "$work/kt.err" \
    "$driver" job "$origin" "$v"
  [ "$(cat "$work/kt.status" 2>/dev/null)" = 0 ] ||
    { say "Kavrel in xterm failed"; cat "$work/kt.err" "$work/xterm.log" >&2 2>/dev/null; exit 1; }
  [ -s "$dir/Sorvane/$title.mp4" ] || { say "Kavrel in xterm made no $title.mp4"; exit 1; }
  rm -f "$dir/Sorvane/$title.mp4"
  local bytes
  bytes=$(($(stat -c %s "$(media video "$v")") + $(stat -c %s "$(media audio "$(audio_for "$v")")")))
  grep '^phases ' "$work/kt.err" | awk -v v="$v" -v b="$bytes" '{
    for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    printf "kavrel-term\t%s\t%s\t%s\t%s\t%s\t-\t%s\t%s\n", v, b, f["download"], f["job"], f["download_cpu"], f["rss_kb"], f["console_bytes"]
  }' >>"$out"
}

run_curl_term() {
  local v=$1 out=$2 dir=$work/curl-term
  mkdir -p "$dir"
  rm -f "$work/ct.status" "$work/ct.times"
  sync
  in_xterm bash "$work/in-term-curl.sh" "$work/ct.times" "$work/ct.status" "$work/headers.txt" \
    "$dir/${title}_temp.mp3" "$origin/s$v/audio.m4s" "$dir/${title}_temp.mp4" "$origin/s$v/video.m4s"
  [ "$(cat "$work/ct.status" 2>/dev/null)" = 0 ] ||
    { say "curl in xterm failed"; cat "$work/xterm.log" >&2 2>/dev/null; exit 1; }
  rm -f "$dir/${title}_temp.mp3" "$dir/${title}_temp.mp4"
  local bytes
  bytes=$(($(stat -c %s "$(media video "$v")") + $(stat -c %s "$(media audio "$(audio_for "$v")")")))
  read -r t0 t1 <"$work/ct.times"
  printf 'curl-term\t%s\t%s\t%.6f\t-\t-\t-\t-\t-\n' "$v" "$bytes" "$(calc "$t1 - $t0")" >>"$out"
}

# The four sides in turn, the first one moving on by one each round.
alternate_terminal() {
  local v=$1 n=$2 r i
  local sides=(kavrel-term kavrel curl-term reference)
  start_display
  for r in $(seq "$n"); do
    for i in 0 1 2 3; do
      case ${sides[$(((r - 1 + i) % 4))]} in
        kavrel-term) run_kavrel_term "$v" "$terminal" ;;
        kavrel) run_kavrel "$v" "$terminal" ;;
        curl-term) run_curl_term "$v" "$terminal" ;;
        reference) run_reference "$v" "$terminal" ;;
      esac
    done
    say "terminal, size $v MB, round $r of $n: $(tail -4 "$terminal" | sort | awk -F'\t' '{
      printf "%s dl %.2fs", $1, $4; if ($5 != "-") printf " job %.2fs", $5; printf "  " }')"
  done
  stop "$xvfb_pid"
  xvfb_pid=""
  display=""
}

start_load=$(cut -d' ' -f1-3 /proc/loadavg)

# One warm-up job each, not counted: fills the page cache with the streams.
say "warm-up"
run_kavrel "$video_mb"; run_reference "$video_mb"; : >"$results"

: >"$terminal"
if ((!terminal_only)); then
  alternate "$video_mb" "$rounds"
  for v in "${plot_list[@]}"; do
    [ "$v" = "$video_mb" ] && continue
    alternate "$v" "$plot_rounds"
  done
  # Memory only: Kavrel alone, two runs at each size.
  rss=$work/rss.tsv
  : >"$rss"
  for v in "${rss_list[@]}"; do
    for r in 1 2; do
      run_kavrel "$v" "$rss"
      say "memory, video $v MB, run $r: $(tail -1 "$rss" | cut -f8) KB"
    done
  done
fi
terminal_start_load=$(cut -d' ' -f1-3 /proc/loadavg)
alternate_terminal "$video_mb" "$rounds"
end_load=$(cut -d' ' -f1-3 /proc/loadavg)

# --- terminal figures -------------------------------------------------------------
t_bytes=$(col kavrel-term "$video_mb" 3 "$terminal" | head -1)
kt_dl=$(med kavrel-term "$video_mb" 4 "$terminal"); kt_job=$(med kavrel-term "$video_mb" 5 "$terminal")
kp_dl=$(med kavrel "$video_mb" 4 "$terminal"); kp_job=$(med kavrel "$video_mb" 5 "$terminal")
ct_dl=$(med curl-term "$video_mb" 4 "$terminal")
tr_dl=$(med reference "$video_mb" 4 "$terminal"); tr_job=$(med reference "$video_mb" 5 "$terminal")
kt_console=$(med kavrel-term "$video_mb" 9 "$terminal"); kp_console=$(med kavrel "$video_mb" 9 "$terminal")
kt_cpu=$(med kavrel-term "$video_mb" 6 "$terminal"); kp_cpu=$(med kavrel "$video_mb" 6 "$terminal")
term_pipe_ratio=$(calc "$kt_dl / $kp_dl")
term_curl_ratio=$(calc "$kt_dl / $ct_dl")
term_job_ratio=$(calc "$kt_job / $tr_job")
# The same ratios taken within each round and then the median: sides of one
# round ran within seconds of each other, so load that comes and goes moves
# these less than the ratios of the medians.
round_ratio() {
  awk -F'\t' -v a="$1" -v b="$2" -v c="$3" '
    { round = int((NR - 1) / 4); if ($1 == a) x[round] = $c; if ($1 == b) y[round] = $c }
    END { for (r in x) if (r in y && y[r] > 0) print x[r] / y[r] }' "$terminal" | median
}
term_pipe_paired=$(round_ratio kavrel-term kavrel 4)
term_curl_paired=$(round_ratio kavrel-term curl-term 4)
term_job_paired=$(round_ratio kavrel-term reference 5)
met() { if [ "$(calc "$1")" = 1 ]; then echo met; else echo "**missed**"; fi; }
term_pipe_met=$(met "$term_pipe_ratio <= 1.10")
term_curl_met=$(met "$term_curl_ratio <= 1.10")
term_job_met=$(met "$term_job_ratio <= 1.05")

cat <<EOF

Kavrel with its console in xterm, video $video_mb MB + audio $audio_mb MB, $rounds rounds (medians)
  download phase  xterm $(fmt "$kt_dl" 3) s  pipe $(fmt "$kp_dl" 3) s  curl meter in xterm $(fmt "$ct_dl" 3) s  reference $(fmt "$tr_dl" 3) s
                  xterm / pipe $(fmt "$term_pipe_ratio" 3) ($term_pipe_met, target <= 1.10; within rounds $(fmt "$term_pipe_paired" 3)), xterm / curl in xterm $(fmt "$term_curl_ratio" 3) ($term_curl_met, target <= 1.10; within rounds $(fmt "$term_curl_paired" 3))
  whole job       xterm $(fmt "$kt_job" 3) s  pipe $(fmt "$kp_job" 3) s  reference $(fmt "$tr_job" 3) s  xterm / reference $(fmt "$term_job_ratio" 3) ($term_job_met, target <= 1.05; within rounds $(fmt "$term_job_paired" 3))
  CPU             download phase, Kavrel's own: xterm $(fmt "$kt_cpu") s, pipe $(fmt "$kp_cpu") s
  console         $(fmt "$kt_console" 0) bytes to xterm, $(fmt "$kp_console" 0) bytes to the pipe
  load average    start $terminal_start_load, end $end_load
EOF

cat >"$work/terminal.md" <<EOF
## On a terminal

Made by \`scripts/bench.sh${arguments:+ $arguments}\` on $(date -u '+%Y-%m-%d %H:%M UTC'): video
$video_mb MB + audio $audio_mb MB = $(fmt "$(calc "$t_bytes / 1000000")" 0) MB, $rounds rounds; load average at the start and end
of these rounds: $terminal_start_load / $end_load.

Users watch the console in a terminal, which parses and draws every byte it
is sent. The same job runs with its console in \`xterm\` ($(xterm -version 2>/dev/null | head -1), UTF-8,
100×30, the fonts of xfonts-base) on a private \`Xvfb\` display, beside the
same job with its console piped into \`wc -c\`, \`curl -S -f\` with its progress
meter in the same \`xterm\` (the six download headers, \`-o\`, one call per
stream) and the reference of the table above (\`curl -s\`, ffmpeg, 1 s). The
four take turns, the one that goes first moving on by one each round. Each
times itself inside xterm, so starting and closing xterm is not counted. On a
terminal the console writes only the newest progress update at each flush
(at most 100 ms apart), and an update still waiting always before the line
that follows it; into a pipe it writes every update, byte for byte. CPU is
the driver's own user + system time up to the end of the download phase, as
in the table above. The status is judged on the ratio of the medians, as in
the table above; the median of the ratios within each round is shown beside
it, since the sides of one round ran within seconds of each other.

| side | download phase (s), median | range | whole job (s), median | CPU in the download phase (s) | console text (bytes) |
| --- | --- | --- | --- | --- | --- |
| Kavrel, console in xterm | $(fmt "$kt_dl" 3) | $(spread kavrel-term "$video_mb" 4 "$terminal") | $(fmt "$kt_job" 3) | $(fmt "$kt_cpu") | $(fmt "$kt_console" 0) |
| Kavrel, console into a pipe | $(fmt "$kp_dl" 3) | $(spread kavrel "$video_mb" 4 "$terminal") | $(fmt "$kp_job" 3) | $(fmt "$kp_cpu") | $(fmt "$kp_console" 0) |
| curl, progress meter in xterm | $(fmt "$ct_dl" 3) | $(spread curl-term "$video_mb" 4 "$terminal") | – | – | – |
| reference: curl -s, ffmpeg, 1 s | $(fmt "$tr_dl" 3) | $(spread reference "$video_mb" 4 "$terminal") | $(fmt "$tr_job" 3) | – | – |

| target | figure: ratio of the medians | median of the ratios within each round | status |
| --- | --- | --- | --- |
| download phase in xterm ≤ 1.10 × the same job into a pipe | $(fmt "$term_pipe_ratio" 3) × | $(fmt "$term_pipe_paired" 3) × | $term_pipe_met |
| download phase in xterm ≤ 1.10 × curl with its meter in xterm | $(fmt "$term_curl_ratio" 3) × | $(fmt "$term_curl_paired" 3) × | $term_curl_met |
| whole job in xterm ≤ 1.05 × the reference | $(fmt "$term_job_ratio" 3) × | $(fmt "$term_job_paired" 3) × | $term_job_met |
EOF

if ((terminal_only)); then
  ((write_docs)) || exit 0
  doc=$repo/docs/performance.md
  [ -f "$doc" ] || { say "no docs/performance.md to add the terminal section to"; exit 1; }
  # Replace the section, or put it before the notes on where the time goes.
  awk -v section="$work/terminal.md" '
    function put() { while ((getline line < section) > 0) print line; print ""; done = 1 }
    /^## / { skipping = 0 }
    /^## On a terminal$/ { put(); skipping = 1; next }
    /^## Where the time goes$/ && !done { put() }
    !skipping { print }
    END { if (!done) { print ""; put() } }
  ' "$doc" >"$work/performance.md"
  mv "$work/performance.md" "$doc"
  say "wrote the terminal section of docs/performance.md"
  exit 0
fi

say "page reads"
pages=$work/pages.txt
: >"$pages"
for kind in plain crowded markup; do
  for mb in 1 2 5 10; do
    [ "$kind" = markup ] && [ "$mb" != 5 ] && continue
    runs=$page_runs
    ((mb == 10)) && runs=$(((page_runs + 1) / 2))
    echo "$kind $("$driver" page $((mb * 1000000)) "$runs" "$kind")" >>"$pages"
  done
done

# --- figures ----------------------------------------------------------------

main_bytes=$(col kavrel "$video_mb" 3 | head -1)
k_dl=$(med kavrel "$video_mb" 4); r_dl=$(med reference "$video_mb" 4)
k_job=$(med kavrel "$video_mb" 5); r_job=$(med reference "$video_mb" 5)
k_dlcpu=$(med kavrel "$video_mb" 6); r_dlcpu=$(med reference "$video_mb" 6)
k_cpu=$(med kavrel "$video_mb" 7); r_cpu=$(med reference "$video_mb" 7)
k_console=$(med kavrel "$video_mb" 9)
k_check=$(med kavrel "$video_mb" 10)
check_share=$(calc "$k_check / $k_job * 100")
dl_ratio=$(calc "$k_dl / $r_dl"); job_ratio=$(calc "$k_job / $r_job")
k_mbs=$(calc "$main_bytes / 1000000 / $k_dl"); r_mbs=$(calc "$main_bytes / 1000000 / $r_dl")

rss_sizes_sorted=$(printf '%s\n' "${rss_list[@]}" | sort -n)
rss_small_size=$(echo "$rss_sizes_sorted" | head -1); rss_large_size=$(echo "$rss_sizes_sorted" | tail -1)
rss_small=$(awk -F'\t' -v v="$rss_small_size" '$2 == v { if ($8 > m) m = $8 } END { print m }' "$rss")
rss_large=$(awk -F'\t' -v v="$rss_large_size" '$2 == v { if ($8 > m) m = $8 } END { print m }' "$rss")
rss_peak=$(awk -F'\t' '{ if ($8 > m) m = $8 } END { print m }' "$rss")
rss_growth=$(calc "($rss_large - $rss_small) / $rss_small * 100")

page_field() { awk -v k="$1" -v b="$2" -v f="$3" '$1 == k {
    for (i = 3; i <= NF; i++) { split($i, kv, "="); g[kv[1]] = kv[2] }
    if (g["bytes"] + 0 >= b * 1000000 && g["bytes"] + 0 < b * 1000000 + 100000) print g[f] }' "$pages"; }
page5=$(page_field plain 5 read)
# Linear: time per byte at 10 MB within 1.5 times that at 1 MB, from the
# fastest runs (the least disturbed by other work on the machine).
scan_growth_plain=$(calc "$(page_field plain 10 scans_min) / 10 / $(page_field plain 1 scans_min)")
scan_growth_crowded=$(calc "$(page_field crowded 10 scans_min) / 10 / $(page_field crowded 1 scans_min)")
read_growth_plain=$(calc "$(page_field plain 10 read_min) / 10 / $(page_field plain 1 read_min)")

dl_met=$(met "$dl_ratio <= 1.10")
job_met=$(met "$job_ratio <= 1.05")
rss_met=$(met "$rss_peak <= 32768 && $rss_growth <= 10 && $rss_growth >= -10")
page_met=$(met "$page5 <= 20")
scan_met=$(met "$scan_growth_plain <= 1.5 && $scan_growth_crowded <= 1.5")
check_met=$(met "$check_share < 1")

cat <<EOF

Kavrel vs curl + ffmpeg, video $video_mb MB + audio $audio_mb MB, $rounds rounds (medians)
  download phase  Kavrel $(fmt "$k_dl" 3) s  reference $(fmt "$r_dl" 3) s  ratio $(fmt "$dl_ratio" 3)  ($dl_met, target <= 1.10)
  whole job       Kavrel $(fmt "$k_job" 3) s  reference $(fmt "$r_job" 3) s  ratio $(fmt "$job_ratio" 3)  ($job_met, target <= 1.05)
  throughput      Kavrel $(fmt "$k_mbs" 0) MB/s  reference $(fmt "$r_mbs" 0) MB/s
  joined check    Kavrel $(fmt "$(calc "$k_check * 1000")" 2) ms, $(fmt "$check_share" 3) % of the whole job  ($check_met, target < 1 %)
  CPU (user+sys)  download: Kavrel $(fmt "$k_dlcpu") s, reference $(fmt "$r_dlcpu") s; whole job: Kavrel $(fmt "$k_cpu") s, reference $(fmt "$r_cpu") s
  console         Kavrel wrote $(fmt "$(calc "$k_console / 1000000")" 1) MB of progress text to the pipe
  peak RSS        $rss_small_size MB: $rss_small KB, $rss_large_size MB: $rss_large KB, growth $(fmt "$rss_growth" 1) %  ($rss_met)
  5 MB page read  $(fmt "$page5" 1) ms median, $(fmt "$(page_field plain 5 read_min)" 1) ms fastest  ($page_met, target <= 20 ms); scans per byte 10 MB / 1 MB: plain $(fmt "$scan_growth_plain"), crowded $(fmt "$scan_growth_crowded") ($scan_met)
  load average    start $start_load, end $end_load
EOF

((write_docs)) || exit 0

# --- plot -------------------------------------------------------------------
plot_data=$work/throughput.dat
: >"$plot_data"
for v in $(printf '%s\n' "$video_mb" "${plot_list[@]}" | sort -un); do
  b=$(col kavrel "$v" 3 | head -1)
  [ -n "$b" ] || continue
  echo "$(calc "$b / 1000000") $(calc "$b / 1000000 / $(med kavrel "$v" 4)") $(calc "$b / 1000000 / $(med reference "$v" 4)")" >>"$plot_data"
done
gnuplot <<EOF
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set output "$repo/docs/throughput.png"
set title "Download phase throughput on 127.0.0.1 (median of rounds, both streams)"
set xlabel "stream size, audio + video (MB)"
set ylabel "throughput (MB/s)"
set yrange [0:*]
set xrange [0:*]
set key bottom right
set grid
plot "$plot_data" using 1:2 with linespoints lw 2 pt 7 title "Kavrel (driver, console on a pipe)", \
     "$plot_data" using 1:3 with linespoints lw 2 pt 5 title "reference (curl command-line tool)"
EOF

# --- report -----------------------------------------------------------------
cpu_model=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
size_rows=""
while read -r size k r; do
  size_rows+="| $(fmt "$size" 0) | $(fmt "$k" 0) | $(fmt "$r" 0) | $(fmt "$(calc "$r / $k")" 3) |"$'\n'
done <"$plot_data"
page_rows=""
while read -r kind _ rest; do
  declare -A g=()
  for kv in $rest; do g[${kv%%=*}]=${kv#*=}; done
  page_rows+="| $kind | $(fmt "$(calc "${g[bytes]} / 1000000")" 1) | $(fmt "${g[read]}" 2) | $(fmt "${g[read_min]}" 2) | $(fmt "${g[parse]}" 2) | $(fmt "${g[scans]}" 3) | $(fmt "${g[scans_min]}" 3) |"$'\n'
  unset g
done <"$pages"

cat >"$repo/docs/performance.md" <<EOF
# Performance

Made by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'). Run it again to
refresh this page and \`docs/throughput.png\`.

## Machine

- $cpu_model, $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB memory; $(sed -n 's/^PRETTY_NAME="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/os-release), kernel $(uname -r)
- $(curl --version | head -1 | cut -d' ' -f1-3), nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'), ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3), libxml2 $(dpkg-query -W -f='${Version}' libxml2 2>/dev/null)
- Load average at the start and end of the rounds: $start_load / $end_load. The
  machine is shared with parallel compiles, so every figure carries that noise;
  the two sides are alternated round by round so both see the same load.
  CPU seconds are the noisiest figure: the same ffmpeg join of the same
  files took between 1.4 and 3.6 CPU seconds in six back-to-back runs in a
  one-off check on this machine.

## Method

- A private nginx (one worker, sendfile) on 127.0.0.1 serves a stand-in video
  page and two real media streams made by ffmpeg (testsrc2 + noise, H.264 at
  3.2 Mbit/s, and a sine in AAC, each looped with stream copy to size). All
  sizes are in MB of 10^6 bytes; "size" below is audio + video.
- **Kavrel**: \`build/release/bench/kavrel_bench_driver job\` calls the same
  \`get_download_url\` and \`downloader\` as the window (with the shipped
  limits and folders and the stand-in's origin passed in as settings), with its console on standard output
  piped into \`wc -c\`, so every progress update is really written. The
  download phase runs from the call of \`downloader\` to the moment the console
  writes the join line; the whole job is the whole \`downloader\` call (folders,
  both downloads, ffmpeg, the 1 s wait, the two deletes). The page read is not
  in either.
- **Reference**: \`curl -s -S -f\` with the same six download headers and
  \`-o\`, one call per stream, then the same \`ffmpeg -loglevel quiet -i T_temp.mp4
  -i T_temp.mp3 -c:v copy -map 0:v:0 -c:a copy -map 1:a:0 -y ../T.mp4\` in the
  temp folder (standard input from /dev/null, as the app runs it), \`sleep 1\`
  and the two deletes; timed by the script with
  \`\$EPOCHREALTIME\` around the two curl calls (download) and around all of it
  (whole job). Each step runs under \`/usr/bin/time\`, which adds about a
  millisecond per step to the reference.
- CPU seconds are user + system: for Kavrel \`/usr/bin/time\` on the driver (its
  ffmpeg child included) and, for the download phase, the driver's own
  \`getrusage\` at the end of that phase (process start and page read
  included); for the reference the sum over curl, curl and ffmpeg.
- Peak RSS is the driver's own \`ru_maxrss\` (without its ffmpeg child), the
  larger of two runs at each size.
- One unmeasured warm-up job per side first puts the streams in the page
  cache; \`sync\` runs before every job, outside the timing; then $rounds rounds at the main size and $plot_rounds at each other plot size,
  the side that goes first swapping every round. Figures are medians.
- Page reads: \`kavrel_bench_driver page\` builds a page in memory and times
  \`read_video_page\` (title parse with libxml2 + both stream scans), the title
  parse alone and the two scans alone; median of $page_runs runs ($(((page_runs + 1) / 2)) at 10 MB).
  Kinds: *plain* is four fifths one-line script (player and state JSON, the
  wanted streams last) and one fifth markup (assumed typical of large video
  pages: most of their bytes are inline script), laid out as the site's video
  pages are: the player script in the head, the title heading after a short
  page header at the top of the body; *markup* is nearly all small elements
  with the title after half of them (2.4 MB in: a worst case for the title
  parse); *crowded* is one line of near misses for the scans (openings of
  both wanted streams with no terminator on the line).

## Figures

Main size: video $video_mb MB + audio $audio_mb MB = $(fmt "$(calc "$main_bytes / 1000000")" 0) MB, $rounds rounds.

| figure | Kavrel | reference | Kavrel ÷ reference |
| --- | --- | --- | --- |
| download phase, median (s) | $(fmt "$k_dl" 3) | $(fmt "$r_dl" 3) | $(fmt "$dl_ratio" 3) |
| whole job, median (s) | $(fmt "$k_job" 3) | $(fmt "$r_job" 3) | $(fmt "$job_ratio" 3) |
| download throughput (MB/s) | $(fmt "$k_mbs" 0) | $(fmt "$r_mbs" 0) | |
| CPU in the download phase (s) | $(fmt "$k_dlcpu") | $(fmt "$r_dlcpu") | $(fmt "$(calc "$k_dlcpu / $r_dlcpu")" 2) |
| CPU for the whole job (s) | $(fmt "$k_cpu") | $(fmt "$r_cpu") | $(fmt "$(calc "$k_cpu / $r_cpu")" 2) |
| console text written to the pipe (MB) | $(fmt "$(calc "$k_console / 1000000")" 1) | – | |
| check of the joined file (ms) | $(fmt "$(calc "$k_check * 1000")" 2) | – | |

Download throughput by size (median MB/s; plotted in \`docs/throughput.png\`):

| size (MB) | Kavrel | reference | Kavrel time ÷ reference time |
| --- | --- | --- | --- |
${size_rows}
Peak RSS of the driver: $rss_small KB at video $rss_small_size MB, $rss_large KB at video $rss_large_size MB
(audio a tenth of that), a change of $(fmt "$rss_growth" 1) %.

Page reads (ms, medians unless marked):

| kind | size (MB) | read_video_page | fastest read | title parse | both scans | fastest scans |
| --- | --- | --- | --- | --- | --- | --- |
${page_rows}
Scan time per byte at 10 MB over that at 1 MB, fastest runs: plain $(fmt "$scan_growth_plain"), crowded
$(fmt "$scan_growth_crowded") (1.0 is exactly linear). The whole read, plain: $(fmt "$read_growth_plain").

## Targets

| target | figure | status |
| --- | --- | --- |
| download phase ≤ 1.10 × curl | $(fmt "$dl_ratio" 3) × | $dl_met |
| whole job ≤ 1.05 × reference | $(fmt "$job_ratio" 3) × | $job_met |
| check of the joined file < 1 % of the whole job | $(fmt "$check_share" 3) % | $check_met |
| driver peak RSS ≤ 32 MB, within 10 % from $rss_small_size MB to $rss_large_size MB | $(fmt "$(calc "$rss_peak / 1024")" 1) MB, $(fmt "$rss_growth" 1) % | $rss_met |
| 5 MB page read ≤ 20 ms | $(fmt "$page5" 1) ms | $page_met |
| both scans linear in page size (fastest runs' per-byte time within 1.5× from 1 to 10 MB) | $(fmt "$scan_growth_plain") / $(fmt "$scan_growth_crowded") | $scan_met |

$(cat "$work/terminal.md")

## Where the time goes

A one-off look with \`valgrind --tool=callgrind\` (December 2026; not redone
by this script, which only measures):

- **Download hot path.** Per 1024-byte piece, formatting a progress update
  (\`append_progress\`) costs about 770 instructions, three quarters of them in
  \`std::to_chars(double, fixed, 2)\` for the percentage. Into a file or a pipe
  every update is formatted and written: about 790 instructions per piece in
  \`console::write_progress\` and 860 in all of \`stream_to_file::on_body\` with
  the file write (830 and 900 before the console took the counts in place of
  the text), most of Kavrel's own user-space work in the download (about 0.85
  instructions per byte). On a terminal the console keeps only the newest
  counts and formats them at a flush: 18 instructions per piece in
  \`write_progress\`, 84 in all of \`on_body\`. Measured on an 8.8 MB pair (8626
  pieces) with \`--toggle-collect\` on \`on_body\`. The rest of the CPU time is
  the kernel copying the bytes in from the socket and out to the file, as for
  curl.
- **The terminal.** When every update went to the terminal as well (about 45
  bytes of text per KiB), the download phase of that pair took 0.23 to 0.30 s
  with the console in xterm against 0.018 s into a pipe: xterm parsing and
  drawing 400 KB of text, with Kavrel blocked on the full terminal. Showing
  only the newest update at each flush, Kavrel sends 294 bytes to xterm for
  that pair and takes 0.018 s in both.
- **Page read.** Nearly all of \`read_video_page\` is \`find_title\`: libxml2
  parses the page into a tree, stopping once the title is settled, then the
  XPath runs over it; the two stream scans take about a tenth of a
  millisecond at 5 MB. So the cost is that of the part of the page before the
  title: small on the *plain* layout, most of the page on *markup*. Measured
  before the early stop, on a page that was mostly script, libxml2 2.9.14
  spent about 130 instructions per byte (linear in the size; wall times are
  less regular, from allocator and cache effects): about half in its
  script-content reader (some 55 instructions per byte of script), a sixth in
  malloc and free for the tree, a tenth creating elements and a twentieth in
  the XPath.
EOF
say "wrote docs/performance.md and docs/throughput.png"
