// bench_build.h - the line every benchmark starts with: how it was built,
// so that figures from an unoptimised build are not taken for real ones.
#pragma once

#include <cstdio>
#include <cstring>

namespace bench {

// Prints the build type and compiler; warns when the build is not Release.
inline void print_build(const char* name) {
    std::printf("%s: %s build, %s\n", name, GAZETRON_BUILD_TYPE, GAZETRON_COMPILER);
    if (std::strcmp(GAZETRON_BUILD_TYPE, "Release") != 0)
        std::printf("  (not a Release build: use scripts/bench for figures worth quoting)\n");
}

}  // namespace bench
