#!/usr/bin/env bash
# The update signer of the setup tests' releases: a fresh key pair from the minisign tool (no
# password), and a header with its public key as the program's configuration holds it (base64 of
# the public-key file), which those releases compile in. Test keys only: made at build time, never
# kept in the repository, trusted by no program but the tests' own.
#
#   make_test_signer.sh <dir>   writes <dir>/signer.pub, signer.key and signer_pubkey.h
set -euo pipefail
dir=$1
mkdir -p "$dir"
rm -f "$dir/signer.pub" "$dir/signer.key"
minisign -G -W -p "$dir/signer.pub" -s "$dir/signer.key" >/dev/null
printf '#define ZENTIK_TEST_SIGNER_PUBKEY "%s"\n' "$(base64 -w0 "$dir/signer.pub")" \
  >"$dir/signer_pubkey.h"
