# Two commands matter: `make demo` and `make test`. Each sets itself up.
PYTHON ?= python3
BUILD_DIR ?= build/cpp
JOBS ?= $(shell nproc)
DEB_PACKAGES := liblmdb-dev libzstd-dev libicu-dev nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev pkg-config
PY_PACKAGES := pytest hypothesis networkx lmdb zstandard mypy scikit-build-core
# Warnings are errors in CI builds.
WERROR := $(if $(CI),ON,OFF)
# The micro-benchmarks build only for `make bench`, to keep `make test` short.
BENCH ?= OFF

.PHONY: all deps build install test test-cpp test-python bench demo clean

all: build

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing Debian packages:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	  else echo "missing Debian packages (run as root or install them):$$missing"; exit 1; fi; \
	fi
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

clean:
	rm -rf build
