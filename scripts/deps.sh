# Sourced by the scripts here: installs the Debian packages that are missing,
# and builds and tests on as many jobs as there are CPUs (not more: a bare
# make -j has no bound).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# usage: need_packages WHY COMMAND-OR-FILE:PACKAGE ...
#   WHY says what the packages are for, as in "installing wine (for
#   keblo.exe under Wine)".
need_packages() {
  local why=$1 missing=() item probe package
  shift
  for item in "$@"; do
    probe=${item%%:*} package=${item#*:}
    if [[ $probe == /* ]]; then [[ -e $probe ]] && continue
    else command -v "$probe" >/dev/null 2>&1 && continue
    fi
    missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if [[ $(id -u) != 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "${0##*/}: needs root or sudo to install ${missing[*]} ($why)" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  # apt's own output would be pages; one line says what is going on.
  echo "${0##*/}: installing ${missing[*]} ($why); this can take some minutes" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
