#!/usr/bin/env bash
# Builds the package, unpacks it into a scratch root and tries the installed
# player as a user would: its desktop entry, AppStream data, manual page and
# icons, --version, --help, an unknown option, and a second of playing the
# installed sample clip under a private X server, with nothing of the build
# folder on the library path.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash tools/package.sh)
scratch=$(mktemp -d)
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

root="$scratch/root"
dpkg -x "$deb" "$root"
exe="$root/usr/bin/movraplayer"

# Exactly what a user needs is installed, nothing of the tests or the build.
expected="usr/bin/movraplayer
usr/share/applications/movraplayer.desktop
usr/share/doc/movraplayer/changelog.gz
usr/share/doc/movraplayer/copyright
usr/share/icons/hicolor/128x128/apps/movraplayer.png
usr/share/icons/hicolor/16x16/apps/movraplayer.png
usr/share/icons/hicolor/24x24/apps/movraplayer.png
usr/share/icons/hicolor/256x256/apps/movraplayer.png
usr/share/icons/hicolor/32x32/apps/movraplayer.png
usr/share/icons/hicolor/48x48/apps/movraplayer.png
usr/share/icons/hicolor/64x64/apps/movraplayer.png
usr/share/icons/hicolor/scalable/apps/movraplayer.svg
usr/share/man/man1/movraplayer.1.gz
usr/share/metainfo/example.movraplayer.MovraPlayer.metainfo.xml
usr/share/movraplayer/sample.flv"
installed=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
  fail "installed files differ from the expected list:
$(diff <(echo "$expected" | LC_ALL=C sort) <(echo "$installed") || true)"

for size in 16 24 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/movraplayer.png" | grep -q "PNG image data, $size x $size," ||
    fail "the ${size}px icon is not a ${size}x${size} PNG"
done
desktop-file-validate "$root/usr/share/applications/movraplayer.desktop" || fail "desktop entry"
grep -qx 'Exec=movraplayer %F' "$root/usr/share/applications/movraplayer.desktop" || fail "desktop entry's Exec"
appstreamcli validate --no-net "$root/usr/share/metainfo/example.movraplayer.MovraPlayer.metainfo.xml" >/dev/null ||
  fail "AppStream data"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/movraplayer.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "manual page: $man_warnings"

if command -v lintian >/dev/null; then
  # FFmpeg linked in is the point of the player's own build, not an oversight.
  suppress=()
  [ -f build/ffmpeg/prefix/STAMP ] && suppress=(--suppress-tags embedded-library)
  lintian --fail-on error "${suppress[@]}" "$deb" || fail "lintian reports errors"
fi

# With the player's own FFmpeg it is linked in: the package neither loads
# nor depends on the system's, and carries its licence.
if [ -f build/ffmpeg/prefix/STAMP ]; then
  ! readelf -d "$exe" | grep -E 'NEEDED.*\[lib(av|sw)' || fail "the executable loads the system's FFmpeg"
  ! dpkg-deb -f "$deb" Depends | grep -E 'lib(av|sw)' || fail "the package depends on the system's FFmpeg"
  grep -q '^License: LGPL-2.1+' "$root/usr/share/doc/movraplayer/copyright" || fail "FFmpeg's licence is not in the copyright file"
fi

unset LD_LIBRARY_PATH
version=$("$exe" --version)
[ "$version" = "MovraPlayer $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
"$exe" --help | grep -q '^Usage: movraplayer \[FILE | ADDRESS\]' || fail "--help"
set +e
err=$(DISPLAY=:1 "$exe" --no-such-option 2>&1 >/dev/null)
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "an unknown option exits $rc, not 2"
[ "$(echo "$err" | wc -l)" -eq 1 ] && echo "$err" | grep -q "^movraplayer: unknown option '--no-such-option'" ||
  fail "an unknown option says: $err"

# A second of playing: the title names the file once the stream has started.
exec 3> >(cat >"$scratch/display")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start"
mkdir -p "$scratch/home"
HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" DISPLAY=":$(cat "$scratch/display")" \
  SDL_AUDIODRIVER=dummy MOVRA_TRACE="$scratch/trace" \
  "$exe" "$root/usr/share/movraplayer/sample.flv" >"$scratch/player.log" 2>&1 &
player_pid=$!
for _ in $(seq 200); do
  grep -q '^picture-shown ' "$scratch/trace" 2>/dev/null && break
  kill -0 "$player_pid" 2>/dev/null || fail "the installed player ended: $(cat "$scratch/player.log")"
  sleep 0.1
done
grep -q '^picture-shown ' "$scratch/trace" || fail "the installed player showed no picture in 20 s"
sleep 1
kill -0 "$player_pid" 2>/dev/null || fail "the installed player ended while playing"
echo "check-package: $(basename "$deb") installs and plays"
