# Sourced by scripts: ombrix_build BUILD_DIR [cmake -D options...] installs dependencies,
# configures and builds (everything, or the targets named in OMBRIX_TARGETS), and prints how long
# the build took.
ombrix_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ombrix_build() {
    # absolute: Wine refuses a relative WINEPREFIX
    local dir; dir=$(realpath -m "$1"); shift
    "$ombrix_root/scripts/install-deps.sh"
    local t0=$(date +%s)
    cmake -S "$ombrix_root" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$ombrix_root/cmake/toolchain-mingw64.cmake" "$@" > /dev/null
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$(nproc)" ${OMBRIX_TARGETS:+--target $OMBRIX_TARGETS}
    echo "build took $(( $(date +%s) - t0 )) s"
    "$ombrix_root/scripts/wine-prefix.sh" "$dir/wineprefix"
}
