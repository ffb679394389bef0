#!/usr/bin/env bash
# cpack -G DEB builds the Debian package from this build tree: it holds the
# programs, their outside programs, the manual pages and the units under
# /usr (and /lib/systemd where the system's units are), declares its
# dependencies, and lintian finds no error in it.
source "$(dirname "$0")/install_support.sh"
need cpack "cmake"
need dpkg-deb "dpkg"
need dpkg-shlibdeps "dpkg-dev"
need file "file"

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
fi
debs=("$work"/package/varnok_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no varnok_*.deb: $(ls "$work/package")"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /usr/lib/systemd/system)
for file in /usr/bin/varnok /usr/bin/ostrel /usr/bin/hubtool /usr/libexec/varnok/hslink \
  /usr/libexec/varnok/pkzip /usr/libexec/varnok/pkunzip /usr/share/man/man8/varnok.8.gz \
  /usr/share/man/man8/ostrel.8.gz /usr/share/man/man8/hubtool.8.gz \
  "$unit_dir/ostrel@.service" "$unit_dir/ostrel@.timer" "$unit_dir/ostrel@.path" \
  "$unit_dir/varnok-exchange@.service" "$unit_dir/varnok-pickup@.service" \
  "$unit_dir/varnok-pickup@.timer" /usr/share/doc/varnok/copyright \
  /usr/share/doc/varnok/changelog.gz; do
  grep -qxF "$file" "$work/contents" || fail "the package holds no $file: $(cat "$work/contents")"
done
grep -q '^/usr/local\|^/tmp\|_CPack' "$work/contents" && fail "the package holds paths of the build: $(cat "$work/contents")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in zip unzip libc6; do
  [[ ", $depends," == *", $package"[\ ,\(]* ]] || fail "Depends lacks $package: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *lrzsz* ]] || fail "lrzsz is not recommended"
[[ $(dpkg-deb -f "$deb" Suggests) == *proftpd-core* ]] || fail "proftpd-core is not suggested"

# The units name the programs where the package puts them.
dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/ostrel' "$work/root$unit_dir/ostrel@.service" ||
  fail "the packaged ostrel@.service runs $(grep ExecStart= "$work/root$unit_dir/ostrel@.service")"

if ! command -v lintian >/dev/null 2>&1; then
  skip "lintian is not installed (Debian: lintian); the package was checked otherwise"
fi
# lintian's exit code counts errors only (--fail-on error); warnings show.
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian found errors in $(basename "$deb")"
fi
cat "$work/lintian.log"
echo "$(basename "$deb"): $(wc -l <"$work/contents") entries, Depends: $depends"
