// The binder behind the stubs of a library loaded on first use (see lazy.cmake): the first
// call of any of the library's functions opens it and fills in every slot, so that each later
// call goes straight to the library.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The stubs' description of their library, laid out by the assembly that holds them.
struct Library {
    const char* soname;
    const char* const* names;
    void** slots;
    unsigned long count;
    unsigned long bound;
};

std::mutex binding;

[[noreturn]] void Refuse(const char* soname, const char* why) {
    // A package that declares its dependencies never gets here; a copy of the program put on
    // a machine without the library must not go on with a call it cannot make.
    char line[512];
    const int n = std::snprintf(line, sizeof line, "kald: %s cannot be loaded: %s\n", soname, why ? why : "unknown");
    if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
    std::_Exit(70);
}

}  // namespace

extern "C" void kald_lazy_bind(Library* library) noexcept {
    const std::lock_guard lock(binding);
    if (__atomic_load_n(&library->bound, __ATOMIC_ACQUIRE)) return;
    void* handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) Refuse(library->soname, dlerror());
    for (unsigned long i = 0; i < library->count; ++i) {
        void* address = dlsym(handle, library->names[i]);
        if (!address) Refuse(library->soname, dlerror());
        __atomic_store_n(&library->slots[i], address, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&library->bound, 1, __ATOMIC_RELEASE);
}
