#!/usr/bin/env bash
# The driver's layers, bottom up: base (text, numbers, locks, the report
# interface), drda (the wire), engine (ODBC semantics), odbc (the exported
# calls). A folder includes only from its own layer and those below it;
# includes name the folder from driver/ (no "../").
#   bash test_layers.sh <source dir> <build dir>
set -uo pipefail

src=${1:?source dir}
cd "$src/driver" || exit 1
failed=0

allowed() {  # folder -> the folders its includes may name
  case "$1" in
    base) echo "base" ;;
    drda) echo "base drda" ;;
    engine) echo "base drda engine" ;;
    odbc) echo "base drda engine odbc" ;;
  esac
}

for layer in base drda engine odbc; do
  ok=$(allowed "$layer")
  for f in "$layer"/*.h "$layer"/*.cpp; do
    [ -e "$f" ] || continue
    while IFS= read -r inc; do
      target=${inc%%/*}
      if [ "$target" = "$inc" ]; then
        # A bare name: a header of the same folder.
        [ -e "$layer/$inc" ] && continue
        echo "FAIL - $f includes \"$inc\", which is not in $layer/"
        failed=1
        continue
      fi
      if [ "$target" = ".." ] || [[ " $ok " != *" $target "* ]]; then
        echo "FAIL - $f ($layer) includes \"$inc\""
        failed=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
  done
done
for d in *; do
  [ -d "$d" ] || continue
  case "$d" in base|drda|engine|odbc) ;; *) echo "FAIL - driver/$d is no known layer"; failed=1 ;; esac
done

if [ $failed -eq 0 ]; then echo "ok   - every include goes to the same layer or one below"; fi
exit $failed
