# The two commands of the README:
#   make run    installs what is missing, builds, and starts Lumora
#   make test   installs what is missing, builds, and runs every test (the Windows
#               build's too, under Wine)
.PHONY: all deps build run test bench clean ftp-demo ftp-demo-tls windows windows-test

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

# The Windows build's core tests and a start-up of lumora.exe, under Wine.
windows-test: windows
	./scripts/test-windows.sh

clean:
	rm -rf build build-win dist
