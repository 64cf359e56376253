#!/usr/bin/env bash
# Runs dirsplit on a listing and shows the command, its exit status and both
# lists, with their CR LF line ends shown as plain line ends.
#
#   demo.sh DIRSPLIT LISTDATA OUTDIR
set -u
dirsplit=$1 listdata=$2 outdir=$3
mkdir -p "$outdir"
echo "\$ $dirsplit $listdata $outdir/outlist1 $outdir/outlist2"
"$dirsplit" "$listdata" "$outdir/outlist1" "$outdir/outlist2"
status=$?
echo "exit status: $status"
for list in outlist1 outlist2; do
  echo
  echo "$outdir/$list:"
  [[ -f $outdir/$list ]] && tr -d '\r' <"$outdir/$list"
done
exit "$status"
