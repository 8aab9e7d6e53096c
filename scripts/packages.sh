# Sourced by the set-up commands: the Debian packages the build and the tests need (Wine, the
# checker of desktop entries, a window manager, a parser of freedesktop menus with the menus of
# GNOME, LXDE and Xfce, the locale sources and a FUSE file system among them), and the
# installer of whichever of a list are missing.
BUILD_PACKAGES=(
  g++ clang cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  liblz4-dev libbz2-dev zlib1g-dev
  libicu-dev tcl8.6-dev
  libwxgtk3.2-dev libgtk-3-dev libcrypto++-dev
  xvfb xauth imagemagick fonts-wqy-zenhei fonts-noto-cjk trayer x11-utils xdotool
  g++-mingw-w64-x86-64 wine desktop-file-utils
  openbox python3-xdg locales bindfs gnome-menus lxmenu-data libgarcon-common rsync
)

install_missing() { # install_missing <package...>
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local sudo=
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
