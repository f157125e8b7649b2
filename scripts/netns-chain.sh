#!/usr/bin/env bash
# A small routed network of its own, in network namespaces, for tests and benchmarks:
#
#   client -- router1 -- router2 -- router3 -- target
#   10.77.0.1  .0.2/.1.1  .1.2/.2.1  .2.2/.3.1  10.77.3.2
#
# Router 2 is silent: an nftables rule drops the time-exceeded messages it sends, so its hop
# times out. Router 3 answers "host unreachable" for 10.77.9.0/24, which nobody holds. That
# answer comes from an nftables reject rather than an unreachable route, because the kernel
# limits its answers for unreachable routes by a host-wide setting that a test must not change;
# a request that reaches router 3 with TTL 1 gets its time-exceeded answer first. The routers
# forward and have their ICMP rate limits switched off (per destination and overall). No
# namespace has a route out of this chain. The client allows ping sockets for every group, and
# its hosts file (used by `ip netns exec`) names the routers and the target
# (routerN.chain.test, target.chain.test).
#
# Usage: netns-chain.sh up PREFIX      create the namespaces PREFIX-c, -r1, -r2, -r3, -t
#        netns-chain.sh down PREFIX    remove them (and the hosts file); safe to repeat
#        netns-chain.sh exec PREFIX COMMAND...   run a command in the client namespace
# PREFIX must be unique to the run (e.g. contain the PID): letters, digits, '-' and '_', at most
# 24 characters. Needs root, iproute2 and nftables.
set -euo pipefail

usage() {
  echo "usage: $0 up|down PREFIX | exec PREFIX COMMAND..." >&2
  exit 2
}

[ $# -ge 2 ] || usage
action=$1
prefix=$2
shift 2
if ! [[ $prefix =~ ^[A-Za-z0-9_-]{1,24}$ ]]; then
  echo "netns-chain: bad prefix" >&2
  exit 2
fi

nodes=(c r1 r2 r3 t)

down() {
  for n in "${nodes[@]}"; do
    ip netns del "$prefix-$n" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$prefix-c"
}

in_ns() {
  local ns=$1
  shift
  ip netns exec "$prefix-$ns" "$@"
}

up() {
  trap 'down; exit 1' ERR
  for n in "${nodes[@]}"; do
    ip netns add "$prefix-$n"
    ip -n "$prefix-$n" link set lo up
  done
  # Link k joins node k and node k+1 on 10.77.k.0/24 (.1 and .2).
  for k in 0 1 2 3; do
    local a=${nodes[$k]} b=${nodes[$((k + 1))]}
    ip -n "$prefix-$a" link add "to-$b" type veth peer name "to-$a" netns "$prefix-$b"
    ip -n "$prefix-$a" addr add "10.77.$k.1/24" dev "to-$b"
    ip -n "$prefix-$b" addr add "10.77.$k.2/24" dev "to-$a"
    ip -n "$prefix-$a" link set "to-$b" up
    ip -n "$prefix-$b" link set "to-$a" up
  done
  ip -n "$prefix-c" route add default via 10.77.0.2
  ip -n "$prefix-r1" route add default via 10.77.1.2
  ip -n "$prefix-r2" route add default via 10.77.2.2
  ip -n "$prefix-r2" route add 10.77.0.0/24 via 10.77.1.1
  ip -n "$prefix-r3" route add 10.77.0.0/23 via 10.77.2.1
  ip -n "$prefix-r3" route add 10.77.9.0/24 via 10.77.3.2
  ip -n "$prefix-t" route add default via 10.77.3.1
  for r in r1 r2 r3; do
    in_ns "$r" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
      net.ipv4.icmp_msgs_per_sec=1000000 net.ipv4.icmp_msgs_burst=1000000
  done
  in_ns c sysctl -qw "net.ipv4.ping_group_range=0 2147483647"
  in_ns r2 nft -f - <<'NFT'
table ip korvelin_silent {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
  }
}
NFT
  in_ns r3 nft -f - <<'NFT'
table ip korvelin_unreachable {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip daddr 10.77.9.0/24 reject with icmp type host-unreachable
  }
}
NFT
  mkdir -p "/etc/netns/$prefix-c"
  cat >"/etc/netns/$prefix-c/hosts" <<'HOSTS'
127.0.0.1 localhost
10.77.0.2 router1.chain.test
10.77.1.2 router2.chain.test
10.77.2.2 router3.chain.test
10.77.3.2 target.chain.test
HOSTS
  trap - ERR
}

case $action in
  up) up ;;
  down) down ;;
  exec)
    [ $# -ge 1 ] || usage
    exec ip netns exec "$prefix-c" "$@"
    ;;
  *) usage ;;
esac
