/*
 * Loads the application library by its absolute path and checks that the path names a regular
 * file. It opens the library with every symbol bound at once and kept local, then resolves the
 * three required entry points. Any failure becomes a HostError naming the path. SignedInUser asks
 * the library's optional session callback for the signed-in user's key and enlarges its buffer
 * once when the first answer may not fit.
 */
#include "host/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/Host.h"

namespace kshost {

ExtensionLibrary::ExtensionLibrary(const std::string& path) {
    std::error_code ec;
    // Absolute but not resolved: the library finds its configuration beside
    // the name it was loaded by, which may be a link.
    FPath = std::filesystem::absolute(path, ec).string();
    // When absolute fails, the path is used as given.
    if (ec) FPath = path;
    struct stat st{};
    if (::stat(FPath.c_str(), &st) != 0) throw HostError("kestrane-host: library not found: " + FPath);
    if (!S_ISREG(st.st_mode)) throw HostError("kestrane-host: library is not a file: " + FPath);

    FHandle = ::dlopen(FPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* error = ::dlerror();
        throw HostError("kestrane-host: cannot load library " + FPath + ": " + (error ? error : "unknown error"));
    }
    auto resolve = [this](const char* name) {
        ::dlerror();
        void* symbol = ::dlsym(FHandle, name);
        if (!symbol)
            throw HostError("kestrane-host: library " + FPath + " does not export " + name +
                            " (not a server-extension library)");
        return symbol;
    };
    GetExtensionVersion = reinterpret_cast<KsGetExtensionVersionFn>(resolve("GetExtensionVersion"));
    HttpExtensionProc = reinterpret_cast<KsHttpExtensionProcFn>(resolve("HttpExtensionProc"));
    TerminateExtension = reinterpret_cast<KsTerminateExtensionFn>(resolve("TerminateExtension"));
}

std::optional<std::string> ExtensionLibrary::SignedInUser(const std::string& cookies) const {
    if (!SessionUser) return std::nullopt;
    std::vector<char> key(64);
    size_t length = SessionUser(cookies.c_str(), key.data(), key.size());
    // A length of 64 or more may mean the key was cut short. For example, 100 gets a 101-byte
    // buffer and a second call, and the min keeps the copy inside the buffer even if the second
    // answer is larger.
    if (length >= key.size()) {
        key.resize(length + 1);
        length = std::min(length, SessionUser(cookies.c_str(), key.data(), key.size()));
    }
    return std::string(key.data(), length);
}

}  // namespace kshost
