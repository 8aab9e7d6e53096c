#!/usr/bin/env bash
# Fails when an operating-system header is included outside platform/.
root=${1:-.}
hits=$(grep -rnE '#include <(unistd|fcntl|dlfcn|pthread|signal|poll|termios|spawn|sys/[a-z_]+)\.h>' \
  "$root" --include='*.h' --include='*.cpp' \
  --exclude-dir=platform --exclude-dir=build --exclude-dir='build-*' --exclude-dir=.git)
if [[ -n $hits ]]; then
  echo "operating-system headers outside platform/:"
  echo "$hits"
  exit 1
fi
echo "layout ok"
