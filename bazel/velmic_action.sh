#!/bin/sh
# Runs velmic as a Bazel action and fails, naming them, when the run read any
# file that is not a declared input of the action. Outside a sandbox capnp
# could find an import or an embedded file that no capnp_library declares;
# velmic's depfile lists every file the run read, so the check holds under
# any strategy.
#
#   velmic_action.sh DECLARED DEPFILE VELMIC ARGUMENT...
#
# DECLARED holds the declared inputs one to a line, written as the depfile
# writes paths (a space, "#" and ":" after a backslash, "$" doubled).
# Only shell built-ins are used: the action's environment is empty.
declared_file=$1
depfile=$2
shift 2
"$@" || exit

newline='
'
declared=$newline
while IFS= read -r line; do
  declared=$declared$line$newline
done <"$declared_file"

# The depfile's first rule lists one prerequisite per line, indented by two
# spaces, each line but the last ending in " \".
status=0
while IFS= read -r line; do
  case $line in
    "  "*) ;;
    *) continue ;;
  esac
  path=${line#  }
  path=${path% \\}
  case $declared in
    *"$newline$path$newline"*) ;;
    *)
      echo "velmic: $path was read but is not declared: add it to the srcs or the embeds of a capnp_library in deps" >&2
      status=1
      ;;
  esac
done <"$depfile"
exit $status
