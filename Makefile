# Day-to-day shortcuts; the README's commands (./test.sh, ./run.sh) do not need make.
JOBS ?= $(shell nproc)

.PHONY: all test tsan run clean
all:
	cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build/dev -j $(JOBS)
test:
	./test.sh
run:
	./run.sh
clean:
	rm -rf build
