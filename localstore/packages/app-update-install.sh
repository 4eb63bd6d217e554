#!/bin/sh
# The demo app update leaves the running app alone: it only records, next to its package in the
# Downloads folder, that it ran.
set -e
here=$(cd "$(dirname "$0")" && pwd)
echo "Quillane Audio 1.1.0 demo update ran on $(date -u '+%Y-%m-%d %H:%M:%S UTC')" >> "$here/../app-update-1.1.0.log"
echo "The demo update ran."
