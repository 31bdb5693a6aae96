#!/usr/bin/env bash
# Runs a program inside a network namespace of its own: only lo and a veth pair eth0 / pctool0
# exist there (IPv6 off, all up), so libpcap and if_nameindex list nothing of the host's.
#   tests/netns/run.sh [--no-veth] program [args...]
# --no-veth leaves the pair out. Where a step is refused (not root, no CAP_SYS_ADMIN, no veth
# support, no iproute2) it prints one line naming the step and exits 77 (test skipped).
set -u
no_veth=""
if [ "${1:-}" = "--no-veth" ]; then
  no_veth="--no-veth"
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: tests/netns/run.sh [--no-veth] program [args...]" >&2
  exit 2
fi
skip() {
  echo "netns: $1"
  exit 77
}

if [ "${LUMACAM_NETNS_INSIDE:-}" != "self" ]; then
  command -v unshare >/dev/null 2>&1 || skip "unshare not found (util-linux)"
  command -v ip >/dev/null 2>&1 || skip "ip not found (iproute2)"
  unshare --net true 2>/dev/null || skip "unshare --net refused (needs root or CAP_SYS_ADMIN)"
  # exec keeps the process id, which tells the inner run that it is inside.
  exec unshare --net env LUMACAM_NETNS_INSIDE=self bash "$0" $no_veth "$@"
fi

# Inside the new namespace. A fresh one holds lo alone: anything else means this is not the
# namespace the outer run made, and nothing is added to it.
unset LUMACAM_NETNS_INSIDE
links="$(ip -o link show 2>/dev/null | awk -F': ' '{print $2}' | tr '\n' ' ')"
if [ "$links" != "lo " ]; then
  echo "netns: not in a fresh network namespace (interfaces: $links); nothing done" >&2
  exit 2
fi
ip link set lo up 2>/dev/null || skip "ip link set lo up refused"
for f in /proc/sys/net/ipv6/conf/default/disable_ipv6 /proc/sys/net/ipv6/conf/all/disable_ipv6; do
  if [ -w "$f" ]; then echo 1 >"$f" 2>/dev/null || true; fi
done
if [ -z "$no_veth" ]; then
  ip link add eth0 type veth peer name pctool0 2>/dev/null || skip "ip link add eth0 type veth peer name pctool0 refused"
  for dev in eth0 pctool0; do
    if [ -w "/proc/sys/net/ipv6/conf/$dev/disable_ipv6" ]; then echo 1 >"/proc/sys/net/ipv6/conf/$dev/disable_ipv6" 2>/dev/null || true; fi
    ip link set "$dev" up 2>/dev/null || skip "ip link set $dev up refused"
  done
fi
exec "$@"
