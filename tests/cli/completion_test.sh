#!/usr/bin/env bash
# The bash completion of tolvex: what a few half-typed lines complete to.
set -u
source "$1"
failed=0
expect() {  # expected-words... -- words of the line (the last is being typed)
  local want=() line=()
  while [[ "$1" != "--" ]]; do want+=("$1"); shift; done
  shift
  line=("$@")
  COMP_WORDS=(tolvex "${line[@]}")
  COMP_CWORD=${#line[@]}
  COMPREPLY=()
  _tolvex
  local got="${COMPREPLY[*]}"
  if [[ "$got" != "${want[*]}" ]]; then
    echo "tolvex ${line[*]}<TAB>: got \"$got\", want \"${want[*]}\""
    failed=1
  fi
}
expect backup -- bac
expect info -- --com 3 inf
expect 9600,n,8,1 9600,e,8,1 -- info --settings 96
expect COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16 -- clone --from COM1
expect --keep-going -- monitor --k
expect get set -- finger-id ""
expect rs485-24 rs485-32 rs485-40 -- set-mode rs
expect scan backup push verify -- fleet ""
expect --force -- fleet push --fo
expect list export import copy init encrypt recipients rekey -- vault ""
expect --station -- fleet backup --st
expect --recipient --recipients-file -- vault rekey --vault site.db --rec
expect tune-latency -- tun
exit $failed
