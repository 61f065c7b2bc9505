#!/usr/bin/env bash
# Joins stream pairs with the small Windows ffmpeg.exe under Wine, with the
# very arguments Kavrel passes, and checks each result with the Linux ffprobe:
# one video and one audio stream. The streams are made with the Linux ffmpeg
# (the small one cannot encode): H.264, HEVC and MPEG-4 video, AAC audio, as
# whole and as fragmented MP4 files like the site's DASH streams.
#   join_check.sh path/to/ffmpeg.exe path/to/wine.sh
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "join_check: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
ffmpeg_exe=$1
wine=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-join.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/temp"

make() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
fragmented=(-movflags frag_keyframe+empty_moov+default_base_moof)
video_source=(-f lavfi -i testsrc=size=160x120:rate=10:duration=1)
make "${video_source[@]}" -c:v libx264 -pix_fmt yuv420p "${fragmented[@]}" -f mp4 "$dir/h264.m4s"
make "${video_source[@]}" -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p \
  "${fragmented[@]}" -f mp4 "$dir/hevc.m4s"
make "${video_source[@]}" -c:v mpeg4 -f mp4 "$dir/mpeg4.mp4"
make -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a aac "${fragmented[@]}" \
  -f mp4 "$dir/aac.m4s"
make -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a aac -f mp4 "$dir/aac.m4a"

failed=0
for pair in h264.m4s:aac.m4s hevc.m4s:aac.m4s mpeg4.mp4:aac.m4a; do
  video=${pair%%:*} audio=${pair##*:}
  # Named as Kavrel names them: the audio stream ends in .mp3 whatever it holds.
  cp "$dir/$video" "$dir/temp/视频 & 100%_temp.mp4"
  cp "$dir/$audio" "$dir/temp/视频 & 100%_temp.mp3"
  joined="$dir/视频 & 100%.mp4.part"
  rm -f "$joined"
  # The joined file by its absolute Windows path after "file:" (Wine's
  # drive Z: is the Linux root), in the format named by "-f mp4".
  windows_path="Z:${joined//\//\\}"
  status=0
  (cd "$dir/temp" && "$wine" "$ffmpeg_exe" -loglevel quiet -i "视频 & 100%_temp.mp4" \
    -i "视频 & 100%_temp.mp3" -c:v copy -map 0:v:0 -c:a copy -map 1:a:0 -y -f mp4 \
    "file:$windows_path" </dev/null) || status=$?
  streams=""
  if [ -f "$joined" ]; then
    streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 \
      "$joined" | tr -d '\r' | paste -sd, -)
  fi
  if [ "$status" -eq 0 ] && [ "$streams" = "video,audio" ]; then
    echo "join_check: $video + $audio: video,audio"
  else
    echo "join_check: $video + $audio: FAILED (ffmpeg.exe exit $status, streams '$streams')" >&2
    failed=1
  fi
done
exit "$failed"
