#ifndef OVRO_DRIVER_SDK_ABI_H
#define OVRO_DRIVER_SDK_ABI_H

/*
 * The in-process driver interface: a plain C calling interface over a driver runtime linked into the
 * same program. No exception or other fault ever leaves one of these functions.
 *
 * Ownership:
 * - Every AbiString the interface hands out (out-parameters, the completion callback's two strings) is
 *   owned by its receiver and released with abi_release_string; an empty string is {NULL, 0, 0}.
 * - Out-parameters are only written, never read: whatever they held before is overwritten, so pass
 *   released or zeroed variables. Every function that reports a status first clears each of its
 *   out-parameters that is not NULL (a string to empty, a handle to NULL), before any check and so
 *   whichever argument it then refuses; a failed call leaves them so, but for the error's message.
 * - Input byte ranges are pointer and length; length 0 means empty whatever the pointer.
 * - The completion callback runs exactly once for every submit that returned 0, never for one that
 *   returned anything else, on an executor thread, possibly before the submit has returned. It may
 *   release any handle, the session and driver handles of its own call included. Each call runs on a
 *   thread of its own; one for which no thread can be started completes at once with status 6.
 * - abi_cancel_operation after abi_release_operation of the same handle is a safe no-op, as are a
 *   cancel of a completed call and a second cancel.
 * - The call executor is built by the first submit and lives for the rest of the process; it is
 *   deliberately never joined at exit, so a call still running then never blocks the exit.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OVRO_ABI_NOEXCEPT noexcept
extern "C" {
#else
#define OVRO_ABI_NOEXCEPT
#endif

typedef uint32_t AbiStatus;

enum {
  ABI_STATUS_OK = 0,
  ABI_STATUS_REJECTED = 1,
  ABI_STATUS_NULL_ARGUMENT = 2,
  ABI_STATUS_EXECUTOR_FAILED = 3,
  ABI_STATUS_SHUT_DOWN = 4,
  ABI_STATUS_CANCELLED = 5,
  ABI_STATUS_INTERNAL = 6,
  ABI_STATUS_PANICKED = 7,
  ABI_STATUS_UNMAPPED = 8
};

/* UTF-8 bytes: data, length, capacity. */
typedef struct AbiString {
  uint8_t* data;
  size_t len;
  size_t cap;
} AbiString;

typedef struct AbiDriverHandle AbiDriverHandle;
typedef struct AbiSessionHandle AbiSessionHandle;
typedef struct AbiOperationHandle AbiOperationHandle;

/* Takes ownership of both strings: status 0 carries the tool-call result JSON, any other the message. */
typedef void (*AbiCompletionCallback)(void* context, AbiStatus status, AbiString* result, AbiString* error);

AbiStatus abi_read_driver_metadata(const AbiDriverHandle* driver, AbiString* out_json,
                                   AbiString* out_error) OVRO_ABI_NOEXCEPT;

AbiStatus abi_create_trusted_session(const AbiDriverHandle* driver, const uint8_t* options, size_t options_len,
                                     AbiSessionHandle** out_session, AbiString* out_error) OVRO_ABI_NOEXCEPT;

AbiStatus abi_submit_tool_call(const AbiSessionHandle* session, const uint8_t* tool_name, size_t tool_name_len,
                               const uint8_t* arguments, size_t arguments_len, AbiCompletionCallback callback,
                               void* context, AbiOperationHandle** out_operation,
                               AbiString* out_error) OVRO_ABI_NOEXCEPT;

void abi_cancel_operation(const AbiOperationHandle* operation) OVRO_ABI_NOEXCEPT;
/* Drops the caller's reference; does not cancel. */
void abi_release_operation(AbiOperationHandle* operation) OVRO_ABI_NOEXCEPT;
/* Stores NULL in *session; calls still running keep the session alive. */
void abi_release_session(AbiSessionHandle** session) OVRO_ABI_NOEXCEPT;
/* Stores NULL in *driver and drops its reference to the runtime, which shuts down when the last one
   goes: every session and every call still running holds one, so they go on working. A call already in
   its tool when the runtime shuts down (its host may close it earlier) runs to its end, status 0, or to
   its cancel, status 5; only calls that reach a closed runtime complete with status 4. */
void abi_release_driver(AbiDriverHandle** driver) OVRO_ABI_NOEXCEPT;
/* Frees the buffer and zeroes the record; NULL or an empty string does nothing. */
void abi_release_string(AbiString* string) OVRO_ABI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
