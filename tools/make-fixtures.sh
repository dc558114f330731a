#!/usr/bin/env bash
# Makes the FLV test fixtures with ffmpeg's own muxer into the folder given.
# Files that exist already are kept. Each line says what the file guards.
set -euo pipefail
out=${1:?usage: make-fixtures.sh OUTDIR}
mkdir -p "$out"

ff() {  # ff NAME ffmpeg-args...
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.$name.tmp.flv"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -f flv "$tmp"
  mv -f "$tmp" "$out/$name"
}

V="-f lavfi -i testsrc=size=160x120:rate=25"
A="-f lavfi -i sine=frequency=440:sample_rate=22050"
A44="-f lavfi -i sine=frequency=440:sample_rate=44100"
T="-t 3"

jobs=()
run() { ff "$@" & jobs+=($!); }

# The common web file: Sorenson H.263 + MP3, key frame every second.
run flv1_mp3.flv $V $A $T -c:v flv -g 25 -c:a libmp3lame -b:a 64k
# Same with the key-frame table in onMetaData.
run flv1_mp3_index.flv $V $A $T -c:v flv -g 25 -c:a libmp3lame -b:a 64k -flvflags add_keyframe_index
# AVC sequence header and AAC config packets; composition offsets from B-frames.
run h264_aac.flv $V $A44 $T -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k
run h264_aac_index.flv $V $A44 $T -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -flvflags add_keyframe_index
# A large picture for a while: the movie plays and paints behind dialogs.
run h264_720p.flv -f lavfi -i testsrc=size=1280x720:rate=25 $A44 -t 20 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k
# Larger than 1280 x 720, with B-frames and a key frame every 10: the decoder
# takes frame threads at a key frame, losing no picture held for reordering.
run h264_900p_bframes.flv -f lavfi -i testsrc=size=1600x900:rate=25 -t 2 -c:v libx264 -preset veryfast -bf 2 -g 10 -pix_fmt yuv420p
# A second, smaller H.264 configuration, to splice after h264_aac.flv's.
run h264_small.flv -f lavfi -i testsrc=size=96x72:rate=25 -t 2 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p
# Tiny pictures 1 ms apart: far more than can be shown.
run tiny_pictures.flv -f lavfi -i testsrc=size=32x32:rate=1000 -t 3 -c:v flv -g 1000
# Screen video 1 and 2 (zlib blocks).
run flashsv.flv $V $T -c:v flashsv -pix_fmt bgr24 -g 25
run flashsv2.flv $V $T -c:v flashsv2 -pix_fmt bgr24 -g 25
# Nellymoser and ADPCM audio beside Sorenson video.
run flv1_nellymoser.flv $V $A $T -c:v flv -g 25 -c:a nellymoser
run flv1_adpcm.flv $V $A $T -c:v flv -g 25 -c:a adpcm_swf
# Speex and both PCM byte orders, audio only.
run speex.flv -f lavfi -i sine=frequency=440:sample_rate=16000 $T -c:a libspeex -ar 16000
run pcm_s16le.flv $A $T -c:a pcm_s16le
run pcm_s16be.flv $A $T -c:a pcm_s16be
# No video tags at all; no audio tags at all.
run audio_only.flv $A $T -c:a libmp3lame -b:a 64k
run video_only.flv $V $T -c:v flv -g 25
run video_only_index.flv $V $T -c:v flv -g 25 -flvflags add_keyframe_index
# Eight seconds with the key-frame table: room for a stall far from the end.
run flv1_mp3_8s_index.flv $V $A -t 8 -c:v flv -g 25 -c:a libmp3lame -b:a 64k -flvflags add_keyframe_index
# Faster than the movie's 25 frames a second: every picture at its own time.
run rate30.flv -f lavfi -i testsrc=size=64x48:rate=30 $T -c:v flv -g 30
run rate60.flv -f lavfi -i testsrc=size=64x48:rate=60 $T -c:v flv -g 60
# 30 pictures a second, each one flat colour of its number (2 bits a channel), with sound.
run cycle30.flv -f lavfi -i "color=c=black:s=160x120:r=30,format=gbrp,geq=r='85*mod(N\,4)':g='85*mod(floor(N/4)\,4)':b='85*mod(floor(N/16)\,4)'" \
  $A -t 8 -c:v flv -q:v 2 -g 30 -c:a libmp3lame -b:a 64k
# Twenty seconds, a key frame every two: steps that land between key frames.
run flv1_mp3_20s_g50_index.flv $V $A -t 20 -c:v flv -g 50 -c:a libmp3lame -b:a 64k -flvflags add_keyframe_index
# Seventy seconds of small pictures: room to leave a file in its middle.
run video_70s_index.flv -f lavfi -i testsrc=size=96x72:rate=25 -t 70 -c:v flv -g 25 -flvflags add_keyframe_index
# Colour bars for pixel checks, a steady tone for level checks.
run colorbars.flv -f lavfi -i smptebars=size=320x240:rate=25 $T -c:v flv -q:v 2 -g 25
run tone.flv -f lavfi -i sine=frequency=1000:sample_rate=44100 -f lavfi -i color=black:size=160x120:rate=25 -t 4 -c:a libmp3lame -b:a 128k -c:v flv -g 25
# Ten seconds of the tone, for the sound controls end to end.
run tone_10s.flv -f lavfi -i sine=frequency=1000:sample_rate=44100 -f lavfi -i color=black:size=160x120:rate=25 -t 10 -c:a libmp3lame -b:a 128k -c:v flv -g 25
# Red for two seconds, then blue for two: which half a picture came from.
RB="-f lavfi -i color=red:size=160x90:rate=25:d=2 -f lavfi -i color=blue:size=160x90:rate=25:d=2 -filter_complex concat=n=2:v=1:a=0"
run red_blue_index.flv $RB -c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p -flvflags add_keyframe_index
run red_blue.flv $RB -c:v libx264 -preset ultrafast -g 12 -pix_fmt yuv420p
# The same at 320 x 180 for 20 s with sound, for the window: time to point at
# the blue half while the red one plays.
run red_blue_20s_index.flv -f lavfi -i color=red:size=320x180:rate=25:d=10 -f lavfi -i color=blue:size=320x180:rate=25:d=10 \
  $A44 -filter_complex "[0:v][1:v]concat=n=2:v=1:a=0[v]" -map "[v]" -map 2:a -t 20 \
  -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k -flvflags add_keyframe_index
# Ten minutes, larger than what a stream reads ahead: reading must follow
# playback and a seek must read near its target, not the file up to it.
run long_10min.flv -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 \
  -t 600 -c:v flv -q:v 8 -g 25 -c:a libmp3lame -b:a 32k

status=0
for j in "${jobs[@]}"; do wait "$j" || status=1; done

# Three 16-second segments cut from one clip, each with its own key-frame
# table and timestamps from 0: a segmented video of the web setting, its
# segments long enough that a download from the start is recorded as such.
ff segments_source.flv $V $A -t 48 -c:v flv -g 25 -c:a libmp3lame -b:a 64k
for k in 0 1 2; do
  ff segment$k.flv -i "$out/segments_source.flv" -ss $((k * 16)) -t 16 -c:v flv -g 25 -c:a libmp3lame -b:a 64k \
    -flvflags add_keyframe_index || status=1
done
exit $status
