#!/usr/bin/env bash
# What README.md says the .deb and the .rpm need, "glibc X or later", is
# what they ask for: the .deb's dependency on libc6 (>= X), and the
# newest GLIBC_ symbol version that the .rpm's program needs.
# Usage: requirements.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need dpkg-deb rpm
said=$(sed -n 's/.*need \*\*glibc \([0-9][0-9.]*\) or later\*\*.*/\1/p' "$clone/README.md")
[[ -n $said ]] || fail "README.md does not say which glibc the packages need ('need **glibc X or later**')"

deb=$(ls "$dist"/anykey_"$version"_*.deb)
depends=$(dpkg-deb --field "$deb" Depends)
[[ $depends =~ (^|, )libc6\ \(\>=\ ([0-9.]+)\) ]] || fail "$deb depends on no libc6 version: $depends"
[[ ${BASH_REMATCH[2]} == "$said" ]] ||
  fail "$deb needs libc6 >= ${BASH_REMATCH[2]}, README.md says glibc $said"

rpm_file=$(ls "$dist"/anykey-"$version".*.rpm)
newest=$(rpm --query --package --requires "$rpm_file" | sed -n 's/.*(GLIBC_\([0-9.]*\)).*/\1/p' |
  sort -V | tail -1)
[[ $newest == "$said" ]] || fail "$rpm_file needs GLIBC_$newest, README.md says glibc $said"
echo "ok: the .deb and the .rpm need glibc $said, as README.md says"
