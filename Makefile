# The two commands of the README:
#   make run    installs what is missing, builds, and starts Lumora
#   make test   installs what is missing, builds, and runs every test
.PHONY: all deps build run test bench clean ftp-demo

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

# A local FTP account (127.0.0.1:2121, demo/demo) for trying the chat-record vault.
ftp-demo: deps
	./scripts/ftp-demo.sh

clean:
	rm -rf build
