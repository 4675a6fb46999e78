# Two entry points: `make demo` sets the machine up, builds and runs the main job;
# `make test` sets up, builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
QEMU_PPC64 = qemu-ppc64 -L /usr/powerpc64-linux-gnu

.PHONY: demo test setup build install uninstall

setup:
	scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(QEMU_PPC64) $(BUILD)/bin/brannok-vexa -b
	$(QEMU_PPC64) $(BUILD)/bin/zindo -- /bin/echo "zindo ran a native command"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Lays the system out below DESTDIR (default /): programs in /opt/brannok-vexa/bin, the
# configuration in /etc/opt/brannok-vexa, the daemon's and the log directories in
# /var/opt/brannok-vexa and the init script in /etc/init.d.
install: build
	cmake --install $(BUILD)

uninstall:
	scripts/uninstall.sh
