#pragma once
// The parts of KALD that link a heavy library of their own (PostgreSQL's client, the web
// view's HTTP, MQTT, notifications, a line on a device server, the menu's terminal) are
// plugins, loaded the first time a process needs one: a station of a local line with the
// SQLite journal maps none of them, and a command starts without their initialisers.
//
// A plugin is a file NAME.so in the folder fixed when KALD was built, relative to the running
// binary's own (beside it in the build tree). Nothing from outside names another folder: a
// plugin is code.

#include <stdexcept>
#include <string>

namespace kald::plugin {

// The exit status of a command or a server that cannot load a part of itself.
inline constexpr int kMissingPart = 78;

// What a part that cannot do without its plugin throws: Entry's why.
struct Missing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The address of the function `entry` of plugin `name`, the plugin loaded once for the
// process (and never unloaded, so the address stays good). nullptr when it cannot be, with
// why: one line naming the plugin and the loader's reason.
void* Entry(const char* name, const char* entry, std::string* why);

// Entry's function as the caller's type F.
template <typename F>
F* EntryAs(const char* name, const char* entry, std::string* why) {
    return reinterpret_cast<F*>(Entry(name, entry, why));
}

// The entry function fn (declared extern "C" and weak where it is called) of plugin name: the
// one linked in when the process holds the plugin's code (the tests), else the plugin's;
// nullptr, with why, when it cannot be loaded.
#define KALD_PLUGIN_ENTRY(name, fn, why) ((fn) ? (fn) : ::kald::plugin::EntryAs<decltype(fn)>(name, #fn, why))

}  // namespace kald::plugin
