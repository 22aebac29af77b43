# Sourced by the build and test scripts: `phase NAME COMMAND...` runs one
# step of a run and prints when it starts and ends, with its wall-clock and
# CPU minutes (the CPU figure hardly moves when other work shares the
# machine, so runs on a busy machine stay comparable). scripts/time-ci.sh
# gathers the end lines into a table.
phase() {
  local name=$1
  shift
  local start cpu_start
  start=$(date +%s)
  cpu_start=$(_phase_cpu)
  echo "==> $(date +%T) $name" >&2
  "$@"
  local wall cpu
  wall=$(($(date +%s) - start))
  cpu=$(($(_phase_cpu) - cpu_start))
  printf '<== %s %s: %d.%d min wall, %d.%d min CPU\n' "$(date +%T)" "$name" \
    $((wall / 60)) $((wall % 60 / 6)) $((cpu / 60)) $((cpu % 60 / 6)) >&2
}

# `share_compiler_cache` sets ccache up for a build below the checkout
# (the scripts run from the checkout's top folder).
share_compiler_cache() {
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # Objects built with the same flags in another build folder (JUCE above
  # all) are taken from the cache instead of compiled again.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  # A miss is compiled straight away, its key taken from the compiler's own
  # dependency list, instead of being preprocessed first to look for a hit the
  # direct lookup missed: on a cold cache (CI) that extra pass costs about a
  # second for each test unit, as it reads the tests' precompiled header's
  # headers again.
  export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
}

# The CPU seconds (user + system) of every finished child of this shell.
_phase_cpu() {
  local fields
  # The fields after the command name, which is in parentheses.
  fields=$(sed 's/^.*) //' "/proc/$$/stat")
  # cutime and cstime, fields 16 and 17 of the whole line.
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) / hz }' <<<"$fields"
}
