#!/usr/bin/env bash
# Instruction counts of mirvel_cli on the benchmark workloads, from
# valgrind's callgrind: repeatable where wall times are not.
#   bench/instructions.sh [path/to/mirvel_cli] [--scale S]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${1:-$here/../build/release/mirvel_cli}")
shift || true
python3 "$here/run.py" --cli "$cli" --instructions "$@"
