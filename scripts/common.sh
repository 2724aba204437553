# Shared settings of the build scripts (sourced).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$ROOT"
# With -g ccache hashes the working folder too, so a second checkout (a worktree, CI's fresh
# clone) would rebuild everything cold; the debug paths then name whichever checkout built first.
export CCACHE_NOHASHDIR=true
JOBS="${JOBS:-$(nproc)}"

configure_and_build() {
  local dir="$1" type="$2"; shift 2
  cmake -S "$ROOT" -B "$ROOT/build/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
  cmake --build "$ROOT/build/$dir" -j "$JOBS"
}
