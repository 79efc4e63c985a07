# Builds both halves: the native programs and tools, and the Windows programs
# cross-built with mingw-w64. Everything a user runs ends up in build/bin.
BUILD ?= build
JOBS ?= $(shell nproc)
B := $(abspath $(BUILD))

.PHONY: all native win demo check clean

all: native

# The Windows half comes first: the native build ships its wipenote.dat.
win:
	cmake -S . -B $(B)/win -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPURGA_BIN_DIR=$(B)/win/bin > /dev/null
	cmake --build $(B)/win -j$(JOBS)
	mkdir -p $(B)/bin
	cp $(B)/win/bin/wipenote.exe $(B)/bin/wipenote.dat
	if [ -f $(B)/win/bin/purgatew.exe ]; then cp $(B)/win/bin/purgatew.exe $(B)/bin/; fi

native: win
	cmake -S . -B $(B)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPURGA_BIN_DIR=$(B)/bin > /dev/null
	cmake --build $(B)/native -j$(JOBS)

demo:
	bash scripts/demo.sh

check:
	bash scripts/test.sh

clean:
	rm -rf $(B)
