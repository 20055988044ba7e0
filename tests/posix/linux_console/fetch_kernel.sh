#!/usr/bin/env bash
# Prints the path of Debian's own amd64 kernel image, fetching it first when
# it is not cached.
#
#   fetch_kernel.sh CACHE_DIR [RELEASE]
#
# The kernel is the one the package linux-image-amd64 depends on in the apt
# lists, so every machine with the same lists runs the same kernel. Its
# package is downloaded with apt-get download and only the image is kept, in
# CACHE_DIR/PACKAGE_VERSION/vmlinuz; a later run finds it there and
# downloads nothing. Missing or stale lists are updated once (as root, or
# through sudo). What it does goes to standard error.
#
# With RELEASE (bookworm, trixie...), the lists are that release's own,
# kept apart from the system's in CACHE_DIR/apt-RELEASE and updated there
# without privilege, so that any machine runs that release's kernel.
set -euo pipefail

readonly kMetaPackage=linux-image-amd64
readonly kArchive=http://deb.debian.org/debian
readonly kArchiveKeyring=/usr/share/keyrings/debian-archive-keyring.gpg

cache_dir=$1
release=${2:-}

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
apt_options=()
if [[ -n $release ]]; then
  lists=$cache_dir/apt-$release
  mkdir -p "$lists/lists/partial" "$lists/cache/archives/partial"
  echo "deb [arch=amd64 signed-by=$kArchiveKeyring] $kArchive $release main" >"$lists/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$lists/sources.list" -o Dir::Etc::SourceParts=-
    -o "Dir::State::Lists=$lists/lists" -o "Dir::Cache=$lists/cache")
  sudo=()
fi

# "PACKAGE VERSION" of the kernel the meta-package depends on now, or
# nothing when the lists do not know it.
kernel_package() {
  local package version
  package=$(apt-cache "${apt_options[@]}" depends "$kMetaPackage" 2>/dev/null |
    sed -n 's/^  Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  [[ -n $package ]] || return 0
  version=$(apt-cache "${apt_options[@]}" policy "$package" 2>/dev/null |
    sed -n 's/^  Candidate: //p')
  [[ -n $version && $version != "(none)" ]] || return 0
  echo "$package $version"
}

update_lists() {
  echo "updating the apt lists${release:+ of $release}" >&2
  "${sudo[@]}" apt-get "${apt_options[@]}" update >&2
}

# Downloads PACKAGE=VERSION and unpacks its kernel image to DIR/vmlinuz.
# Up to Debian 13 the image is the package's own ./boot/vmlinuz-ABI; from
# kernel 7.2 on (forky, sid), linux-image-ABI is split, and the image is
# ./usr/lib/modules/ABI/vmlinuz in the linux-binary-ABI it depends on.
fetch() (
  package=$1 version=$2 into=$3
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && apt-get "${apt_options[@]}" download "$package=$version" >&2) || exit 1
  deb=("$scratch"/*.deb)
  binary=$(dpkg-deb --field "${deb[0]}" Depends | tr ',' '\n' |
    sed -n 's/^ *\(linux-binary-[^ ]*\) *(= \([^)]*\)).*/\1=\2/p' | head -n 1)
  if [[ -n $binary ]]; then
    mkdir "$scratch/binary"
    (cd "$scratch/binary" && apt-get "${apt_options[@]}" download "$binary" >&2) || exit 1
    deb=("$scratch"/binary/*.deb)
  fi
  mkdir "$scratch/tree"
  dpkg-deb --extract "${deb[0]}" "$scratch/tree"
  shopt -s nullglob
  images=("$scratch"/tree/boot/vmlinuz-* "$scratch"/tree/usr/lib/modules/*/vmlinuz)
  [[ ${#images[@]} -eq 1 && -f ${images[0]} ]] || {
    echo "no single kernel image in $package $version${binary:+ or $binary}" >&2
    exit 1
  }
  mkdir -p "$into"
  mv "${images[0]}" "$into/vmlinuz.partial"
  mv "$into/vmlinuz.partial" "$into/vmlinuz"
)

# Sets package and version, or fails when the lists do not know them.
resolve() {
  package='' version=''
  read -r package version < <(kernel_package) || true
  [[ -n $package ]]
}

# Sets image_dir to where the image is, fetching it when it is not there.
ensure_image() {
  image_dir=$cache_dir/${package}_$version
  if [[ -f $image_dir/vmlinuz ]]; then
    echo "kernel: $package $version (cached in $image_dir)" >&2
  else
    fetch "$package" "$version" "$image_dir" || return 1
    echo "kernel: $package $version (downloaded into $image_dir)" >&2
  fi
}

# Missing lists, or lists that name a version the archive no longer has,
# are updated once.
if ! { resolve && ensure_image; }; then
  update_lists
  resolve || {
    echo "the apt lists know no $kMetaPackage" >&2
    exit 1
  }
  ensure_image
fi
echo "$image_dir/vmlinuz"
