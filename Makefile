# The two commands a newcomer runs: `make demo` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30
BUILD := build
ASAN := build-asan
FUZZ := build-fuzz
# Where `make demo` writes its surface, scene and picture.
DEMO_DIR ?= $(BUILD)/demo
# Where `make docs` writes the HTML reference and guide.
DOC_DIR ?= $(BUILD)/doc

.PHONY: deps build demo docs test test-release test-asan test-fuzz fuzz clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the demo runs: the module and the test-only extension that draws
# its picture offscreen.
demo: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target KorvuExt KorvuExtTestOnly
	ruby -I $(BUILD) -I $(BUILD)/tests/ruby_ext examples/demo.rb $(DEMO_DIR)

# The RDoc of the Ruby interface with docs/guide.md as its main page;
# open $(DOC_DIR)/index.html.
docs: deps
	rdoc --quiet --force-output --op $(DOC_DIR) --title "KorvuExt" --main docs/guide.md \
	  docs/guide.md ruby_plugin/ext/*.cpp
	@echo "documentation written to $(DOC_DIR)/index.html"

test: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_SANITIZE=ON >/dev/null
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKORVU_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cmake --build $(ASAN) -j $(JOBS)
	cmake --build $(FUZZ) -j $(JOBS)
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure -E '^bench/'
	@# The short benchmark runs print their figures beside the peers'.
	ctest --test-dir $(BUILD) --output-on-failure -V -R '^bench/'
	ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure
	ctest --test-dir $(FUZZ) -j $(JOBS) --output-on-failure --no-tests=ignore

# Longer fuzzing runs than the bounded ones inside `make test`.
fuzz: deps
	@cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVU_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKORVU_FUZZ_SECONDS=600 >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	ctest --test-dir $(FUZZ) -j $(JOBS) --output-on-failure --no-tests=ignore

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
