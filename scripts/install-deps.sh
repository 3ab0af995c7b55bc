#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
set -eu
packages=(g++ clang cmake make pkg-config liblzma-dev libseccomp-dev
          libgtest-dev googletest gettext locales groff-base man-db python3
          time libclang-rt-14-dev bash strace binutils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Locales the tests use for thousands grouping, UTF-8 widths and translations.
need_locales=()
for l in en_US.UTF-8 de_DE.UTF-8 fr_FR.UTF-8; do
  locale -a 2>/dev/null | grep -qi "^${l%%.*}.utf-\?8$" || need_locales+=("$l")
done
if [ ${#need_locales[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ]; then
  for l in "${need_locales[@]}"; do
    sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi
