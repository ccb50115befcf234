#!/bin/sh
# Runs a test program in a network namespace of its own with only loopback,
# brought up, for the cases whose behaviour is a fixed machine-wide port:
# there nothing else on the machine (a running core, another test's core)
# can hold it. Exits 77, which CTest reads as skipped, where this machine
# allows no such namespace.
if ! unshare -rn true 2>/dev/null; then
  echo "in_own_network: this machine allows no network namespace of a test's own; skipped" >&2
  exit 77
fi
exec unshare -rn env QZ_OWN_NETWORK_NAMESPACE=1 sh -c 'ip link set lo up && exec "$@"' in_own_network "$@"
