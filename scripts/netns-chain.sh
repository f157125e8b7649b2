#!/usr/bin/env bash
# A small routed network of its own, in network namespaces, for tests and benchmarks. The usual
# chain (kind "plain"):
#
#   client -- router1 -- router2 -- router3 -- target
#   10.77.0.1  .0.2/.1.1  .1.2/.2.1  .2.2/.3.1  10.77.3.2
#
# Router 2 is silent: an nftables rule drops the time-exceeded messages it sends, so its hop
# times out. Router 3 answers "host unreachable" for 10.77.9.0/24, which nobody holds. That
# answer comes from an nftables reject rather than an unreachable route, because the kernel
# limits its answers for unreachable routes by a host-wide setting that a test must not change;
# a request that reaches router 3 with TTL 1 gets its time-exceeded answer first. Router 1
# answers "network unreachable" for 10.77.99.0/24 (ICMPv6 "no route" for fd00:77:99::/64) as it
# receives the request, before it looks at the TTL, as a router without a route for it does: an
# nftables reject in its prerouting hook, so hop 1 itself answers unreachable. The routers
# forward and have their ICMP rate limits switched off (per destination and overall). No
# namespace has a route out of this chain. The client allows ping sockets for every group, and
# its hosts file (used by `ip netns exec`) names the routers and the target
# (routerN.chain.test, target.chain.test; the target also as "rö.chain.test", in the ASCII form
# the resolver looks up).
#
# Every kind is dual stack: link k also carries fd00:77:k::/64 (::1 and ::2), the same routes
# exist for IPv6, the routers forward IPv6 and have their ICMPv6 rate limit off, router 2 is
# silent for ICMPv6 too, and router 3 answers "address unreachable" for fd00:77:9::/64 where it
# answers for 10.77.9.0/24. Addresses take effect at once (no duplicate address detection). The
# hosts file gives the routers and the target their IPv6 addresses too, and names the target's
# IPv6 address alone as target6.chain.test. Unique-local addresses exist only inside the chain.
#
# Other kinds:
#   rate-limited  the same chain, but router 2 is not silent: like a router that rate-limits its
#                 ICMP answers, it sends one time-exceeded message in 30 s (nftables limit), and
#                 the target sends one echo reply in 30 s; router 3 answers as in "plain".
#   clean6        six hops and nothing dropped: client, router1 .. router5, target 10.77.5.2
#                 (link k is 10.77.k.0/24 as above); no reject rule.
#   silent6       the six hops of clean6 with router 3 silent (its time-exceeded dropped).
#   lossy6        the six hops of clean6 with router 2 dropping each of its time-exceeded
#                 messages at random with a chance of one half (nftables numgen).
#   delay6        the six hops of clean6 with the link between router 2 and router 3 delayed by
#                 5 ms each way, give or take 3 ms at random for each packet: it runs through a namespace PREFIX-d holding two bridges joined
#                 by vde_switch and wirefilter (this kernel has no netem); needs vde-switch and
#                 vde-wirefilter. "down" ends those programs by the pids of that namespace.
#   long30        thirty hops and nothing dropped: client, router1 .. router29, target
#                 10.77.29.2.
#   lossylink6    the six hops of clean6 with a lossy link: router 2 drops each packet it
#                 forwards towards the target at random with a chance of one third (nftables
#                 numgen in its forward hook, both families), so every hop behind it loses
#                 about a third of the probes while router 2 itself loses none.
#   multipath     the chain of "plain" with nothing dropped or rejected and a second router
#                 beside router 2: namespace PREFIX-r4 joins router 1 on 10.77.11.0/24 (router 1
#                 .1, r4 .2) and router 3 on 10.77.12.0/24 (r4 .1, router 3 .2), IPv6 on
#                 fd00:77:11::/64 and fd00:77:12::/64 likewise. Router 1 reaches what lies behind
#                 both by a multipath route over router 2 and r4, hashed by layer 4 (addresses,
#                 protocol and ports: fib_multipath_hash_policy 3 with those fields, or 1 where
#                 the kernel lacks 3; both families, in router 1's namespace only), so one flow keeps one branch and hop 2 answers from
#                 10.77.1.2 or 10.77.11.2 (fd00:77:1::2 or fd00:77:11::2) by flow. Router 3 takes
#                 packets from either branch (no reverse path filter) and answers through
#                 router 2; the target has its ICMP rate limits off, as the routers do.
#
# A name server beside the chain: "dns PREFIX DNSMASQ-OPTION..." (after "up") adds namespace
# PREFIX-n joined to the client on 10.77.254.0/24 (client .1, server .2), starts dnsmasq there
# (Debian's dnsmasq-base) with the given options, listening on 10.77.254.2 only and forwarding
# nowhere, and points the client's resolv.conf at it. Anything it is told to forward to
# 127.0.0.9 is dropped: a server that never answers. "down" ends dnsmasq by the pids of that
# namespace.
#
# Usage: netns-chain.sh up PREFIX [KIND]   create the namespaces PREFIX-c, -r1, ..., -t
#        netns-chain.sh dns PREFIX OPTION...   add the name server
#        netns-chain.sh down PREFIX    remove them (and the hosts file); safe to repeat
#        netns-chain.sh exec PREFIX COMMAND...   run a command in the client namespace
# PREFIX must be unique to the run (e.g. contain the PID): letters, digits, '-' and '_', at most
# 24 characters. Needs root, iproute2 and nftables.
set -euo pipefail

usage() {
  echo "usage: $0 up PREFIX [plain|rate-limited|clean6|silent6|lossy6|delay6|long30|lossylink6|multipath] |" \
    "dns PREFIX DNSMASQ-OPTION... | down PREFIX | exec PREFIX COMMAND..." >&2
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

kind=plain
if [ "$action" = dns ]; then
  :
elif [ "$action" = up ] && [ $# -ge 1 ]; then
  kind=$1
  shift
  [ $# -eq 0 ] || usage
fi
case $kind in
  plain | rate-limited | multipath) nodes=(c r1 r2 r3 t) ;;
  clean6 | silent6 | lossy6 | delay6 | lossylink6) nodes=(c r1 r2 r3 r4 r5 t) ;;
  long30)
    nodes=(c)
    for ((k = 1; k <= 29; k++)); do nodes+=("r$k"); done
    nodes+=(t)
    ;;
  *) usage ;;
esac

down() {
  # Every node any kind may have made.
  # The delay box's and the name server's programs live only in their namespaces.
  local box
  for box in d n; do
    if [ -e "/run/netns/$prefix-$box" ]; then
      for pid in $(ip netns pids "$prefix-$box" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
      ip netns del "$prefix-$box" 2>/dev/null || true
    fi
  done
  rm -rf "/run/korvelin-chain-$prefix"
  for n in c t; do
    ip netns del "$prefix-$n" 2>/dev/null || true
  done
  for ((k = 1; k <= 29; k++)); do
    ip netns del "$prefix-r$k" 2>/dev/null || true
  done
  rm -rf "/etc/netns/$prefix-c"
}

in_ns() {
  local ns=$1
  shift
  ip netns exec "$prefix-$ns" "$@"
}

# The link between nodes $1 and $2 through the delay box: $1's "to-$2" and $2's "to-$1" end in
# namespace PREFIX-d on bridges br0 and br1; vde_switch (a hub on tap tapA, in br0) and
# wirefilter (between the hub and tap tapB, in br1) carry the frames with 5 +- 3 ms delay each
# way (uniform, drawn for each frame).
delayed_link() {
  local a=$1 b=$2 dir="/run/korvelin-chain-$prefix"
  mkdir -p "$dir"
  ip netns add "$prefix-d"
  ip -n "$prefix-d" link set lo up
  ip -n "$prefix-$a" link add "to-$b" type veth peer name side-a netns "$prefix-d"
  ip -n "$prefix-$b" link add "to-$a" type veth peer name side-b netns "$prefix-d"
  ip -n "$prefix-d" link add br0 type bridge
  ip -n "$prefix-d" link add br1 type bridge
  in_ns_d ip tuntap add tapA mode tap
  in_ns_d ip tuntap add tapB mode tap
  local port
  for port in side-a:br0 tapA:br0 side-b:br1 tapB:br1; do
    ip -n "$prefix-d" link set "${port%%:*}" master "${port##*:}"
    ip -n "$prefix-d" link set "${port%%:*}" up
  done
  ip -n "$prefix-d" link set br0 up
  ip -n "$prefix-d" link set br1 up
  in_ns_d vde_switch --daemon --hub --tap tapA --sock "$dir/switch" </dev/null >"$dir/switch.log" 2>&1
  # wirefilter reads commands from its standard input and ends at its end: keep it open.
  in_ns_d setsid -f sh -c "sleep infinity | wirefilter -v '$dir/switch:tap://tapB' -d 5+3U" \
    </dev/null >"$dir/wirefilter.log" 2>&1
}

# Node $1 answers what reaches its hook $2 for the IPv4 network $3 with the ICMP unreachable
# type $4 and for the IPv6 network $5 with the ICMPv6 type $6.
reject_in() {
  in_ns "$1" nft -f - <<NFT
table ip korvelin_reject {
  chain $2 {
    type filter hook $2 priority 0; policy accept;
    ip daddr $3 reject with icmp type $4
  }
}
table ip6 korvelin_reject6 {
  chain $2 {
    type filter hook $2 priority 0; policy accept;
    ip6 daddr $5 reject with icmpv6 type $6
  }
}
NFT
}

in_ns_d() { ip netns exec "$prefix-d" "$@"; }

# Link $3 between nodes $1 and $2 (their "to-$2" and "to-$1"): 10.77.$3.1 and .2, fd00:77:$3::1
# and ::2, both ends up.
address_link() {
  local a=$1 b=$2 k=$3
  ip -n "$prefix-$a" addr add "10.77.$k.1/24" dev "to-$b"
  ip -n "$prefix-$b" addr add "10.77.$k.2/24" dev "to-$a"
  ip -n "$prefix-$a" addr add "fd00:77:$k::1/64" dev "to-$b" nodad
  ip -n "$prefix-$b" addr add "fd00:77:$k::2/64" dev "to-$a" nodad
  ip -n "$prefix-$a" link set "to-$b" up
  ip -n "$prefix-$b" link set "to-$a" up
}

# The second branch beside router 2 (kind "multipath"): router r4 between router 1 and router 3,
# and router 1's multipath routes over both branches.
multipath_branch() {
  ip netns add "$prefix-r4"
  in_ns r4 sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
    net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0
  ip -n "$prefix-r4" link set lo up
  local pair
  for pair in r1:r4:11 r4:r3:12; do
    local a=${pair%%:*} rest=${pair#*:}
    local b=${rest%%:*} k=${rest#*:}
    ip -n "$prefix-$a" link add "to-$b" type veth peer name "to-$a" netns "$prefix-$b"
    address_link "$a" "$b" "$k"
  done
  ip -n "$prefix-r4" route add default via 10.77.12.2
  ip -n "$prefix-r4" -6 route add default via fd00:77:12::2
  ip -n "$prefix-r4" route add 10.77.0.0/24 via 10.77.11.1
  ip -n "$prefix-r4" -6 route add fd00:77:0::/64 via fd00:77:11::1
  in_ns r4 sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
    net.ipv4.icmp_msgs_per_sec=1000000 net.ipv4.icmp_msgs_burst=1000000
  in_ns r4 sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0
  # The target answers every UDP probe with its port unreachable, however many flows ask.
  in_ns t sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_per_sec=1000000 \
    net.ipv4.icmp_msgs_burst=1000000 net.ipv6.icmp.ratelimit=0
  # Layer-4 hashing. Policy 1 takes a hash the packet already carries where it has one, and
  # over a veth pair a packet keeps the one its sending TCP socket drew at random, so every
  # new connection attempt of one flow would take a branch of its own: policy 3 hashes the
  # same five fields (addresses, protocol, ports: 0x37) from the headers, as a router does.
  if ! in_ns r1 sysctl -qw net.ipv4.fib_multipath_hash_policy=3 \
    net.ipv4.fib_multipath_hash_fields=0x37 net.ipv6.fib_multipath_hash_policy=3 \
    net.ipv6.fib_multipath_hash_fields=0x37 2>/dev/null; then
    in_ns r1 sysctl -qw net.ipv4.fib_multipath_hash_policy=1 net.ipv6.fib_multipath_hash_policy=1
  fi
  ip -n "$prefix-r1" route replace default nexthop via 10.77.1.2 nexthop via 10.77.11.2
  ip -n "$prefix-r1" -6 route replace default nexthop via fd00:77:1::2 nexthop via fd00:77:11::2
  # Router 3's way back to the client runs through router 2, so packets from r4 arrive on a
  # link a strict reverse path filter would refuse them on.
  in_ns r3 sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0 \
    net.ipv4.conf.to-r2.rp_filter=0 net.ipv4.conf.to-r4.rp_filter=0
}

up() {
  trap 'down; exit 1' ERR
  local last=$((${#nodes[@]} - 1))
  for n in "${nodes[@]}"; do
    ip netns add "$prefix-$n"
    # Before any link exists, so that no address waits for duplicate address detection.
    in_ns "$n" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 \
      net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0
    ip -n "$prefix-$n" link set lo up
  done
  # Link k joins node k and node k+1 on 10.77.k.0/24 (.1 and .2).
  for ((k = 0; k < last; k++)); do
    local a=${nodes[$k]} b=${nodes[$((k + 1))]}
    if [ "$kind" = delay6 ] && ((k == 2)); then
      delayed_link "$a" "$b"
    else
      ip -n "$prefix-$a" link add "to-$b" type veth peer name "to-$a" netns "$prefix-$b"
    fi
    address_link "$a" "$b" "$k"
  done
  # Node k (a router) reaches the links behind it, other than its own, through node k-1, and
  # anything else through node k+1; the last router has no default route (the target's link is
  # its own), so nothing circles between it and the target.
  ip -n "$prefix-c" route add default via 10.77.0.2
  ip -n "$prefix-c" -6 route add default via fd00:77:0::2
  for ((k = 1; k < last; k++)); do
    local n=${nodes[$k]}
    if ((k < last - 1)); then
      ip -n "$prefix-$n" route add default via "10.77.$k.2"
      ip -n "$prefix-$n" -6 route add default via "fd00:77:$k::2"
    fi
    for ((j = 0; j < k - 1; j++)); do
      ip -n "$prefix-$n" route add "10.77.$j.0/24" via "10.77.$((k - 1)).1"
      ip -n "$prefix-$n" -6 route add "fd00:77:$j::/64" via "fd00:77:$((k - 1))::1"
    done
    in_ns "$n" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 \
      net.ipv4.icmp_msgs_per_sec=1000000 net.ipv4.icmp_msgs_burst=1000000
    in_ns "$n" sysctl -qw net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0
  done
  ip -n "$prefix-t" route add default via "10.77.$((last - 1)).1"
  ip -n "$prefix-t" -6 route add default via "fd00:77:$((last - 1))::1"
  in_ns c sysctl -qw "net.ipv4.ping_group_range=0 2147483647"
  if [ "$kind" = plain ]; then
    in_ns r2 nft -f - <<'NFT'
table ip korvelin_silent {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
  }
}
table ip6 korvelin_silent6 {
  chain out {
    type filter hook output priority 0; policy accept;
    icmpv6 type time-exceeded drop
  }
}
NFT
  fi
  if [ "$kind" = rate-limited ]; then
    in_ns r2 nft -f - <<'NFT'
table ip korvelin_rate_limited {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded limit rate over 2/minute burst 1 packets drop
  }
}
table ip6 korvelin_rate_limited6 {
  chain out {
    type filter hook output priority 0; policy accept;
    icmpv6 type time-exceeded limit rate over 2/minute burst 1 packets drop
  }
}
NFT
    in_ns t nft -f - <<'NFT'
table ip korvelin_rate_limited {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type echo-reply limit rate over 2/minute burst 1 packets drop
  }
}
table ip6 korvelin_rate_limited6 {
  chain out {
    type filter hook output priority 0; policy accept;
    icmpv6 type echo-reply limit rate over 2/minute burst 1 packets drop
  }
}
NFT
  fi
  if [ "$kind" = silent6 ]; then
    in_ns r3 nft -f - <<'NFT'
table ip korvelin_silent {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded drop
  }
}
NFT
  fi
  if [ "$kind" = lossy6 ]; then
    in_ns r2 nft -f - <<'NFT'
table ip korvelin_lossy {
  chain out {
    type filter hook output priority 0; policy accept;
    icmp type time-exceeded numgen random mod 2 == 0 drop
  }
}
NFT
  fi
  if [ "$kind" = lossylink6 ]; then
    in_ns r2 nft -f - <<'NFT'
table inet korvelin_lossy_link {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "to-r1" numgen random mod 3 == 0 drop
  }
}
NFT
  fi
  local waited=("${nodes[@]}")
  if [ "$kind" = multipath ]; then
    multipath_branch
    waited+=(r4)
  fi
  if [ "$kind" = plain ] || [ "$kind" = rate-limited ]; then
    reject_in r1 prerouting 10.77.99.0/24 net-unreachable fd00:77:99::/64 no-route
    ip -n "$prefix-r3" route add 10.77.9.0/24 via 10.77.3.2
    ip -n "$prefix-r3" -6 route add fd00:77:9::/64 via fd00:77:3::2
    reject_in r3 forward 10.77.9.0/24 host-unreachable fd00:77:9::/64 addr-unreachable
  fi
  # IPv6 takes a link into use only once the kernel has seen its carrier come up, which it may
  # report up to a second late; until then the link has no link-local address and drops what is
  # sent over it. Wait for every link's link-local address, at most 5 s.
  local n dev tries
  for n in "${waited[@]}"; do
    for dev in $(ip -n "$prefix-$n" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' |
      grep '^to-'); do
      tries=0
      until ip -n "$prefix-$n" -6 -o addr show dev "$dev" scope link | grep -q inet6; do
        tries=$((tries + 1))
        if ((tries > 50)); then
          echo "netns-chain: $n $dev has no IPv6 link-local address after 5 s" >&2
          false
        fi
        sleep 0.1
      done
    done
  done
  mkdir -p "/etc/netns/$prefix-c"
  {
    echo "127.0.0.1 localhost"
    for ((k = 1; k < last; k++)); do echo "10.77.$((k - 1)).2 router$k.chain.test"; done
    echo "10.77.$((last - 1)).2 target.chain.test xn--r-1ga.chain.test"
    for ((k = 1; k < last; k++)); do echo "fd00:77:$((k - 1))::2 router$k.chain.test"; done
    echo "fd00:77:$((last - 1))::2 target.chain.test xn--r-1ga.chain.test"
    echo "fd00:77:$((last - 1))::2 target6.chain.test"
  } >"/etc/netns/$prefix-c/hosts"
  trap - ERR
}

# The name server namespace and dnsmasq in it; the options follow the prefix.
dns() {
  local dir="/run/korvelin-chain-$prefix"
  [ -e "/run/netns/$prefix-c" ] || { echo "netns-chain: no chain $prefix" >&2; exit 2; }
  mkdir -p "$dir" "/etc/netns/$prefix-c"
  ip netns add "$prefix-n"
  ip -n "$prefix-n" link set lo up
  ip -n "$prefix-c" link add to-dns type veth peer name to-c netns "$prefix-n"
  ip -n "$prefix-c" addr add 10.77.254.1/24 dev to-dns
  ip -n "$prefix-n" addr add 10.77.254.2/24 dev to-c
  ip -n "$prefix-c" link set to-dns up
  ip -n "$prefix-n" link set to-c up
  in_ns n nft -f - <<'NFT'
table ip korvelin_dns_silent {
  chain in {
    type filter hook input priority 0; policy accept;
    ip daddr 127.0.0.9 drop
  }
}
NFT
  echo "nameserver 10.77.254.2" >"/etc/netns/$prefix-c/resolv.conf"
  in_ns n dnsmasq --keep-in-foreground --no-hosts --no-resolv --no-poll --bind-interfaces \
    --listen-address=10.77.254.2 --except-interface=lo --user=root --pid-file="$dir/dnsmasq.pid" \
    "$@" </dev/null >"$dir/dnsmasq.log" 2>&1 &
  # Ready once it answers on its port, at most 5 s.
  local tries=0
  until in_ns n ss -Hlun 'sport = :53' | grep -q 10.77.254.2; do
    tries=$((tries + 1))
    if ((tries > 50)); then
      echo "netns-chain: dnsmasq did not start:" >&2
      cat "$dir/dnsmasq.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}

case $action in
  up) up ;;
  dns) dns "$@" ;;
  down) down ;;
  exec)
    [ $# -ge 1 ] || usage
    exec ip netns exec "$prefix-c" "$@"
    ;;
  *) usage ;;
esac
