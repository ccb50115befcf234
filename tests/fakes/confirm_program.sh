#!/bin/sh
# A confirm program for tests. It copies the request from its standard input
# to $FAKE_CONFIRM_RECORD, then answers as $FAKE_CONFIRM_ACT says: an exit
# code, "signal" (ends itself with SIGKILL), or "hang" (writes its own pid and
# the pid of a child it starts to $FAKE_CONFIRM_RECORD.pids, then waits on
# the child forever).
record=${FAKE_CONFIRM_RECORD:-/dev/null}
cat > "$record"
case "${FAKE_CONFIRM_ACT:-0}" in
  signal)
    kill -KILL $$
    ;;
  hang)
    sleep 1000 &
    echo "$$ $!" > "$record.pids.tmp"
    mv "$record.pids.tmp" "$record.pids"
    wait
    ;;
  *)
    exit "$FAKE_CONFIRM_ACT"
    ;;
esac
