#include "base/plugin.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#ifndef KALD_PLUGIN_DIR
#define KALD_PLUGIN_DIR "."
#endif

namespace kald::plugin {

namespace {

namespace fs = std::filesystem;

// The installed folder first; a binary run where it was built has them beside it.
fs::path PathOf(const char* name) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = ec ? fs::path(".") : exe.parent_path();
    const std::string file = std::string(name) + ".so";
    const fs::path installed = (folder / KALD_PLUGIN_DIR / file).lexically_normal();
    if (fs::exists(installed, ec)) return installed;
    return folder / file;
}

}  // namespace

void* Entry(const char* name, const char* entry, std::string* why) {
    // A plugin loaded before is the loader's own again: dlopen counts its references.
    const fs::path path = PathOf(name);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        if (why) *why = std::string("the plugin ") + name + " cannot be loaded: " + (reason ? reason : path.string());
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle, entry);
    if (!address) {
        const char* reason = dlerror();
        if (why) *why = std::string("the plugin ") + name + " has no " + entry + ": " + (reason ? reason : path.string());
        return nullptr;
    }
    return address;
}

}  // namespace kald::plugin
