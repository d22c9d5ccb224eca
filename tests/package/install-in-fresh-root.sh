#!/bin/sh
# As root:
#   install-in-fresh-root.sh CACHE ROOT [DEB...]
#     makes ROOT a fresh minimal Debian bookworm, copies each DEB into its
#     /tmp and installs them with apt-get, as a user would;
#   install-in-fresh-root.sh --add CACHE ROOT PACKAGE...
#     installs more packages into that ROOT: from the archive, or a .deb in
#     its /tmp named ./FILE;
#   install-in-fresh-root.sh --count ROOT [APT-OPTION...] PACKAGE...
#     prints what apt-get install would install into ROOT, as apt-get says it
#     (the new packages, their number and the disk space they take), and
#     installs nothing.
# CACHE keeps the bootstrapped system as a tarball and the packages apt
# fetched, so that only the first run downloads them. Runs that share a
# CACHE (the package tests run in parallel) take their turns.
set -eu
if [ "$1" = --count ]; then
    root="$2"
    shift 2
    # apt-get answers no to its own question: status 1 once it has said what
    # it would do, which the summary line shows.
    out=$(chroot "$root" sh -c "cd /tmp && LC_ALL=C apt-get install --assume-no $*" 2>&1) || true
    printf '%s\n' "$out"
    case "$out" in *" newly installed"*) exit 0 ;; *) exit 1 ;; esac
fi
add=false
if [ "$1" = --add ]; then add=true; shift; fi
cache="$1" root="$2"
shift 2
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# apt-get install in the root; its log beside the root, its tail on failure.
install() {
    chroot "$root" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $*" \
        >"$root.log" 2>&1 || { tail -n 20 "$root.log"; exit 1; }
    find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp {} "$cache/archives/" \;
}

if $add; then
    install "$@"
    exit 0
fi
mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$cache/archives"
if [ ! -f "$cache/bookworm-minbase.tar" ]; then
    rm -rf "$cache/bootstrap"
    debootstrap --variant=minbase bookworm "$cache/bootstrap" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log"; exit 1; }
    tar -C "$cache/bootstrap" -cf "$cache/bookworm-minbase.tar.part" .
    mv "$cache/bookworm-minbase.tar.part" "$cache/bookworm-minbase.tar"
    rm -rf "$cache/bootstrap"
fi

rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$cache/bookworm-minbase.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
find "$cache/archives" -name '*.deb' -exec cp {} "$root/var/cache/apt/archives/" \;
debs=""
for deb in "$@"; do
    cp "$deb" "$root/tmp/"
    debs="$debs ./$(basename "$deb")"
done
chroot "$root" apt-get update -qq
if [ -n "$debs" ]; then install "$debs"; fi
