#!/bin/sh
# Stands in for the host's xdg-open, which Wine's browser bridge (winebrowser)
# starts for the links Windows programs open: records the program's name and its arguments, one
# a line, in $ZENTIK_XDG_OPEN_LOG, and opens nothing.
log=${ZENTIK_XDG_OPEN_LOG:?}
{
  basename "$0"
  for argument in "$@"; do printf '%s\n' "$argument"; done
} >"$log.part"
mv "$log.part" "$log"
