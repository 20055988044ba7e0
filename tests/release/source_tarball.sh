#!/usr/bin/env bash
# The source tarball as the other archives are: every entry owned by 0/0,
# files 0644 or 0755 as git records them, folders 0755, whatever umask git
# or the releaser had; and it holds exactly the commit's files.
# Usage: source_tarball.sh WORK_DIR
source "$(dirname "$0")/lib.sh"
release_of "$1"
need git tar
tarball=$dist/anykey-$version.tar.gz
[[ -s $tarball ]] || fail "no $tarball"

# Columns: mode owner/group size date time path.
listing=$(tar --list --verbose --numeric-owner --gzip --file="$tarball" | awk '{ print $1, $2, $6 }')
bad=$(awk '$2 != "0/0" || $1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxrwxrwx)$/' <<<"$listing")
[[ -z $bad ]] || fail "$tarball: entries not 0/0 with 0644, 0755 or a link:"$'\n'"$bad"

# Each file's mode from git: 100755 is executable, 100644 not, 120000 a link.
expected=$(git -C "$clone" ls-tree -r HEAD |
  awk -v prefix="anykey-$version/" '{
    mode = $1 == "100755" ? "-rwxr-xr-x" : $1 == "120000" ? "lrwxrwxrwx" : "-rw-r--r--"
    print mode, prefix $4
  }' | sort)
files=$(awk '$1 !~ /^d/ { print $1, $3 }' <<<"$listing" | sort)
[[ $files == "$expected" ]] ||
  fail "$tarball differs from the commit's files and modes:"$'\n'"$(diff <(echo "$expected") <(echo "$files") || true)"
echo "ok: $tarball holds the commit's files, 0644 and 0755, owned by 0/0"
