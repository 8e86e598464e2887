#!/bin/sh
# Installs the Debian packages named in the given lists that are missing,
# through apt-get as root; elsewhere stops with the one command to run.
# Used by `make test` and by .ci/run, so both read the same lists.
set -eu
lists="$*"
wanted=$(sed -e 's/#.*//' $lists | tr -s ' \t' '\n\n' | sed '/^$/d')
if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "need-packages: no dpkg or apt-get here; install these or their like by hand:" $wanted >&2
  exit 1
fi
missing=""
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "need-packages: the tests need Debian packages that are missing:$missing" >&2
  echo "Run:  sudo sh $0 $lists" >&2
  exit 1
fi
echo "need-packages: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
apt-get install -y -q --no-install-recommends $missing >&2
