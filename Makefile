# Thin wrapper around CMake: `make run` and `make test` do everything on a fresh clone.
BUILD ?= build
JOBS  ?= $(shell nproc)
EXAMPLE ?= examples/two-cnf-four-vars.txt

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/morvel < $(EXAMPLE)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# PREFIX=/opt/morvel installs there; without it CMake's own prefix applies.
.PHONY: install
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))
