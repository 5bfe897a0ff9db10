# Sourced by scripts: ombrix_use_display starts a private Xvfb unless $DISPLAY already works,
# and stops it when the script exits.
ombrix_use_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then return 0; fi
    local n
    for n in $(seq 90 130); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        # in a session of its own: a Ctrl+C for the script must not take the display from
        # programs that are still being stopped
        setsid Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp > /dev/null 2>&1 &
        OMBRIX_XVFB_PID=$!
        export DISPLAY=":$n"
        local i
        for i in $(seq 50); do
            xdpyinfo > /dev/null 2>&1 && break
            sleep 0.1
        done
        trap 'kill $OMBRIX_XVFB_PID 2>/dev/null || true' EXIT
        return 0
    done
    echo "no free X display number for Xvfb" >&2
    return 1
}
