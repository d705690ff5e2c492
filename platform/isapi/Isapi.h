// The server-extension interface between the web server (kestrane-host) and
// the application library. Plain C so that the two sides share no C++ ABI.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_EXTENSION_INTERFACE_VERSION 1u

enum {
    KS_STATUS_SUCCESS = 1,
    KS_STATUS_ERROR = 4
};

typedef struct KsExtensionVersion {
    uint32_t interfaceVersion;  // filled by the library
    char description[256];      // filled by the library
    // Optional, filled by the library: the largest body it accepts for a
    // request to path whose Cookie header is cookies (either may be ""),
    // asked before the body is read, so that the host reads no large body
    // the library would refuse. Thread-safe; does not wait for a session.
    // NULL: the host's own limit alone applies.
    size_t (*MaxBodyBytes)(const char* path, const char* cookies);
    // Optional, filled by the library: the name of the cookie that carries
    // a session's id. The bodies of one session being read at once hold no
    // more, together, than MaxBodyBytes allows one of its requests. NULL:
    // the host bounds bodies by client address only.
    const char* sessionCookie;
    // Optional, filled by the library: the key of the user signed in to the
    // session whose Cookie header is cookies, the same for every session of
    // that user and for no other user (of any company). Written into key
    // (size bytes, NUL-terminated) as snprintf writes; returns the key's
    // length, 0 when no user is signed in. Thread-safe; does not wait for a
    // session. The bodies of one user being read at once are bounded
    // together, and those of sessions not signed in cannot take the body
    // readers kept for signed-in ones. NULL: the host bounds bodies by
    // session and address only.
    size_t (*SessionUser)(const char* cookies, char* key, size_t size);
    // Optional, filled by the library: the body of a request whose Cookie
    // header is cookies is still arriving. The host calls it now and then
    // while it reads a body that has not come whole (an upload on a slow
    // line), so that the session counts the wait as its user's use.
    // Thread-safe; does not wait for a session. NULL: not told.
    void (*BodyArriving)(const char* cookies);
} KsExtensionVersion;

typedef struct KsExtensionControlBlock KsExtensionControlBlock;

// One request. Strings are NUL-terminated UTF-8; the body is raw bytes.
struct KsExtensionControlBlock {
    uint32_t size;       // sizeof(KsExtensionControlBlock)
    void* connection;    // the host's context; passed back to the callbacks
    const char* method;  // "GET", "POST", ...
    const char* path;    // decoded path, e.g. "/$/event"
    const char* query;   // raw query string without '?'
    const char* contentType;
    const unsigned char* body;
    size_t bodyLength;

    // Server variables: "HTTPS" ("on"/"off"), "HTTP_HOST", "REMOTE_ADDR",
    // "HTTP_COOKIE", "HTTP_ACCEPT_ENCODING", "HTTP_<NAME>" for any request
    // header, "ALL_HTTP" (every header as "Name: value\r\n"). Forwarded
    // headers (Forwarded, X-Forwarded-*, X-Real-IP) are present only when a
    // proxy the host trusts sent the request, so they are that proxy's word;
    // REMOTE_ADDR is then the client's address as the proxy forwards it.
    // Copies the value into buffer (NUL-terminated) and sets *length to the
    // bytes needed including the NUL; returns 0 when the variable does not
    // exist or the buffer is too small.
    int (*GetServerVariable)(void* connection, const char* name, char* buffer, size_t* length);
    // Sends status and headers ("Name: value\r\n" lines); once per request,
    // before any WriteClient. Returns non-zero on success.
    int (*SendResponseHeaders)(void* connection, int status, const char* headers);
    // Writes body bytes. Returns non-zero on success.
    int (*WriteClient)(void* connection, const void* data, size_t length);

    // A body larger than the host keeps in memory lies in this file instead
    // (body is NULL, bodyLength its size); the host removes it after the
    // call. NULL otherwise.
    const char* bodyFile;

    // In place of SendResponseHeaders, for a reply whose body follows
    // through WriteClient in pieces that the host writes through to the
    // client at once (a large file): exactly length bytes, or, with
    // KS_LENGTH_UNKNOWN, whatever is written until the call returns. Once
    // per request. Present when size covers it.
    int (*SendResponseHeadersEx)(void* connection, int status, const char* headers, uint64_t length);

    // After SendResponseHeadersEx with a known length, in place of
    // WriteClient: sends length bytes of the open file fd from offset
    // without their passing through the library (the host may hand them to
    // the kernel whole). Returns non-zero on success. Present when size
    // covers it and not NULL; a host may offer it on some connections only.
    int (*TransmitFile)(void* connection, int fd, uint64_t offset, uint64_t length);
};

#define KS_LENGTH_UNKNOWN UINT64_MAX

typedef int (*KsGetExtensionVersionFn)(KsExtensionVersion* version);
typedef uint32_t (*KsHttpExtensionProcFn)(KsExtensionControlBlock* ecb);
typedef int (*KsTerminateExtensionFn)(uint32_t flags);

// The three exports of the library. GetExtensionVersion starts the
// application and returns non-zero on success; on failure it writes the
// reason to standard error and returns 0.
int GetExtensionVersion(KsExtensionVersion* version);
uint32_t HttpExtensionProc(KsExtensionControlBlock* ecb);
int TerminateExtension(uint32_t flags);

#ifdef __cplusplus
}
#endif
