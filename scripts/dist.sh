#!/usr/bin/env bash
# Gathers into the dist folder what users and publishers need: the setup
# program, the stub and the two libraries a publisher builds another setup
# program from with fspack, the product archive, the packer and the README.
# The test driver stays in the build tree.
set -euo pipefail
native=$1 windows=$2 dist=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dist"
rm -f "$dist/guidriver.exe"  # left by earlier versions of this script
for f in setup.exe setup-stub.exe product.zip zipdll.dll unzdll.dll; do
  cp -p "$windows/out/$f" "$dist/"
done
for tool in fspack; do
  cp -p "$native/tools/$tool" "$dist/"
done
cp -p "$here/../README.md" "$dist/"
exit 0
