#!/usr/bin/env bash
# Runs dirsplit on a listing and shows both lists.
#
#   demo.sh DIRSPLIT LISTDATA OUTDIR
set -u
dirsplit=$1 listdata=$2 outdir=$3
mkdir -p "$outdir"
"$dirsplit" "$listdata" "$outdir/outlist1" "$outdir/outlist2"
status=$?
echo "dirsplit exit status: $status"
for list in outlist1 outlist2; do
  echo "--- $outdir/$list"
  [[ -f $outdir/$list ]] && tr -d '\r' <"$outdir/$list"
done
exit "$status"
