#!/bin/sh
# A package that is only a script: it makes its small bundle itself.
set -e
bundle="$HOME/.vst3/Ember Drive.vst3"
rm -rf "$bundle"
mkdir -p "$bundle/Contents/x86_64-linux"
echo "Ember Drive 1.0.3 demo placeholder" > "$bundle/Contents/x86_64-linux/Ember Drive.so"
echo "Installed Ember Drive.vst3 into $HOME/.vst3"
