#!/usr/bin/env bash
# The installed systemd units name the installed programs and pass
# systemd-analyze verify (templates are checked on an instance of their
# own; the manual pages they name must be found in the installed prefix).
source "$(dirname "$0")/install_support.sh"
need systemd-analyze "systemd"

prefix=$(install_under prefix)
units=$prefix/lib/systemd/system
cd "$units"
names=(ostrel@.service ostrel@.timer ostrel@.path varnok-exchange@.service
  varnok-pickup@.service varnok-pickup@.timer)
for unit in "${names[@]}"; do
  [[ -f $unit ]] || fail "$unit is not installed"
  grep -q '@BINDIR@' "$unit" && fail "$unit still names @BINDIR@"
done
grep -qx "ExecStart=$prefix/bin/ostrel" ostrel@.service || fail "ostrel@.service runs $(grep ExecStart= ostrel@.service)"
grep -qx "ExecStart=$prefix/bin/hubtool exchange serve" varnok-exchange@.service ||
  fail "varnok-exchange@.service runs $(grep ExecStart= varnok-exchange@.service)"
grep -qx "ExecStart=$prefix/bin/varnok --exchange" varnok-pickup@.service ||
  fail "varnok-pickup@.service runs $(grep ExecStart= varnok-pickup@.service)"
grep -qx 'PathExists=%f/OSTREL.NOW' ostrel@.path || fail "ostrel@.path watches no OSTREL.NOW"
grep -qx 'Persistent=true' ostrel@.timer || fail "ostrel@.timer is not persistent"

man_option=()
if command -v man >/dev/null 2>&1; then
  export MANPATH=$prefix/share/man
else
  echo "man is not installed (Debian: man-db): the units' manual pages are not looked up"
  man_option=(--man=no)
fi
if ! SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify "${man_option[@]}" "${names[@]}" \
  >"$work/verify.log" 2>&1; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify"
fi
if [[ -s $work/verify.log ]]; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify had something to say"
fi

# The manual pages format without a warning.
if command -v man >/dev/null 2>&1; then
  for page in "$prefix"/share/man/man8/*.8.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  done
fi
echo "units verified in $units"
