# Sourced by the scripts here: installs the Debian packages that are missing.
# usage: need_packages COMMAND-OR-FILE:PACKAGE ...
need_packages() {
  local missing=() item probe package
  for item in "$@"; do
    probe=${item%%:*} package=${item#*:}
    if [[ $probe == /* ]]; then [[ -e $probe ]] && continue
    else command -v "$probe" >/dev/null 2>&1 && continue
    fi
    missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  [[ $(id -u) == 0 ]] || sudo=(sudo)
  echo "Installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}
