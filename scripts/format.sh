#!/usr/bin/env bash
# Formats the C++ sources by .clang-format. With --check it changes nothing and fails (listing the
# differences) when a file is not formatted; CI runs it that way.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests tools bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
