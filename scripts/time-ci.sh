#!/usr/bin/env bash
# Times a cold CI run as CI's two cores would see it: a fresh clone of the
# committed HEAD in a temporary folder, an empty compiler cache of its own
# (the shared one stays as it is), `.ci/run` held to two CPUs with JOBS=2,
# then a table of the phases' wall-clock and CPU minutes.
#   scripts/time-ci.sh            CPUs 0 and 1
#   PEVREL_TIME_CPUS=2,3 scripts/time-ci.sh
# The whole log stays in the printed folder (removed with KEEP=0).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CPUS=${PEVREL_TIME_CPUS:-0,1}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pevrel-time-ci.XXXXXX")
LOG="$WORK/ci.log"

git clone -q --no-hardlinks "$ROOT" "$WORK/src"
mkdir -p "$WORK/ccache"
echo "Cold run of $(git -C "$WORK/src" log -1 --format='%h %s') on CPUs $CPUS; log in $LOG" >&2

start=$(date +%s)
set +e
(
  cd "$WORK/src"
  export CCACHE_DIR="$WORK/ccache" JOBS=2 CI=true
  unset CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_DEPEND
  taskset -c "$CPUS" bash .ci/run
) >"$LOG" 2>&1
rc=$?
set -e
total=$(($(date +%s) - start))

# The phases' end lines; the packages phase runs in each script, so its
# times are added up.
grep '^<== ' "$LOG" | sed -E 's/^<== [0-9:]+ //' | awk -F': ' '
  { split($2, t, /[ ,]+/); wall[$1] += t[1]; cpu[$1] += t[4]
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  END { printf "%-22s %10s %10s\n", "phase", "wall min", "CPU min"
        for (i = 1; i <= n; i++) printf "%-22s %10.1f %10.1f\n", order[i], wall[order[i]], cpu[order[i]] }'
printf '%-22s %10.1f\n' "total" "$(awk -v s="$total" 'BEGIN { print s / 60 }')"
if [ "$rc" -ne 0 ]; then
  echo "The run failed (exit $rc): see $LOG" >&2
  exit "$rc"
fi
if [ "${KEEP:-1}" = 0 ]; then rm -rf "$WORK"; fi
