#!/bin/bash
# wine-prefix.sh PREFIX: makes (once) a 64-bit Wine prefix in which our programs render and test
# as on Windows: Wine's own fonts registered, "Segoe UI" and "Consolas" mapped to Liberation fonts,
# Direct3D through Vulkan (Direct2D windows stay black with OpenGL), frames drawn by Wine.
# Safe to call concurrently: the first caller builds, the others wait for it.
set -eu
prefix=${1:?usage: wine-prefix.sh PREFIX}
[ -f "$prefix/.ombrix-ready" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.ombrix-ready" ] && exit 0

started=$(date +%s)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d"
# The first process of a wineserver session picks the display driver: set up without a display
# and let that session end before anything opens a window.
unset DISPLAY
rm -rf "$prefix"
/usr/lib/wine/wine64 wineboot -i > /dev/null 2>&1
/usr/lib/wine/wineserver -w

fonts=$prefix/drive_c/windows/Fonts
mkdir -p "$fonts"
cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true

reg=$prefix/ombrix-setup.reg
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    # DirectWrite lists only the fonts named under this key.
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n'
    for f in "$fonts"/*.ttf; do
        [ -e "$f" ] || continue
        name=$(fc-scan --format '%{family[0]} %{style[0]}' "$f" | sed 's/ \(Regular\|Medium\)$//')
        printf '"%s (TrueType)"="%s"\r\n' "$name" "$(basename "$f")"
    done
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"Segoe UI"="Liberation Sans"\r\n"Segoe UI Semibold"="Liberation Sans"\r\n"Consolas"="Liberation Mono"\r\n'
    printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
    printf '"Tahoma"=hex(7):%s\r\n' "$(printf 'DejaVuSans.ttf,DejaVu Sans\0\0' | iconv -t UTF-16LE | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//;s/,$//')"
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Direct3D]\r\n"renderer"="vulkan"\r\n'
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Decorated"="N"\r\n'
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
} > "$reg"
/usr/lib/wine/wine64 regedit /S "$(echo "Z:$reg" | tr / '\\')" > /dev/null 2>&1
/usr/lib/wine/wineserver -w
touch "$prefix/.ombrix-ready"
echo "wine prefix ready in $(( $(date +%s) - started )) s: $prefix" >&2
