#ifndef OVRO_TEST_DRIVER_H
#define OVRO_TEST_DRIVER_H

/* The host side the C test program needs: a driver runtime with two tools, built by C++ code. */

#include <stddef.h>

#include "ovro_driver_sdk/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "get_window_state" records its arguments and answers at once; "get_cursor_position" waits until its
   call is stopped. With a throwing observer, every finished call's report throws. */
AbiDriverHandle* test_driver_create(int throwing_observer);
/* The arguments the recording tool last saw, as compact JSON, NUL-terminated; 0 when none. */
size_t test_driver_last_arguments(char* buffer, size_t size);
/* The runtime namespace prefix of the last created driver's sessions. */
size_t test_driver_session_prefix(char* buffer, size_t size);
/* Blocks until the waiting tool has been entered `count` times in all. */
void test_driver_wait_entered(int count);
/* Closes the last created driver's runtime as its host may, while handles still hold it; nothing when
   it is gone already. */
void test_driver_shut_down(void);
/* Whether the last created driver's runtime has stopped its runtime thread. */
int test_driver_runtime_stopped(void);

#ifdef __cplusplus
}
#endif

#endif
