# Shared by the comparison scripts (sourced): the reference files and a
# display of their own.

# reference_files DIR: makes the three reference files in DIR unless there
# (test pattern and a tone, key frame every 2 s): sd.flv 60 s 320x240
# Sorenson + MP3, hd.flv 120 s 640x360 and fhd.flv 60 s 1280x720 H.264 + AAC.
reference_files() {
  local dir=$1
  make_file "$dir/sd.flv" 320x240 60 -c:v flv -b:v 500k -c:a libmp3lame -b:a 96k
  make_file "$dir/hd.flv" 640x360 120 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k
  make_file "$dir/fhd.flv" 1280x720 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k
}

# make_file PATH WxH SECONDS CODECS...
make_file() {
  local path=$1 size=$2 len=$3; shift 3
  [ -s "$path" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -t "$len" -g 50 "$@" -f flv "$path"
}

# coded_file PATH RATE: 32 s of 640x360 H.264 + AAC; the middle 60 % of each
# picture has the colour of its number modulo 64 (2 bits per channel).
coded_file() {
  [ -s "$1" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=$2" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -filter_complex "[0:v]split[a][b];[b]scale=16:16,format=gbrp,geq=r='85*mod(N,4)':g='85*mod(floor(N/4),4)':b='85*mod(floor(N/16),4)',scale=384:216:flags=neighbor,format=yuv420p[c];[a][c]overlay=128:72[v]" \
    -map "[v]" -map 1:a -t 32 -g 60 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -f flv "$1"
}

# watch_setup BUILD_DIR: the executables the player benchmarks watch (player,
# watch) and their work folder (work), or exit when they are not built.
watch_setup() {
  build=$(cd "$1" && pwd)
  player=$build/host/movraplayer
  watch=$build/bench/player/movra_watch_player
  # Any configuration of the folder has both targets, the run command's too.
  cmake --build "$build" --target movraplayer movra_watch_player >/dev/null
  [ -x "$player" ] && [ -x "$watch" ] || { echo "build movraplayer and movra_watch_player first"; exit 1; }
  work=$build/bench-player
  mkdir -p "$work"
}

# watch_display: a display of their own (start_display), SDL's dummy sound
# and user folders inside the work folder.
watch_display() {
  start_display
  export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb
  export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# start_display: Xvfb on the first free display number from
# MOVRA_BENCH_DISPLAY (default 60), with openbox; exports DISPLAY
# and ends both when the script exits.
start_display() {
  local n=${MOVRA_BENCH_DISPLAY:-60}
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  bench_xvfb=$!
  sleep 1
  DISPLAY=":$n" openbox >/dev/null 2>&1 &
  bench_wm=$!
  trap 'kill $bench_wm $bench_xvfb 2>/dev/null || true' EXIT
  sleep 1
  export DISPLAY=":$n"
}
