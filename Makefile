# Front door: `make` builds, `make check` installs what is missing, builds and
# runs every test through CTest.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# PREFIX (default /usr/local) is the install prefix that the build is
# configured for: it fixes where the programs look for their catalogs. A
# build directory keeps its prefix until another PREFIX is given, which
# reconfigures it. DESTDIR stages `make install' below another root.
PREFIX ?=
DESTDIR ?=
CMAKE_FLAGS ?=

.PHONY: all deps configure check asan-check run install pot bench fuzz clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	./scripts/install-deps.sh

configure:
	@prefix='$(if $(PREFIX),$(abspath $(PREFIX)))'; \
	if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $${prefix:+-DCMAKE_INSTALL_PREFIX="$$prefix"} $(CMAKE_FLAGS); \
	elif [ -n "$$prefix" ] && [ "$$prefix" != "$$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' $(BUILD)/CMakeCache.txt)" ]; then \
	  echo "$(BUILD) is configured for another prefix: reconfiguring it for $$prefix"; \
	  cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX="$$prefix" $(CMAKE_FLAGS); \
	fi

check: deps all
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

asan-check: deps
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) -DVELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

run: deps all
	cp README.md $(BUILD)/README.md
	$(BUILD)/bin/velk -f -v $(BUILD)/README.md
	$(BUILD)/bin/velk -l $(BUILD)/README.md.velk

install: all
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)

# Rewrites po/velk.pot from the translatable texts in the sources.
pot:
	cmake -DSOURCE_DIR=$(CURDIR) -DOUTPUT=$(CURDIR)/po/velk.pot -P po/update-pot.cmake

# Benchmarks of velk against plain liblzma, in a Release build of their own;
# `make bench BENCH_ARGS=--quick` for a smoke run with small sizes. A velk
# built without the sandbox runs beside it where the sandbox is measured.
RELEASE_BUILD ?= build-release
UNSANDBOXED_BUILD ?= build-release-nosb
BENCH_ARGS ?=
bench:
	@test -f $(RELEASE_BUILD)/CMakeCache.txt || cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target bench_tools
	@test -f $(UNSANDBOXED_BUILD)/CMakeCache.txt || cmake -S . -B $(UNSANDBOXED_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELK_TESTS=OFF -DVELK_SANDBOX=OFF
	cmake --build $(UNSANDBOXED_BUILD) -j $(JOBS) --target velk
	python3 bench/run.py --build $(RELEASE_BUILD) --unsandboxed $(UNSANDBOXED_BUILD)/bin/velk $(BENCH_ARGS)

# Each fuzz target runs FUZZ_SECONDS on a corpus seeded by make_corpus.py.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= list decode hdrpeek
fuzz:
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVELK_FUZZ=ON -DVELK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	python3 tests/fuzz/make_corpus.py $(FUZZ_BUILD)/seeds
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=0 $(FUZZ_BUILD)/bin/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/seeds/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
