# Two commands matter: `make demo` and `make test`. Each sets itself up.
PYTHON ?= python3
BUILD_DIR ?= build/cpp
JOBS ?= $(shell nproc)
DEB_PACKAGES := liblmdb-dev libzstd-dev libicu-dev nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev pkg-config
PY_PACKAGES := pytest hypothesis networkx lmdb zstandard mypy scikit-build-core orjson tqdm pyarrow pandas pyoxigraph
# Warnings are errors in CI builds.
WERROR := $(if $(CI),ON,OFF)
# The micro-benchmarks build only for `make bench`, to keep `make test` short.
BENCH ?= OFF

.PHONY: all deps build install test test-cpp test-python bench demo clean fuzz fuzz-build fuzz-seeds test-sanitize \
	test-python-other

all: build

# Installs the Debian packages given as arguments that are missing (as root).
define apt_ensure
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing Debian packages:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else echo "missing Debian packages (run as root or install them):$$missing"; exit 1; fi; \
	fi
endef

deps:
	$(call apt_ensure,$(DEB_PACKAGES))
	@command -v cmake >/dev/null || $(PYTHON) -m pip install -q cmake
	@$(PYTHON) tools/missing_py.py $(PY_PACKAGES) | xargs -r $(PYTHON) -m pip install -q

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DVELTOR_WERROR=$(WERROR) -DVELTOR_BUILD_BENCH=$(BENCH) -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

install: deps
	$(PYTHON) -m pip install -q --no-build-isolation .

test-cpp: build
	cd $(BUILD_DIR) && ctest --output-on-failure

test-python: install
	$(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

bench: install
	$(MAKE) build BENCH=ON
	$(PYTHON) tools/missing_py.py matplotlib pyoxigraph | xargs -r $(PYTHON) -m pip install -q
	$(PYTHON) bench/compare.py

demo: install
	$(PYTHON) examples/go_demo.py

# ---- Developer extras: fuzzing and sanitizer runs ----

# libFuzzer targets (fuzz/), built with clang 16 and ASan/UBSan. Each runs
# FUZZ_SECONDS on a working corpus in build/fuzz seeded from fuzz/corpus;
# a crash or a broken property fails the target and leaves the input in
# build/fuzz/artifacts/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz
FUZZ_CXX ?= clang++-16
FUZZ_TARGETS := decompress_claim claim_record summary entity aliases metadata json normalize tokenize

fuzz-build: deps
	$(call apt_ensure,clang-16 libclang-rt-16-dev)
	cmake -S fuzz -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t $(FUZZ_DIR)/artifacts/$$t; \
	  printf '%-18s %ss ... ' $$t $(FUZZ_SECONDS); \
	  if $(FUZZ_DIR)/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_DIR)/artifacts/$$t/ $(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t \
	      >$(FUZZ_DIR)/$$t.log 2>&1; then \
	    grep -o 'number_of_executed_units: [0-9]*' $(FUZZ_DIR)/$$t.log | sed 's/.*: /executions: /'; \
	  else \
	    echo FAILED; tail -n 40 $(FUZZ_DIR)/$$t.log; \
	    echo "fuzz target $$t failed; input in $(FUZZ_DIR)/artifacts/$$t/, log in $(FUZZ_DIR)/$$t.log"; exit 1; \
	  fi; \
	done

# Rewrites the committed seed corpus from fuzz/make_seeds.cpp.
fuzz-seeds: fuzz-build
	$(FUZZ_DIR)/make_seeds fuzz/corpus

# The C++ suite and the Python suite against a module built with ASan and
# UBSan (g++). The interpreter is not built with ASan: the runtime is
# preloaded, Python allocations go through malloc so ASan sees them, and leak
# checking is off for the interpreter, which keeps its allocations at exit.
# The quarantine of freed memory is kept small: the Python suite checks that
# long runs do not grow the process, and a full default quarantine (256 MB)
# looks like growth there; 8 MB still catches a use right after a free.
SAN_DIR := build/sanitize
SAN_RUNTIME = $$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)

test-sanitize: deps
	cmake -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTOR_SANITIZE=ON -DVELTOR_BUILD_BENCH=OFF \
	  -DVELTOR_WERROR=$(WERROR) -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	cmake --build $(SAN_DIR) -j $(JOBS)
	cd $(SAN_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure
	VELTOR_SANITIZE=1 PYTHONPATH=$(CURDIR)/$(SAN_DIR) PYTHONMALLOC=malloc LD_PRELOAD="$(SAN_RUNTIME)" \
	  ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=8 UBSAN_OPTIONS=print_stacktrace=1 $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# The Python suite under another CPython (PY_OTHER, 3.12 by default) in a venv
# of its own under build/, with the test packages and the module installed
# into it. The interpreter is taken from pyenv's versions or from PATH; where
# there is none, the target says so and passes.
PY_OTHER ?= 3.12
PY_OTHER_VENV := build/venv-$(PY_OTHER)

test-python-other: deps
	@set -e; py=""; \
	for c in $$(ls -d $${PYENV_ROOT:-$$HOME/.pyenv}/versions/$(PY_OTHER)*/bin/python$(PY_OTHER) 2>/dev/null | sort -V -r) \
	         $$(command -v python$(PY_OTHER) || true); do \
	  if "$$c" -c 'import venv' 2>/dev/null; then py="$$c"; break; fi; \
	done; \
	if [ -z "$$py" ]; then echo "no python$(PY_OTHER) on this machine: the suite did not run under it"; exit 0; fi; \
	echo "Python suite under $$("$$py" --version) ($$py)"; \
	[ -x $(PY_OTHER_VENV)/bin/python ] || "$$py" -m venv $(PY_OTHER_VENV); \
	$(PY_OTHER_VENV)/bin/python tools/missing_py.py $(PY_PACKAGES) | xargs -r $(PY_OTHER_VENV)/bin/python -m pip install -q; \
	$(PY_OTHER_VENV)/bin/python -m pip install -q --no-build-isolation .; \
	$(PY_OTHER_VENV)/bin/python -m pytest -q -p no:cacheprovider tests/python

clean:
	rm -rf build
