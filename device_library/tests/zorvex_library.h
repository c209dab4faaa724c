// The real Zorvex library loaded the way a program loads it, after the
// test's main has set up its state directory; tests reach it only through
// its exported functions.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "device_library/zorvex.h"

namespace testing_support {

class ZorvexLibrary {
public:
    ZorvexLibrary() : handle_(dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            throw std::runtime_error(dlerror());
        }
    }
    ~ZorvexLibrary() { dlclose(handle_); }
    ZorvexLibrary(const ZorvexLibrary&) = delete;
    ZorvexLibrary& operator=(const ZorvexLibrary&) = delete;

    template <typename Fn>
    Fn Get(const char* name) const {
        void* symbol = dlsym(handle_, name);
        if (!symbol) {
            throw std::runtime_error(std::string("not exported: ") + name);
        }
        return reinterpret_cast<Fn>(symbol);
    }

private:
    void* handle_;
};

#define ZORVEX_EXPORT(lib, name) (lib).Get<decltype(&::name)>(#name)

}  // namespace testing_support
