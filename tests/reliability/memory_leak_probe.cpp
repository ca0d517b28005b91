// A program that leaks one block on purpose. Registered as a test that must
// fail (memory_leak_probe.cmake): it proves that the sanitizer build of the
// native suite detects leaks at exit and turns them into a failing test, so
// that "the suite is clean under LeakSanitizer" means something.
#include <cstdio>
#include <cstdlib>

int main() {
    // volatile: the optimiser may not drop the allocation.
    void* volatile p = std::malloc(4096);
    std::printf("leaked a block at %p on purpose\n", p);
    p = nullptr;
    return 0; // only a leak report makes the exit status fail
}
