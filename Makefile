BUILD ?= build
CMAKE_BUILD = cmake --build $(BUILD)

.PHONY: run test bench build setup fuzz

setup:
	@scripts/setup

build: setup
	@$(CMAKE_BUILD)

run: build
	cd data && ../$(BUILD)/app/meshglow

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)
	scripts/fuzz

bench: build
	scripts/bench

fuzz: setup
	scripts/fuzz
