# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build bootstrap configure clean bench package

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/src/tessalyclient $(ARGS)

test: build
	@scripts/run-tests $(BUILD)

# The Debian package, written into $(BUILD)/ (see README).
package: build
	@cmake --build $(BUILD) --target package

bench: build
	@$(BUILD)/bench/bench_startup

clean:
	rm -rf $(BUILD) ui/dist
