#!/bin/sh
# Copies the plug-in bundles that sit next to this script into the user's VST3 folder.
# The app runs it from its own working folder, so every path starts from the script's location.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dest="$HOME/.vst3"
mkdir -p "$dest"

for bundle in "$here"/*.vst3; do
    [ -d "$bundle" ] || continue
    name=$(basename "$bundle")
    rm -rf "$dest/$name"
    cp -R "$bundle" "$dest/"
    echo "Installed $name into $dest"
done
