# make demo: set everything up and print a SPICE netlist made through the module.
# make test: set everything up and run the whole test suite (Python and C++).

VENV := .venv
PY := $(VENV)/bin/python
BUILD := build
SOURCES := pyproject.toml CMakeLists.txt $(shell find src tools -type f -not -name '*.pyc')

.PHONY: demo test test-python test-cpp gtest clean

demo: $(VENV)/.installed
	$(PY) examples/divider.py

test: $(VENV)/.installed-test gtest
	$(PY) -m pytest
	$(MAKE) test-cpp

test-python: $(VENV)/.installed-test
	$(PY) -m pytest

test-cpp: $(VENV)/.installed-test gtest
	$(PY) -m cmake -S . -B $(BUILD)/cpp-tests -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
		-DQMR_BUILD_UNIT_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) -DCMAKE_BUILD_TYPE=Debug
	$(PY) -m cmake --build $(BUILD)/cpp-tests
	cd $(BUILD)/cpp-tests && $(abspath $(VENV))/bin/ctest --output-on-failure

$(VENV)/bin/python:
	@python=$$(tools/find_python312.sh) && echo "Using $$python" && "$$python" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.installed: $(VENV)/bin/python $(SOURCES)
	$(PY) -m pip install --quiet .
	@touch $@

$(VENV)/.installed-test: $(VENV)/bin/python $(SOURCES)
	$(PY) -m pip install --quiet '.[test]'
	@touch $@ $(VENV)/.installed

# GoogleTest comes from Debian's libgtest-dev.
gtest:
	@if [ ! -f /usr/include/gtest/gtest.h ]; then \
		if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
			echo "Installing libgtest-dev"; \
			(apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev) >/dev/null; \
		else \
			echo "The C++ tests need GoogleTest: install Debian's libgtest-dev (apt-get install libgtest-dev)." >&2; \
			exit 1; \
		fi; \
	fi

clean:
	rm -rf $(BUILD) $(VENV) dist
