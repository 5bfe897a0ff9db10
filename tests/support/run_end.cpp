// Linked into every benchmark around its main (-Wl,--wrap=main, see cmake/OmbrixTesting.cmake):
// the line printed after main returned 0 tells scripts/wine-run.sh that the run reached its end,
// which under Wine the exit status alone does not.
#include <cstdio>

extern "C" int __real_main(int argc, char** argv, char** envp);

extern "C" int __wrap_main(int argc, char** argv, char** envp) {
    const int result = __real_main(argc, argv, envp);
    if (result == 0) {
        std::fflush(nullptr);
        std::puts("== run complete");
        std::fflush(stdout);
    }
    return result;
}
