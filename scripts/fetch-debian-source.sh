#!/usr/bin/env bash
# Fetches a Debian source package from the distribution suite given, through a private apt
# configuration (own sources list, state and cache), using the mirror this machine's own apt
# sources already name. Nothing of the system's apt state is touched.
#
#   fetch-debian-source.sh PACKAGE SUITE DEST_DIR
#
# Leaves the downloaded files (.dsc, .orig.tar.*, .debian.tar.*) in DEST_DIR.
set -euo pipefail
package=$1
suite=$2
dest=$3

mirror_uri() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
            /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
            /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror found in the system's apt sources" >&2; return 1; }
    echo "$uri"
}

uri=$(mirror_uri)
apt_root=$(mktemp -d)
trap 'rm -rf "$apt_root"' EXIT
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/etc/preferences.d" \
    "$apt_root/etc/sources.list.d" "$dest"
# Empty files of its own rather than /dev/null: apt parses what it is given as files, and a sandbox
# may have a /dev/null that is not the character device.
: > "$apt_root/status"
: > "$apt_root/etc/preferences"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $uri $suite main" > "$apt_root/etc/sources.list"

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_root/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_root/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_root/etc/preferences.d"
    -o "Dir::State=$apt_root"
    -o "Dir::State::Lists=$apt_root/lists"
    -o "Dir::State::status=$apt_root/status"
    -o "Dir::Cache=$apt_root/cache"
    -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none"
)
apt-get "${apt_opts[@]}" -qq update
# apt may complain about a missing piece of the package (a Debian diff that is not published)
# after downloading what exists; the caller checks for the files it needs.
(cd "$dest" && apt-get "${apt_opts[@]}" -qq source --download-only "$package") || true
ls "$dest"/*.dsc >/dev/null 2>&1 || ls "$dest"/*.orig.tar.* >/dev/null 2>&1 || {
    echo "could not fetch the source of $package from $suite" >&2
    exit 1
}
