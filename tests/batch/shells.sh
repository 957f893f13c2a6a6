# Sourced by the batch tests: run_batch wine|dosbox DIR BATCH runs the batch
# file DIR/BATCH under Wine's cmd.exe or DOSBox's COMMAND.COM, in DIR.
run_batch() {
  local shell=$1 dir=$2 batch=$3
  if [[ $shell == wine ]]; then
    # Wine names Unix files in the locale's character set: UTF-8, whatever
    # the caller's locale (a fresh machine has none). A new prefix is made,
    # and its server gone, before the batch file runs: nothing of the set-up
    # is still starting beside it.
    local prefix=${WINEPREFIX:-$dir/prefix}
    make_prefix "$prefix"
    (cd "$dir" && LC_ALL=C.UTF-8 WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      timeout 600 wine cmd /c "$batch" </dev/null >/dev/null 2>&1) || true
  else
    mkdir -p "$dir/home"
    cat >"$dir/dosbox.conf" <<'CONF'
[sdl]
fullscreen=false
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
CONF
    (cd "$dir" && HOME=$dir/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      timeout 600 dosbox -conf dosbox.conf -c "mount c $dir" -c "c:" -c "call $batch" -c exit \
      </dev/null >/dev/null 2>&1) || true
  fi
}

# Makes a new Wine prefix at PREFIX, unless there is one, and waits until its
# server is gone: a program run in a prefix still being set up now and then
# ends with a status of Wine's own.
make_prefix() {
  local prefix=$1
  [[ -d $prefix ]] && return
  (LC_ALL=C.UTF-8 WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init &&
    WINEPREFIX=$prefix timeout 60 wineserver -w) </dev/null >/dev/null 2>&1 || true
}

# Removes a scratch folder, after stopping the Wine server of a prefix in
# it: a server that lingers may still be writing there. Never fails, so
# that an EXIT trap cannot turn a passing run into a failing one.
remove_work() {
  local dir=$1
  if [[ -d $dir/prefix ]] && command -v wineserver >/dev/null 2>&1; then
    WINEPREFIX=$dir/prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$dir/prefix wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$dir" 2>/dev/null || rm -rf "$dir" 2>/dev/null || true
}
