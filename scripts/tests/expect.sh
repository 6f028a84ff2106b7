# The rows of the script tests: `expect_run NAME STATUS LINE COMMAND...` runs the
# command, and the row passes when it ends with STATUS and, unless LINE is "",
# prints LINE. Sourced after `work` (a temporary folder) is set; `failures`
# counts the rows that did not pass.
failures=0
expect_run() {
  local name=$1 want=$2 line=$3 rc=0
  shift 3
  "$@" >"$work/out" 2>&1 || rc=$?
  if [[ $rc != "$want" ]] || { [[ -n $line ]] && ! grep -qF -- "$line" "$work/out"; }; then
    echo "not ok - $name (status $rc)"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  else
    echo "ok - $name"
  fi
}
