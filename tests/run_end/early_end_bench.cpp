// A program of its own (as benchmarks are) that leaves with exit(0) before the end of its main
// when OMBRIX_EARLY_END is set; check-early-ends.sh expects scripts/wine-run.sh to fail it.
#include <cstdio>
#include <cstdlib>

int main() {
    std::printf("first figures\n");
    std::fflush(stdout);
    if (std::getenv("OMBRIX_EARLY_END")) std::exit(0);
    std::printf("last figures\n");
    return 0;
}
