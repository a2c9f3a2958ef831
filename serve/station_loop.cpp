#include "serve/station_loop.h"

#include <cstdio>

namespace kald::serve {

int RunStation(const StationArgs& args) {
    std::fprintf(stderr, "kald: station %s: this build cannot serve a line yet\n", args.name.c_str());
    return 1;
}

}  // namespace kald::serve
