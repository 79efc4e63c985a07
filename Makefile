# Builds both halves: the native programs and tools, and the Windows programs
# cross-built with mingw-w64. What ships (programs and data files) ends up in
# build/bin; test programs stay in build/native/tests (build/win/bin for the
# Windows ones, beside the programs they start), benchmarks in
# build/native/benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc)
B := $(abspath $(BUILD))
NATIVE_CONFIG := cmake -S . -B $(B)/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPURGA_BIN_DIR=$(B)/bin > /dev/null

PREFIX ?= /usr/local

.PHONY: all native win purgatex demo check clean install deb installer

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

# Into $(DESTDIR)$(PREFIX): the programs and their data files in
# lib/purgatex, links to them in bin, the manual pages, the documentation and
# the demo database as an example.
install: all
	cmake -S . -B $(B)/native -DCMAKE_INSTALL_PREFIX=$(PREFIX) > /dev/null
	cmake --build $(B)/native -j$(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(B)/native

# The Debian package, from a build of its own with Debian's compiler flags
# (every hardening option on), into $(B)/packages.
DEB_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
DEB_FLAGS = "-DCMAKE_CXX_FLAGS=$$($(DEB_BUILDFLAGS) CXXFLAGS) $$($(DEB_BUILDFLAGS) CPPFLAGS)" \
  "-DCMAKE_C_FLAGS=$$($(DEB_BUILDFLAGS) CFLAGS) $$($(DEB_BUILDFLAGS) CPPFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_BUILDFLAGS) LDFLAGS)"
deb: win
	cmake -S . -B $(B)/deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DWITH_TESTS=OFF \
	  -DPURGA_BIN_DIR=$(B)/deb/bin $(DEB_FLAGS) > /dev/null
	mkdir -p $(B)/deb/bin
	cp $(B)/win/bin/wipenote.exe $(B)/deb/bin/wipenote.dat
	cmake --build $(B)/deb -j$(JOBS)
	bash packaging/deb/make_deb.sh $(B)/deb $(B)/packages

# The Windows installer, from what `make all` put in $(B)/bin.
installer: all
	bash packaging/windows/make_installer.sh $(B)/bin $(B)/packages

check:
	bash scripts/test.sh

clean:
	rm -rf $(B)
