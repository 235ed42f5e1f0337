# The two commands of the README:
#   make run    installs what building and running need, builds, and starts Lumora
#   make test   installs everything the tests need too, builds, and runs every test
#               (the Windows build's too, under Wine)
.PHONY: all deps deps-run build run test bench clean ftp-demo ftp-demo-tls windows windows-test

all: build

# Everything: building, running, the FTP servers, mingw-w64 and Wine.
deps:
	./scripts/install-deps.sh test

# Only what building and running the program need.
deps-run:
	./scripts/install-deps.sh run

FIRST_BUILD = @[ -f build/build.ninja ] || echo "== building Lumora for the first time ($(1), once)"

build: deps
	$(call FIRST_BUILD,the program and its tests: about 5 minutes on two cores)
	cmake --preset default
	cmake --build --preset default

run: deps-run
	$(call FIRST_BUILD,about 2 minutes on two cores)
	cmake --preset default
	cmake --build --preset default --target lumora
	./scripts/run.sh

test: build
	ctest --preset default
	$(MAKE) windows-test

bench: build
	./scripts/bench.sh

# A local FTP account (127.0.0.1:2121, demo/demo) for trying the chat-record vault.
ftp-demo: deps
	./scripts/ftp-demo.sh

# The same account with TLS required and a self-signed certificate.
ftp-demo-tls: deps
	./scripts/ftp-demo.sh --tls

# The Windows executable, cross-built with mingw-w64: dist/lumora-win64.zip holds
# lumora.exe (no DLLs), skins/ and char/. The libraries it links are built once
# into ~/.cache/lumora-win.
windows: deps
	./scripts/build-windows.sh

# The Windows build's tests under Wine (core, FTP against local servers, windows
# on a virtual display) and a start-up of lumora.exe; then its windows at 120 and
# 144 dpi, with screenshots in build-win/screens/.
windows-test: windows
	./scripts/test-windows.sh
	./scripts/test-windows-sizes.sh

clean:
	rm -rf build build-win dist
