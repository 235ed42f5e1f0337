# The two commands of the README:
#   make run    installs what is missing, builds, and starts Lumora
#   make test   installs what is missing, builds, and runs every test
.PHONY: all deps build run test bench screenshot clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	./scripts/run.sh

test: build
	ctest --preset default

bench: build
	./scripts/bench.sh

clean:
	rm -rf build
