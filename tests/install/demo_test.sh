#!/usr/bin/env bash
# cmake --install into a temporary prefix puts the programs in bin, their
# outside programs in libexec/varnok, the manual pages, units and documents
# where they belong; then the demo runs from there with a plain PATH (no
# bin/ of the repository, nothing of the build tree): the programs find
# their outside programs by themselves.
source "$(dirname "$0")/install_support.sh"
need zip "zip"
need unzip "unzip"

prefix=$(install_under prefix)

for file in bin/varnok bin/ostrel bin/hubtool \
  libexec/varnok/hslink libexec/varnok/pkzip libexec/varnok/pkunzip \
  share/man/man8/varnok.8.gz share/man/man8/ostrel.8.gz share/man/man8/hubtool.8.gz \
  lib/systemd/system/ostrel@.service lib/systemd/system/ostrel@.timer \
  lib/systemd/system/ostrel@.path lib/systemd/system/varnok-exchange@.service \
  lib/systemd/system/varnok-pickup@.service lib/systemd/system/varnok-pickup@.timer \
  lib/sysusers.d/varnok.conf share/doc/varnok/README.md share/doc/varnok/install.md \
  share/doc/varnok/copyright share/doc/varnok/changelog.gz; do
  [[ -e $prefix/$file ]] || fail "$file is not installed"
done
for program in bin/varnok bin/ostrel bin/hubtool libexec/varnok/hslink libexec/varnok/pkzip \
  libexec/varnok/pkunzip; do
  [[ -x $prefix/$program && ! -L $prefix/$program ]] || fail "$program is not a program"
done
[[ $(ls "$prefix/bin" | tr '\n' ' ') == "hubtool ostrel varnok " ]] ||
  fail "bin holds more than the three programs: $(ls "$prefix/bin" | tr '\n' ' ')"

# The demo, from the installed programs alone.
export PATH=/usr/bin:/bin VARNOK_HEADLESS=1
unset VARNOK_LIBEXEC VARNOK_LOCAL_DIR
cd "$work"
"$prefix/bin/hubtool" demo demo-hub >hubtool.out 2>&1 || fail "hubtool demo: $(cat hubtool.out)"
cd demo-hub
[[ -f varnok.conf ]] || fail "hubtool demo wrote no varnok.conf"
"$prefix/bin/ostrel" >../ostrel.out 2>&1 || fail "ostrel: $(cat ../ostrel.out)"
printf 'Nina Kestrel\nn\n' | "$prefix/bin/varnok" VRNK1.CFG LOCAL >../varnok.out 2>&1 ||
  fail "varnok: $(cat ../varnok.out)"
packets=(LOCAL/*/DEMOHUB.QWK)
[[ -f ${packets[0]} ]] || fail "no packet in the local exchange folder: $(cat ../varnok.out)"
listing=$(unzip -l "${packets[0]}")
[[ $listing == *" MESSAGES.DAT"* ]] || fail "the packet holds no MESSAGES.DAT: $listing"
if grep -q 'command not found\|No such file or directory' ../ostrel.out ../varnok.out; then
  fail "an outside program was missed: $(cat ../ostrel.out ../varnok.out)"
fi

# A program moved away from its libexec finds nothing of the hub's: the
# programs above found theirs through their own place, not by chance.
cd "$work"
mkdir moved && cp "$prefix/bin/ostrel" moved/
"$prefix/bin/hubtool" demo moved-hub >/dev/null 2>&1 || fail "hubtool demo moved-hub"
if (cd moved-hub && ../moved/ostrel >../moved.out 2>&1); then
  fail "ostrel without its libexec stored packets: $(cat moved.out)"
fi
echo "installed under $prefix; the demo ran from there with PATH=$PATH"
