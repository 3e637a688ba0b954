#!/usr/bin/env bash
# Makes sure the project virtualenv exists for the interpreter given and holds
# the given requirements (see tools/missing_py.py for their forms).
#
#   tools/ensure_venv.sh PYTHON VENV [requirement ...]
#
# The venv records which interpreter made it and is made again when PYTHON
# names another one. An interpreter without the venv module (Debian's python3
# without python3-venv) gets that Debian package when we run as root.
set -euo pipefail
python=$1 venv=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "error: $*" >&2; exit 1; }

command -v "$python" >/dev/null 2>&1 ||
  fail "PYTHON=$python is not a command on this machine; pass PYTHON=/path/to/python3 (3.11 or later)"
probe='import os, sys
print(sys.version_info >= (3, 11), "%d.%d" % sys.version_info[:2],
      os.path.realpath(getattr(sys, "_base_executable", sys.executable)), sys.version.split()[0])'
info=$("$python" -c "$probe" 2>&1) || fail "PYTHON=$python does not run: $info"
read -r new_enough short exe full <<<"$info"
[ "$new_enough" = True ] || fail "PYTHON=$python is Python $full; veltor_quarn needs 3.11 or later"

stamp="$venv/.interpreter"
identity="$exe $full"
if ! { [ -x "$venv/bin/python" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$identity" ] &&
       "$venv/bin/python" -c '' 2>/dev/null; }; then
  if ! "$python" -c 'import ensurepip, venv' 2>/dev/null; then
    pkg="python$short-venv"
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null && dpkg -S "$exe" >/dev/null 2>&1; then
      echo "installing Debian package $pkg (the venv module of $exe)"
      apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg" >/dev/null
    else
      fail "$python ($exe) cannot create virtualenvs: it lacks the venv/ensurepip modules." \
        "On Debian or Ubuntu install them with: sudo apt-get install $pkg; or pass PYTHON=another python3"
    fi
  fi
  if [ -e "$venv" ]; then echo "re-creating $venv for $exe (Python $full)"; rm -rf "$venv"
  else echo "creating the project virtualenv $venv (Python $full, $exe)"; fi
  "$python" -m venv "$venv"
  echo "$identity" >"$stamp"
fi

# CMake 3.25 or later: the one on PATH, else PyPI's into the venv.
cmake_ok() {
  "$1" --version 2>/dev/null | awk 'NR == 1 { split($3, v, "."); exit !(v[1] > 3 || (v[1] == 3 && v[2] >= 25)) }'
}
if ! cmake_ok "$venv/bin/cmake" && ! cmake_ok cmake; then set -- "$@" "cmake>=3.25"; fi

missing=$("$venv/bin/python" "$here/missing_py.py" "$@")
if [ -n "$missing" ]; then
  echo "installing into $venv:" $missing
  # shellcheck disable=SC2086 # one requirement per word
  "$venv/bin/python" -m pip install -q --disable-pip-version-check $missing
fi
