#!/usr/bin/env bash
# The Debian package as a user gets it: built from this build folder with
# CPack, checked by lintian, desktop-file-validate and appstreamcli, then
# installed into an empty root with dpkg --root, where the installed
# programs must run on their own (no LD_LIBRARY_PATH, modules found in the
# installed layout) and a short track must succeed; last it is purged and
# must leave nothing behind.
# Usage: PackageTest.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
started=()  # background processes of ours, ended whatever way the test ends
trap 'kill "${started[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

echo "--- building the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/rastova_*.deb)
[ -f "${debs[0]}" ] || fail "no package was written"
deb=${debs[0]}
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"

echo "--- lintian"
lintian --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"

echo "--- installing into an empty root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has no other packages: the dependencies are the host's.
dpkg --root="$root" --force-depends --force-script-chrootless --install "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --install"; }

usr="$root/usr"
desktop-file-validate "$usr/share/applications/rastova.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/org.rastova.rastova.metainfo.xml" || fail "appstreamcli validate"
for size in 48 128 256; do
  file "$usr/share/icons/hicolor/${size}x${size}/apps/rastova.png" | grep -q "$size x $size" ||
    fail "the ${size} px icon is not ${size} x ${size}"
done
for page in rastova kxtrack; do
  zcat "$usr/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1" || fail "$page(1) is not a manual page"
done
bash -n "$usr/share/bash-completion/completions/kxtrack" || fail "the completion is not valid bash"

echo "--- running the installed programs"
unset LD_LIBRARY_PATH
export XDG_CONFIG_HOME="$work/config" XDG_DATA_DIRS="$usr/share"
"$usr/bin/rastova" --version | grep -q '^rastova ' || fail "rastova --version"
"$usr/bin/kxtrack" --version | grep -q '^kxtrack ' || fail "kxtrack --version"
export RASTOVA_VIRTUAL_CAMERAS="$usr/share/rastova/virtual-cameras.conf"
"$usr/bin/kxtrack" --device "Rastova Demo Scene" --size 320x240 --frames 10 --rect 100,80,40,40 \
  --csv "$work/track.csv" --output "$work/track.mkv" || fail "the installed kxtrack could not track"
[ "$(wc -l < "$work/track.csv")" -eq 11 ] || fail "the table does not have a header and 10 rows"
[ -s "$work/track.mkv" ] || fail "no annotated video"

echo "--- the window's class is the desktop entry's StartupWMClass"
# Xvfb picks a free display itself and writes its number when ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
started+=("$xvfb")
# A loaded machine (the whole suite runs in parallel) can take many
# seconds to start either; the waits end as soon as they are done.
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n 1 "$work/display")
[ "$display" != ":" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=$display XDG_RUNTIME_DIR=$work "$usr/bin/rastova" > "$work/rastova.log" 2>&1 &
app=$!
started+=("$app")
window=
for _ in $(seq 600); do
  window=$(xwininfo -display "$display" -root -tree 2>/dev/null | awk '/"Objects Tracking Demo/ {print $1}' || true)
  [ -n "$window" ] && break
  sleep 0.1
done
class=
[ -n "$window" ] && class=$(xprop -display "$display" -id "$window" WM_CLASS | sed 's/.*= //')
kill "$app" "$xvfb" 2>/dev/null || true
wait "$app" "$xvfb" 2>/dev/null || true
[ -n "$window" ] || { cat "$work/rastova.log"; fail "the installed rastova showed no main window"; }
expected=$(sed -n 's/^StartupWMClass=//p' "$usr/share/applications/rastova.desktop")
echo "WM_CLASS $class"
[ "$class" = "\"rastova\", \"$expected\"" ] || fail "WM_CLASS $class does not end in StartupWMClass $expected"

echo "--- purging"
dpkg --root="$root" --force-script-chrootless --purge rastova > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
[ -z "$left" ] || fail "the purge left files behind: $left"
echo "package test passed"
