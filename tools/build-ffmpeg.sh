#!/usr/bin/env bash
# Builds the player's own FFmpeg libraries (libavcodec with only the decoders
# an FLV file can ask for, libavutil, libswscale, libswresample) as static
# libraries into build/ffmpeg, from the distribution's source of the FFmpeg
# version installed here, with the distribution's patches. The system's build
# links about a hundred libraries (image, font and codec libraries the player
# never uses), which the loader maps into every start.
#
# The source comes through apt from the system's own package sources, turned
# into source entries in a private apt folder; apt checks every file against
# the signed index. A build that is there for this version and these options
# is kept. Without network or sources the script says so and exits 0: CMake
# then falls back on the system's FFmpeg.
# usage: build-ffmpeg.sh [--force]
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/ffmpeg
prefix=$out/prefix

decoders=(
  flv flashsv flashsv2 vp6f vp6a h264                     # video
  mp3 mp3float aac nellymoser speex adpcm_swf             # sound
  pcm_u8 pcm_s16le pcm_s16be pcm_alaw pcm_mulaw
)
options=(
  --disable-everything --disable-autodetect --disable-programs --disable-doc
  --disable-network --disable-avdevice --disable-avformat --disable-avfilter
  --disable-postproc --disable-debug --enable-static --disable-shared --enable-pic
  --enable-zlib --enable-swscale --enable-swresample
  "--enable-decoder=$(IFS=,; echo "${decoders[*]}")"
)

package=$(dpkg-query -W -f='${source:Package}' libavcodec-dev 2>/dev/null || true)
version=$(dpkg-query -W -f='${source:Version}' libavcodec-dev 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "build-ffmpeg: libavcodec-dev is not installed; the system's FFmpeg is used" >&2
  exit 0
fi
stamp="$version ${options[*]}"
if [ "${1:-}" != "--force" ] && [ -f "$prefix/STAMP" ] && [ "$(cat "$prefix/STAMP")" = "$stamp" ]; then
  exit 0
fi

give_up() {
  echo "build-ffmpeg: $*; the system's FFmpeg is used" >&2
  exit 0
}

work=$out/work
rm -rf "$work"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"

# The system's package sources, as source entries (deb822 files and one-line
# lists alike; disabled files are not read by apt and not read here).
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" \
    >"$work/apt/sources.list.d/$(basename "$f" .list)-$(echo "$f" | md5sum | cut -c1-8).list"
done

apt_options=(
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$PWD/$work/apt/sources.list.d"
  -o "Dir::State::Lists=$PWD/$work/apt/lists" -o "Dir::Cache=$PWD/$work/apt/cache"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o "APT::Sandbox::User=$(id -un)"
)
echo "build-ffmpeg: fetching the source of $package $version" >&2
apt-get "${apt_options[@]}" update -qq >&2 || give_up "the package index could not be read"
# dpkg-source unpacks it and applies the distribution's patches.
(cd "$work/src" && apt-get "${apt_options[@]}" source -qq "$package=$version" >&2) ||
  give_up "the source of $package $version could not be fetched"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1)
[ -n "$src" ] && [ -x "$src/configure" ] || give_up "the source of $package $version was not unpacked"

# The assembly is kept: decoding costs about twice as much without it.
command -v nasm >/dev/null || give_up "nasm is missing (tools/install-deps.sh installs it)"
echo "build-ffmpeg: building it (some 20 s)" >&2
rm -rf "$prefix.new"
(cd "$src" && ./configure --prefix="$OLDPWD/$prefix.new" "${options[@]}" >../configure.log 2>&1) ||
  give_up "configure failed (see $work/src/configure.log)"
make -C "$src" -j "$(nproc)" >"$work/src/make.log" 2>&1 || give_up "the build failed (see $work/src/make.log)"
make -C "$src" install >>"$work/src/make.log" 2>&1 || give_up "the install failed (see $work/src/make.log)"
cp "$src/COPYING.LGPLv2.1" "$prefix.new/"
echo "$stamp" >"$prefix.new/STAMP"
rm -rf "$prefix"
mv "$prefix.new" "$prefix"
rm -rf "$work"
echo "build-ffmpeg: built into $prefix" >&2
