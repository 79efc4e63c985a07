# Builds both halves: the native programs and tools, and the Windows programs
# cross-built with mingw-w64. What ships (programs and data files) ends up in
# build/bin; test programs stay in build/native/tests (build/win/bin for the
# Windows ones, beside the programs they start), benchmarks in
# build/native/benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
B := $(abspath $(BUILD))
NATIVE_CONFIG := cmake -S . -B $(B)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPURGA_BIN_DIR=$(B)/bin > /dev/null

.PHONY: all native win purgatex demo check clean

all: native

# The Windows half comes first: the native build ships its wipenote.dat.
win:
	cmake -S . -B $(B)/win -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPURGA_BIN_DIR=$(B)/win/bin -DPURGA_NATIVE_BIN=$(B)/bin > /dev/null
	cmake --build $(B)/win -j$(JOBS)
	mkdir -p $(B)/bin
	cp $(B)/win/bin/wipenote.exe $(B)/bin/wipenote.dat
	for p in purgatew.exe purgatex.exe; do if [ -f $(B)/win/bin/$$p ]; then cp $(B)/win/bin/$$p $(B)/bin/; fi; done

native: win
	$(NATIVE_CONFIG)
	cmake --build $(B)/native -j$(JOBS)

# The console program and the demo database beside it, from the native half
# alone: no mingw-w64 needed (and no wipenote.dat for the wipe).
purgatex:
	$(NATIVE_CONFIG)
	cmake --build $(B)/native -j$(JOBS) --target purgatex demo_database

demo:
	bash scripts/demo.sh

check:
	bash scripts/test.sh

clean:
	rm -rf $(B)
