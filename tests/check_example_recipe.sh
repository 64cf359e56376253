#!/usr/bin/env bash
# Runs the recipe that examples/README.md gives for remaking the example
# listing, as written, in a copy of the source tree, and fails unless it
# succeeds and remakes exactly the committed listing.
#
#   check_example_recipe.sh SOURCE_DIR
set -u
source_dir=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# The recipe: the first sh block of the file.
recipe=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit }
              inside { print }' "$source_dir/examples/README.md")
[[ -n $recipe ]] || { echo "no sh block in examples/README.md" >&2; exit 1; }
# The tree without its builds and history.
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude='./obj-*' \
  -cf - . | tar -C "$copy" -xf - || exit 1
rm -f "$copy/examples/listdata"
echo "$recipe"
(cd "$copy" && bash -e -c "$recipe") >"$copy/log" 2>&1 ||
  { cat "$copy/log" >&2; echo "the recipe failed" >&2; exit 1; }
cmp "$copy/examples/listdata" "$source_dir/examples/listdata" ||
  { echo "the recipe made another listing than the committed one" >&2; exit 1; }
echo "remade examples/listdata as committed"
