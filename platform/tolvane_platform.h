/* The C interface of the Tolvane vault library. */
#ifndef TOLVANE_PLATFORM_H
#define TOLVANE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(TOLVANE_BUILDING_LIBRARY)
#define TOLVANE_EXPORT __declspec(dllexport)
#else
#define TOLVANE_EXPORT __declspec(dllimport)
#endif
#else
#define TOLVANE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The request protocol version this library speaks (1). */
TOLVANE_EXPORT uint32_t tolvane_native_protocol_version(void);

/* Handles one JSON request of `length` UTF-8 bytes and returns the JSON reply as a
   NUL-terminated string owned by the library, or NULL if none could be made.
   Free it with tolvane_native_string_free. */
TOLVANE_EXPORT char* tolvane_native_request_json(const uint8_t* request, size_t length);

/* Wipes and frees a reply returned by tolvane_native_request_json; NULL is ignored. */
TOLVANE_EXPORT void tolvane_native_string_free(char* reply);

#ifdef __cplusplus
}
#endif

#endif
