#!/usr/bin/env bash
# Writes a configuration for Debian's coturn serving peers on this machine: plain TURN on
# 127.0.0.1, relays on 127.0.0.1 (both peers are local, so their relayed addresses are
# loopback ones), the TURN REST shared secret read from a private file. Prints it on standard
# output; callers put it in a private file, since it holds the secret.
#
#   scripts/turnserver-conf.sh PORT SECRET_FILE MIN_RELAY_PORT MAX_RELAY_PORT REALM
set -euo pipefail
if (($# != 5)); then
  echo "usage: $0 PORT SECRET_FILE MIN_RELAY_PORT MAX_RELAY_PORT REALM" >&2
  exit 2
fi
port=$1 secret_file=$2 min_port=$3 max_port=$4 realm=$5
cat <<CONF
listening-ip=127.0.0.1
relay-ip=127.0.0.1
listening-port=$port
min-port=$min_port
max-port=$max_port
realm=$realm
use-auth-secret
static-auth-secret=$(cat "$secret_file")
no-tls
no-dtls
no-cli
no-multicast-peers
allow-loopback-peers
log-file=stdout
simple-log
CONF
