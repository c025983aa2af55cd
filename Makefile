# make demo: set everything up and print a SPICE netlist made through the module.
# make test: set everything up and run the whole test suite (Python and C++).
# make lint: clang-format and clang-tidy over the C++, ruff over the Python.
# make dist: the sdists and wheels of quillmere (repaired) and of the stub
#   distributions in dist/, checked, installed into fresh virtual environments.
# make dist-reproducible: two builds of the last commit, byte for byte equal.
# make release-config: the wheels cibuildwheel would build for a release.

VENV := .venv
PY := $(VENV)/bin/python
# The Makefile's build trees. Hidden, so that no folder of the checkout
# shadows an importable package such as build.
BUILD := .build
# The checkout may lie in a path with spaces or other letters than ASCII:
# recipes quote every path built on $(CURDIR), and make's own path functions
# (which split words at spaces) are not used on it.
# Installs keep their CMake tree here, for incremental rebuilds. They build
# with the backend of .venv (the build group), not in an isolated environment:
# scikit-build-core clears a kept tree whenever its own path changes, and an
# isolated environment's path is new each time.
BUILD_DIR = --no-build-isolation -C "build-dir=$(CURDIR)/$(BUILD)/{wheel_tag}"
# pip's --group (dependency groups of pyproject.toml) came with pip 25.1.
PIP := pip>=25.1
# What the package's build reads: a change elsewhere (tests, the other tools)
# needs no new install.
SOURCES := pyproject.toml CMakeLists.txt CMakePresets.json .python-version \
	$(wildcard cmake/*.cmake) tools/gen_module_tables.py \
	$(shell find src -type f -not -name '*.pyc')
# The stub distributions of vlsir and vlsirtools (what quillmere[types] brings),
# installed beside the package for the typing tests: each folder of stubs/
# with a pyproject.toml, named as the distribution.
STUB_DISTS := $(patsubst %/pyproject.toml,%,$(wildcard stubs/*/pyproject.toml))
STUB_SOURCES := $(shell find stubs -type f -not -name '*.pyc')
# $(call configure,PRESET,BINARY_DIR): configures a CMake tree from its preset
# with the interpreter, CMake and Ninja of .venv (tools/configure_preset.py).
configure = $(PY) tools/configure_preset.py $(1) "$(2)"

.PHONY: demo test test-python test-cpp gtest lint lint-tools dist dist-reproducible release-config \
	dist-check clean

demo: $(VENV)/.installed
	$(PY) examples/divider.py

test: test-python test-cpp

test-python: $(VENV)/.installed-test
	$(PY) -m pytest

# The unit tests of the runtime, and the embedding scenarios (several
# interpreter runtimes in one process, importing the module installed in .venv).
CPP_TESTS := $(BUILD)/cpp-tests

test-cpp: cpp-tests
	$(VENV)/bin/ctest --test-dir $(CPP_TESTS) --output-on-failure

.PHONY: cpp-tests
cpp-tests: $(VENV)/.installed-test gtest
	$(call configure,cpp-tests,$(CPP_TESTS))
	$(PY) -m cmake --build $(CPP_TESTS)

# make sanitize: the module built with -DQMR_SANITIZE=ON, installed into a
# venv of its own, and the whole Python test suite run against it with the
# sanitizer runtimes preloaded into every scenario interpreter; then the C++ tests built
# with the same option and run under the same prefix. Fails on any sanitizer
# report.
# make valgrind: memcheck under the suite's tests marked memcheck (one
# success, a failure at every statement, a retry) and the embedding scenarios.
SAN := $(BUILD)/sanitize
SAN_PY := $(SAN)/venv/bin/python

.PHONY: sanitize valgrind

# The sanitized module and its C++ tests are one build, configured from the
# sanitize preset by the install itself (an empty build type lets the preset
# choose it) in a tree kept beside the venv, from which CTest then runs the
# tests. Every scenario of the suite runs under the sanitizer prefix; the C++
# tests run under it as a whole.
SANITIZED := $(CURDIR)/tools/run_sanitized.sh
SAN_TESTS := $(SAN)/cpp-tests
sanitize: $(SAN)/venv/.installed
	rm -rf "$(SAN)/reports"
	QMR_CHECKER_PREFIX="'$(SANITIZED)' '$(CURDIR)/$(SAN)/reports/python'" \
		$(SAN_PY) -m pytest -p no:cacheprovider; \
		status=$$?; "$(SANITIZED)" --check "$(SAN)/reports/python" && exit $$status
	"$(SANITIZED)" "$(CURDIR)/$(SAN)/reports/cpp" \
		$(SAN)/venv/bin/ctest --test-dir $(SAN_TESTS) --output-on-failure; \
		status=$$?; "$(SANITIZED)" --check "$(SAN)/reports/cpp" && exit $$status

# valgrind comes from Debian's package of that name, installed before the C++
# tests are configured, since their configure finds it. The suite's tests
# marked memcheck run their scenarios under it; CTest's memcheck runs each
# embedding scenario (labelled embed) under it, several at once, with the
# options of MEMORYCHECK_COMMAND_OPTIONS in CMakeLists.txt.
MEMCHECK := env PYTHONMALLOC=malloc valgrind -q --error-exitcode=99
valgrind: $(VENV)/.installed-test gtest
	@tools/debian_packages.sh 'make valgrind' valgrind:valgrind
	QMR_CHECKER_PREFIX="$(MEMCHECK)" $(PY) -m pytest -p no:cacheprovider -m memcheck
	$(MAKE) cpp-tests
	PYTHONMALLOC=malloc $(VENV)/bin/ctest --test-dir $(CPP_TESTS) -T memcheck -L embed -j 6 \
		--output-on-failure

$(SAN)/venv/.installed: $(VENV)/bin/python $(SOURCES) $(STUB_SOURCES) | gtest
	@test -x $(SAN_PY) || { python=$$(tools/find_python.sh) && "$$python" -m venv $(SAN)/venv; }
	$(SAN_PY) -m pip install --quiet --upgrade '$(PIP)'
	$(SAN_PY) -m pip install --quiet -C cmake.args=--preset=sanitize -C cmake.build-type= \
		-C "build-dir=$(CURDIR)/$(SAN_TESTS)" --group test \
		'.[types]' $(addprefix ./,$(STUB_DISTS))
	@touch $@

$(VENV)/bin/python:
	@python=$$(tools/find_python.sh) && echo "Using $$python" && "$$python" -m venv $(VENV)

# Also brings a venv made before by an older pip up to date.
$(VENV)/.pip: $(VENV)/bin/python
	$(PY) -m pip install --quiet --upgrade '$(PIP)'
	@touch $@

# The package's dependencies first, each built in isolation: vlsir and
# vlsirtools come as sdists of setuptools, which stays out of .venv, since its
# distutils finder would run on every import of the tests' interpreters, in
# the allocation walks too (where CPython 3.12.1 frees the code of a function
# whose creation failed, and the next import crashes).
$(VENV)/.dependencies: $(VENV)/.pip pyproject.toml
	$(PY) -c 'import tomllib; print(*tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"], sep="\n")' \
		> $(VENV)/dependencies.txt
	$(PY) -m pip install --quiet -r $(VENV)/dependencies.txt
	@touch $@

$(VENV)/.installed: $(VENV)/.dependencies $(SOURCES)
	$(PY) -m pip install --quiet --group build
	$(PY) -m pip install --quiet $(BUILD_DIR) .
	@touch $@

# The stub distributions first, built by their own backend in isolation.
$(VENV)/.installed-test: $(VENV)/.dependencies $(SOURCES) $(STUB_SOURCES)
	$(PY) -m pip install --quiet --group test $(addprefix ./,$(STUB_DISTS))
	$(PY) -m pip install --quiet $(BUILD_DIR) '.[types]'
	@touch $@ $(VENV)/.installed

$(VENV)/.installed-%: $(VENV)/.pip pyproject.toml
	$(PY) -m pip install --quiet --group $*
	@touch $@

# clang-tidy reads the flags from a configured build; the generated headers
# must exist for it to parse the sources.
LINT_BUILD := $(BUILD)/lint
CXX_FORMATTED = $(shell find src tests/cpp -name '*.cpp' -o -name '*.h' | sort)
CXX_TIDIED = $(shell find src -name '*.cpp' | sort)
# clang-tidy prints how many warnings it found and then dropped in the headers
# it does not check (the interpreter's, the C library's): only that line goes.
TIDY_COUNT_LINE := [0-9]+ warnings? generated\.

lint: lint-tools $(VENV)/.installed-test $(VENV)/.installed-lint
	$(call configure,lint,$(LINT_BUILD)) >/dev/null
	$(PY) -m cmake --build $(LINT_BUILD) --target generated/string_table_index.h generated/string_table_data.h \
		generated/module_statements.h generated/module_name.h
	@status=0; \
	echo "clang-format --dry-run --Werror"; clang-format --dry-run --Werror $(CXX_FORMATTED) || status=1; \
	echo "clang-tidy"; clang-tidy -p $(LINT_BUILD) --quiet --warnings-as-errors='*' $(CXX_TIDIED) \
		> $(LINT_BUILD)/clang-tidy.log 2>&1 || status=1; \
	grep -Evx '$(TIDY_COUNT_LINE)' $(LINT_BUILD)/clang-tidy.log; \
	echo "ruff check"; $(PY) -m ruff check . || status=1; \
	echo "ruff format --check"; $(PY) -m ruff format --check . || status=1; \
	exit $$status

# clang-format and clang-tidy come from Debian's packages of the same names.
lint-tools:
	@tools/debian_packages.sh 'make lint' clang-format:clang-format clang-tidy:clang-tidy


# Each distribution installed into a fresh virtual environment, and the
# project's own tests of what an install gives run there, as the release
# configuration runs the suite against each wheel: quillmere's wheel with the
# types extra (the stub wheels found in dist/), its sdist without it; then
# the example that users run first, one load of the module with its real
# dependencies. The stubs uninstalled again leave quillmere whole and typed
# by itself.
DIST_ENVS := $(BUILD)/dist-envs
INSTALL_TESTS := tests/test_build.py tests/test_package.py
# $(call test_install,NAME,REQUIREMENT,TESTS)
test_install = rm -rf "$(DIST_ENVS)/$(1)" && $(PY) -m venv "$(DIST_ENVS)/$(1)" && \
	"$(DIST_ENVS)/$(1)/bin/python" -m pip install --quiet --upgrade '$(PIP)' && \
	"$(DIST_ENVS)/$(1)/bin/python" -m pip install --quiet --find-links dist --group test "$(2)" && \
	"$(DIST_ENVS)/$(1)/bin/python" -m pytest -p no:cacheprovider -q $(3) && \
	"$(DIST_ENVS)/$(1)/bin/python" -I examples/divider.py >/dev/null

dist: $(VENV)/.installed-dist
	$(PY) tools/build_dist.py dist
	$(PY) -m twine check --strict dist/*
	$(PY) tools/check_dist.py dist
	$(call test_install,typed,$$(echo dist/quillmere-*.whl)[types],tests/test_typing.py $(INSTALL_TESTS))
	"$(DIST_ENVS)/typed/bin/python" -m pip uninstall --quiet --yes $(notdir $(STUB_DISTS))
	"$(DIST_ENVS)/typed/bin/python" -m pytest -p no:cacheprovider -q tests/test_untyped_use.py \
		$(INSTALL_TESTS)
	$(call test_install,plain,$$(echo dist/quillmere-*.tar.gz),tests/test_untyped_use.py $(INSTALL_TESTS))

dist-reproducible: $(VENV)/.installed-dist
	$(PY) tools/build_dist.py --twice $(BUILD)/reproducible

# cibuildwheel checks the options of pyproject.toml as it lists what it would
# build; containers cannot run here, so the list is the check.
PYTHON_TAG := cp$(subst .,,$(shell head -n 1 .python-version))
RELEASE_WHEELS := $(PYTHON_TAG)-manylinux_x86_64 $(PYTHON_TAG)-musllinux_x86_64

release-config: $(VENV)/.installed-dist
	@mkdir -p $(BUILD)
	$(VENV)/bin/cibuildwheel --print-build-identifiers --platform linux > $(BUILD)/release-wheels
	@printf '%s\n' $(RELEASE_WHEELS) | diff -u - $(BUILD)/release-wheels \
		|| { echo "release-config: cibuildwheel would build other wheels than $(RELEASE_WHEELS)" >&2; exit 1; }
	@echo "release-config: cibuildwheel builds $(RELEASE_WHEELS)"

dist-check: dist dist-reproducible release-config

# GoogleTest comes from Debian's libgtest-dev.
gtest:
	@tools/debian_packages.sh 'the C++ tests' libgtest-dev:/usr/include/gtest/gtest.h

# make bench: what importing the module costs, next to a pure-Python twin and an
# empty extension (benchmarks/import_cost.py, about a minute), with pyperf from
# the bench dependency group. valgrind and strace add instruction and
# system-call counts; without them those are skipped.
.PHONY: bench bench-tools

bench: $(VENV)/.installed $(VENV)/.installed-bench bench-tools
	$(PY) benchmarks/import_cost.py

bench-tools:
	@tools/debian_packages.sh 'make bench' --optional valgrind:valgrind strace:strace

clean:
	rm -rf $(BUILD) build $(VENV) dist
