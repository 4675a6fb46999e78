# Two entry points: `make demo` sets the machine up, builds and runs the main job;
# `make test` sets up, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: demo test test-under-load test-cost setup build install uninstall bench fuzz

setup:
	scripts/setup.sh

# A new build directory uses Ninja where the machine has it (setup installs it): make's walk
# of every target's dependency files cost about two CPU-minutes even with nothing to build.
# A directory made before keeps the generator it was made with.
GENERATOR = $(if $(wildcard $(BUILD)/CMakeCache.txt),,$(if $(shell command -v ninja),-G Ninja))
build: setup
	cmake -S . -B $(BUILD) $(GENERATOR)
	cmake --build $(BUILD) -j $(JOBS)

# The main job: installs in private namespaces (nothing of the host changes), starts the
# daemon with its init script and runs x86 programs from the x86 world.
demo: build
	scripts/demo.sh $(BUILD)

# The copies of a differential test (early, flushing) share their reference run. The suite
# runs with a soft core limit of zero whatever the shell's (the core-file tests set their
# own): a limit above zero makes every translated program ask for exact faults.
test: build
	ulimit -Sc 0 && cd $(BUILD) && $(CURDIR)/tools/difftest/sharing-references ctest --output-on-failure -j $(JOBS)

# The suite beside twice as many busy loops as the machine has cores (LOAD sets their
# number): a test must not depend on how long the machine takes.
LOAD ?= $(shell echo $$(( 2 * $$(nproc) )))
test-under-load: build
	ulimit -Sc 0 && tools/difftest/sharing-references tools/testload/under-load --load $(LOAD) -- \
	  sh -c 'cd $(BUILD) && ctest --output-on-failure -j $(JOBS)'

# Where the suite's time goes: every test run once, then each one's wall, user and system
# time, sorted (SORT=cpu sorts by user and system time); the report is kept in
# BUILD/test-cost.txt, the failing tests' output beside it.
SORT ?= wall
test-cost: build
	ulimit -Sc 0 && tools/difftest/sharing-references tools/testcost/report -j $(JOBS) --sort $(SORT) --out $(BUILD)/test-cost.txt $(BUILD)

# Lays the system out below DESTDIR (default /): programs in /opt/brannok-vexa/bin, the
# configuration in /etc/opt/brannok-vexa, the daemon's and the log directories in
# /var/opt/brannok-vexa and the init script in /etc/init.d.
install: build
	cmake --install $(BUILD)

uninstall:
	scripts/uninstall.sh

# Times a few kernels as i386 programs under brannok-vexa and under qemu-i386 against the
# same sources built for ppc64; prints the ratios, asserts nothing. Not part of the tests.
# The vexa column is the early test build's, which translates every block on its first
# entry (BENCH_TRANSLATOR=brannok-vexa times the translator itself).
BENCH_TRANSLATOR ?= brannok-vexa-early
bench: build
	bench/run.sh --translator $(BENCH_TRANSLATOR) $(BUILD)

# Runs the random programs of SEEDS seeds from FIRST (tools/fuzz) under qemu-i386 and under
# the shipped and the early builds, FUZZ_BATCH programs in one binary and one run,
# FUZZ_JOBS runs at once, and names the seeds whose output differs (their programs are kept
# in $(BUILD)/fuzz-divergences; tools/fuzz/minimise cuts one down). Not part of the tests,
# which run a fixed few seeds.
SEEDS ?= 100
FIRST ?= 1
FUZZ_JOBS ?= 3
FUZZ_BATCH ?= 25
fuzz: build
	tools/fuzz/fuzz --build $(BUILD) --jobs $(FUZZ_JOBS) --batch $(FUZZ_BATCH) $(FIRST) $(SEEDS)
