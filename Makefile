# Set-up, build and test on a Debian 12 machine. Run as root on a fresh
# machine: the deps target installs whatever is missing with apt-get.

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

# Build tools, libraries, and the independent readers and writers the tests
# compare our files against.
PACKAGES = cmake ninja-build g++ ccache libgtest-dev libgmock-dev libfreetype-dev \
           libtiff-tools netpbm imagemagick ghostscript poppler-utils qpdf \
           groff gnuplot-nox hershey-fonts-data \
           python3 aglfn fonts-urw-base35 fonts-liberation fonts-dejavu-core fonts-dejavu-extra

.PHONY: all deps build asan demo test bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVEX_SANITIZE=ON

asan: deps $(ASAN_BUILD)/build.ninja
	ninja -C $(ASAN_BUILD) -j $(JOBS)

# Builds only the program (and its font directory), not the tests and
# benchmarks, so the first conversion comes quickly.
demo: deps $(BUILD)/build.ninja
	ninja -C $(BUILD) -j $(JOBS) morvex
	@mkdir -p out
	@rm -f out/letter.tif
	@echo "Converting examples/letter.pcl to out/letter.tif"
	@$(BUILD)/bin/morvex examples/letter.pcl out/letter.tif -w; \
	 rc=$$?; echo "morvex exit code: $$rc"; \
	 if [ -f out/letter.tif ]; then echo "Output written to out/letter.tif"; fi; \
	 exit $$rc

test: build asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The component benchmarks, then whole conversions of four generated jobs
# (text, 600-dpi and 300-dpi raster, HP-GL/2 plots) to G3 TIFF, G4 TIFF and
# PDF, every kind of input to every multi-page output format, and 10-page
# against 1,000-page jobs (cost and memory per page must not grow).
bench: build
	@for b in $(BUILD)/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	bench/e2e.py
	bench/kinds.py
	bench/linearity.py

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) out
