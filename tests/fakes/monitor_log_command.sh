#!/bin/sh
# Stands in for a log command such as `docker compose logs`: the first
# argument picks what it does.
mode="$1"
shift
case "$mode" in
  record)
    # Writes its remaining arguments, one a line, to the file named first.
    out="$1"
    shift
    for arg in "$@"; do printf '%s\n' "$arg" >>"$out"; done
    printf 'info starting\nERROR upstream refused 10.0.0.7\n\tat handler\nERROR upstream refused 10.0.0.9\n'
    ;;
  hang)
    # Leaves a child behind in its session, notes its pid, then waits.
    sleep 60 &
    echo $! >"$1"
    sleep 60
    ;;
  fail)
    i=1
    while [ $i -le 30 ]; do
      echo "problem line $i" >&2
      i=$((i + 1))
    done
    exit 2
    ;;
  killed)
    kill -9 $$
    ;;
  flood)
    head -c 17825792 /dev/zero | tr '\0' 'x'
    printf '\nERROR after the flood\n'
    ;;
esac
