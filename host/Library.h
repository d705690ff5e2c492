// The application library: loaded once, never unloaded (the process ends
// with it), reached through the three entry points of Isapi.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/isapi/Isapi.h"

namespace kshost {

// The loaded application library and its three entry points.
class ExtensionLibrary {
public:
    // Loads the library and resolves its exports; throws HostError.
    explicit ExtensionLibrary(const std::string& path);
    ExtensionLibrary(const ExtensionLibrary&) = delete;
    ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

    const std::string& Path() const { return FPath; }
    KsGetExtensionVersionFn GetExtensionVersion = nullptr;
    KsHttpExtensionProcFn HttpExtensionProc = nullptr;
    KsTerminateExtensionFn TerminateExtension = nullptr;
    // Filled by GetExtensionVersion when the library offers them.
    size_t (*MaxBodyBytes)(const char* path, const char* cookies) = nullptr;
    std::string SessionCookie;
    size_t (*SessionUser)(const char* cookies, char* key, size_t size) = nullptr;
    void (*BodyArriving)(const char* cookies) = nullptr;

    // The key of the user signed in to the session of the Cookie header
    // cookies, "" for none; nullopt when the library does not tell.
    std::optional<std::string> SignedInUser(const std::string& cookies) const;

private:
    std::string FPath;
    void* FHandle = nullptr;  // never closed: the process ends with the library
};

}  // namespace kshost
