# Shared by the CI stage scripts, which source it after `set -euo pipefail`:
# timed steps that name the one that failed.
#
#   step NAME COMMAND...        runs COMMAND as the step NAME and times it
#   STAGE_CLEANUP=function      run at exit, before the failed step is named

STAGE_START=$(date +%s)
CURRENT_STEP=""
STEP_START=$STAGE_START
STAGE_CLEANUP=""

# Runs one step under set -e, so that its first failing command ends the
# stage; the exit handler then names the step.
step() {
  CURRENT_STEP=$1
  shift
  STEP_START=$(date +%s)
  echo "== $CURRENT_STEP"
  "$@"
  echo "== $CURRENT_STEP: $(($(date +%s) - STEP_START)) s"
  CURRENT_STEP=""
}

stage_on_exit() {
  local status=$?
  [ -z "$STAGE_CLEANUP" ] || "$STAGE_CLEANUP" || true
  if [ "$status" != 0 ] && [ -n "$CURRENT_STEP" ]; then
    echo "== $CURRENT_STEP: failed after $(($(date +%s) - STEP_START)) s"
  fi
  exit "$status"
}
trap stage_on_exit EXIT
