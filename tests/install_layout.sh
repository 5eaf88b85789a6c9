#!/bin/sh
# Installs the build into a scratch prefix and uses it as a user would.
#   install_layout.sh BUILD_DIR PREFIX C_COMPILER EXAMPLE_SOURCE [C_FLAGS]
set -eu
build=$1 prefix=$2 cc=$3 example=$4 flags=${5:-}
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
plugins=$(dirname "$(find "$prefix" -name libgpu.so | head -n 1)")
for f in bin/gpuhost include/orvex/host/plugin_api.h include/orvex/host/export_list.h \
         share/doc/orvex/host-guide.md share/doc/orvex/commands.md share/doc/orvex/examples/minimal_host.c; do
    test -f "$prefix/$f" || { echo "missing $f"; exit 1; }
done
test -f "$plugins/libgpurecorder.so" || { echo "the recorder is not beside the plug-in"; exit 1; }
# The installed gpuhost finds the installed plug-in with no --plugin.
"$prefix/bin/gpuhost" info | grep -q "plug-in  $plugins/libgpu.so" || { echo "gpuhost did not find $plugins/libgpu.so"; exit 1; }
# shellcheck disable=SC2086
"$cc" -std=c99 $flags -I "$prefix/include/orvex" "$example" -o "$prefix/minimal_host" -ldl
ORVEX_CAPTURE_DIR= "$prefix/minimal_host" "$plugins/libgpu.so" | grep -q "every pixel as drawn"
rm -rf "$prefix"
echo "install layout as documented"
