/* A host written in C11 against the in-process interface's header. Each check prints what failed; the
   program exits non-zero when any did. */

#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ovro_driver_sdk/abi.h"
#include "test_driver.h"

static int failures = 0;

#define CHECK(cond, ...)                               \
  do {                                                 \
    if (!(cond)) {                                     \
      ++failures;                                      \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__);  \
      fprintf(stderr, __VA_ARGS__);                    \
      fprintf(stderr, "\n");                           \
    }                                                  \
  } while (0)

static const uint8_t* bytes(const char* text) { return (const uint8_t*)text; }

static int string_is(const AbiString* s, const char* text) {
  size_t n = strlen(text);
  return s->len == n && (n == 0 || memcmp(s->data, text, n) == 0);
}

static int string_has(const AbiString* s, const char* text) {
  char buffer[4096];
  size_t n = s->len < sizeof buffer - 1 ? s->len : sizeof buffer - 1;
  if (n > 0) {
    memcpy(buffer, s->data, n);
  }
  buffer[n] = '\0';
  return strstr(buffer, text) != NULL;
}

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* One call's completions, waited for with a bound. */
typedef struct Completion {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int count;
  AbiStatus status;
  char message[512];
  char result[2048];
  AbiSessionHandle** release_session;
  AbiDriverHandle** release_driver;
} Completion;

static void completion_init(Completion* c) {
  memset(c, 0, sizeof *c);
  pthread_mutex_init(&c->mutex, NULL);
  pthread_cond_init(&c->changed, NULL);
}

static void copy_text(char* to, size_t size, const AbiString* from) {
  size_t n = from->len < size - 1 ? from->len : size - 1;
  if (n > 0) {
    memcpy(to, from->data, n);
  }
  to[n] = '\0';
}

static void on_complete(void* context, AbiStatus status, AbiString* result, AbiString* error) {
  Completion* c = context;
  if (c->release_session != NULL) {
    abi_release_session(c->release_session);
  }
  if (c->release_driver != NULL) {
    abi_release_driver(c->release_driver);
  }
  pthread_mutex_lock(&c->mutex);
  ++c->count;
  c->status = status;
  copy_text(c->message, sizeof c->message, error);
  copy_text(c->result, sizeof c->result, result);
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->mutex);
  abi_release_string(result);
  abi_release_string(error);
}

static int wait_completion(Completion* c, int count) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 20;
  pthread_mutex_lock(&c->mutex);
  while (c->count < count) {
    if (pthread_cond_timedwait(&c->changed, &c->mutex, &until) != 0) {
      break;
    }
  }
  int reached = c->count >= count;
  pthread_mutex_unlock(&c->mutex);
  return reached;
}

static const char* kOptions =
    "{\"public_session\":\"desk\",\"mode\":\"standard\",\"ttl_seconds\":600,\"idle_ttl_seconds\":300}";

static AbiSessionHandle* open_session(AbiDriverHandle* driver) {
  AbiSessionHandle* session = NULL;
  AbiString error;
  AbiStatus status = abi_create_trusted_session(driver, bytes(kOptions), strlen(kOptions), &session, &error);
  CHECK(status == 0, "create session: status %u", (unsigned)status);
  abi_release_string(&error);
  return session;
}

static AbiStatus submit(AbiSessionHandle* session, const char* tool, const char* args, Completion* c,
                        AbiOperationHandle** operation, AbiString* error) {
  return abi_submit_tool_call(session, bytes(tool), strlen(tool), bytes(args), strlen(args), on_complete, c,
                              operation, error);
}

static void null_arguments_are_refused_with_their_texts(AbiDriverHandle* driver, AbiSessionHandle* session) {
  AbiString out = {0};
  AbiString error = {0};
  AbiSessionHandle* new_session = NULL;
  AbiOperationHandle* operation = NULL;
  Completion c;
  completion_init(&c);
  struct Case {
    AbiStatus status;
    const char* message;
  } seen[11];
  seen[0].status = abi_read_driver_metadata(NULL, &out, &error);
  seen[0].message = "driver handle must not be null";
  CHECK(string_is(&error, seen[0].message), "metadata without driver");
  abi_release_string(&error);
  seen[1].status = abi_read_driver_metadata(driver, NULL, &error);
  seen[1].message = "out_json must not be null";
  CHECK(string_is(&error, seen[1].message), "metadata without out_json");
  abi_release_string(&error);
  seen[2].status = abi_create_trusted_session(NULL, bytes(kOptions), strlen(kOptions), &new_session, &error);
  seen[2].message = "driver handle must not be null";
  CHECK(string_is(&error, seen[2].message), "session without driver");
  abi_release_string(&error);
  seen[3].status = abi_create_trusted_session(driver, bytes(kOptions), strlen(kOptions), NULL, &error);
  seen[3].message = "out_session must not be null";
  CHECK(string_is(&error, seen[3].message), "session without out_session");
  abi_release_string(&error);
  seen[4].status = abi_create_trusted_session(driver, NULL, 4, &new_session, &error);
  seen[4].message = "non-empty input used a null data pointer";
  CHECK(string_is(&error, seen[4].message), "session options with null data");
  CHECK(new_session == NULL, "a failed creation leaves the out session null");
  abi_release_string(&error);
  seen[5].status = submit(NULL, "get_window_state", "{}", &c, &operation, &error);
  seen[5].message = "session handle must not be null";
  CHECK(string_is(&error, seen[5].message), "submit without session");
  abi_release_string(&error);
  seen[6].status = abi_submit_tool_call(session, bytes("t"), 1, bytes("{}"), 2, NULL, &c, &operation, &error);
  seen[6].message = "completion callback must not be null";
  CHECK(string_is(&error, seen[6].message), "submit without callback");
  abi_release_string(&error);
  seen[7].status = submit(session, "get_window_state", "{}", &c, NULL, &error);
  seen[7].message = "out_operation must not be null";
  CHECK(string_is(&error, seen[7].message), "submit without out_operation");
  abi_release_string(&error);
  seen[8].status = abi_submit_tool_call(session, NULL, 3, bytes("{}"), 2, on_complete, &c, &operation, &error);
  seen[8].message = "non-empty input used a null data pointer";
  CHECK(string_is(&error, seen[8].message), "submit with null name data");
  abi_release_string(&error);
  seen[9].status = abi_submit_tool_call(session, bytes("t"), 1, NULL, 2, on_complete, &c, &operation, &error);
  seen[9].message = "non-empty input used a null data pointer";
  CHECK(string_is(&error, seen[9].message), "submit with null arguments data");
  abi_release_string(&error);
  for (int i = 0; i < 10; ++i) {
    CHECK(seen[i].status == ABI_STATUS_NULL_ARGUMENT, "case %d (%s): status %u", i, seen[i].message,
          (unsigned)seen[i].status);
  }
  /* An empty range with a null pointer is empty input, refused by the parser, not a null pointer. */
  AbiStatus empty = abi_submit_tool_call(session, bytes("t"), 1, NULL, 0, on_complete, &c, &operation, &error);
  CHECK(empty == ABI_STATUS_REJECTED, "empty arguments: status %u", (unsigned)empty);
  CHECK(string_has(&error, "invalid tool arguments JSON: "), "empty arguments: message");
  abi_release_string(&error);
  AbiStatus not_object = submit(session, "get_window_state", "[1]", &c, &operation, &error);
  CHECK(not_object == ABI_STATUS_REJECTED && string_is(&error, "tool arguments must be a JSON object"),
        "array arguments");
  abi_release_string(&error);
  AbiStatus no_name = abi_submit_tool_call(session, bytes(""), 0, bytes("{}"), 2, on_complete, &c, &operation, &error);
  CHECK(no_name == ABI_STATUS_REJECTED && string_is(&error, "tool name must not be empty"), "empty name");
  abi_release_string(&error);
  CHECK(operation == NULL, "refused submits leave the out operation null");
  pause_ms(50);
  CHECK(c.count == 0, "no callback for a refused submit");
}

static void options_are_read_strictly(AbiDriverHandle* driver) {
  struct {
    const char* options;
    AbiStatus status;
    const char* message;
  } cases[] = {
      {"{\"public_session\":\" \",\"mode\":\"standard\",\"ttl_seconds\":1,\"idle_ttl_seconds\":1}", 1,
       "public_session must not be empty"},
      {"{\"public_session\":\"p\",\"mode\":\"standard\",\"ttl_seconds\":1,\"idle_ttl_seconds\":1,"
       "\"capability_manifest_path\":\"/a\",\"bounded_manifest_path\":\"/b\"}",
       1, "capability manifest path conflicts with its deprecated bounded-manifest alias"},
      {"{\"public_session\":\"p\",\"mode\":\"Standard\",\"ttl_seconds\":1,\"idle_ttl_seconds\":1}", 1,
       "invalid trusted session options JSON: unknown variant `Standard`, expected one of `standard`, "
       "`autonomous`, `bounded`, `unrestricted`"},
      {"{\"public_session\":\"p\",\"mode\":\"standard\",\"ttl_seconds\":1,\"idle_ttl_seconds\":1,\"x\":0}", 1,
       "invalid trusted session options JSON: unknown field `x`, expected one of `public_session`, `mode`, "
       "`ttl_seconds`, `idle_ttl_seconds`, `capability_manifest_path`, `bounded_manifest_path`, "
       "`transport_session`"},
      {"{\"public_session\":\"p\",\"mode\":\"unrestricted\",\"ttl_seconds\":1,\"idle_ttl_seconds\":1}", 1,
       "the requested session mode is outside the daemon authorization ceiling"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    AbiSessionHandle* session = NULL;
    AbiString error;
    AbiStatus status =
        abi_create_trusted_session(driver, bytes(cases[i].options), strlen(cases[i].options), &session, &error);
    CHECK(status == cases[i].status, "options case %zu: status %u", i, (unsigned)status);
    CHECK(string_is(&error, cases[i].message), "options case %zu: message %.*s", i, (int)error.len,
          (const char*)error.data);
    CHECK(session == NULL, "options case %zu: session left null", i);
    abi_release_string(&error);
  }
  const char* array_form = "[\"arr\",\"standard\",60,30]";
  AbiSessionHandle* session = NULL;
  CHECK(abi_create_trusted_session(driver, bytes(array_form), strlen(array_form), &session, NULL) == 0,
        "array form of four values");
  abi_release_session(&session);
  CHECK(session == NULL, "release stores null");
  abi_release_session(&session);
}

static void metadata_names_this_process(AbiDriverHandle* driver) {
  AbiString json;
  AbiString error;
  CHECK(abi_read_driver_metadata(driver, &json, &error) == 0, "metadata status");
  CHECK(string_has(&json, "\"driver_version\":\"0.34.0\"") && string_has(&json, "\"embedded\":true") &&
            string_has(&json, "\"host_bundle_id\":null") && string_has(&json, "\"mcp_protocol_version\":\"2025-06-18\""),
        "metadata fields");
  char pid[32];
  snprintf(pid, sizeof pid, "\"pid\":%ld,", (long)getpid());
  CHECK(string_has(&json, pid), "metadata pid");
  CHECK(error.len == 0 && error.data == NULL, "metadata error cleared");
  abi_release_string(&json);
}

enum { kSubmitters = 8, kCallsEach = 25, kCalls = kSubmitters * kCallsEach };

typedef struct Concurrent {
  AbiSessionHandle* session;
  atomic_int counts[kCalls];
  atomic_int statuses_nonzero;
  atomic_int done;
  int first;
} Concurrent;

typedef struct Slot {
  Concurrent* shared;
  int index;
} Slot;

static Slot slots[kCalls];

static void on_concurrent(void* context, AbiStatus status, AbiString* result, AbiString* error) {
  Slot* slot = context;
  atomic_fetch_add(&slot->shared->counts[slot->index], 1);
  if (status != 0) {
    atomic_fetch_add(&slot->shared->statuses_nonzero, 1);
  }
  abi_release_string(result);
  abi_release_string(error);
  atomic_fetch_add(&slot->shared->done, 1);
}

static void* submitter(void* argument) {
  Slot* first = argument;
  for (int i = 0; i < kCallsEach; ++i) {
    Slot* slot = first + i;
    AbiOperationHandle* operation = NULL;
    AbiString error;
    AbiStatus status = abi_submit_tool_call(slot->shared->session, bytes("get_window_state"), 16, bytes("{\"n\":1}"),
                                            7, on_concurrent, slot, &operation, &error);
    CHECK(status == 0, "concurrent submit %d: status %u", slot->index, (unsigned)status);
    abi_release_string(&error);
    abi_release_operation(operation);
  }
  return NULL;
}

static void concurrent_submits_complete_once_each(AbiSessionHandle* session) {
  static Concurrent shared;
  shared.session = session;
  for (int i = 0; i < kCalls; ++i) {
    atomic_init(&shared.counts[i], 0);
    slots[i].shared = &shared;
    slots[i].index = i;
  }
  pthread_t threads[kSubmitters];
  for (int t = 0; t < kSubmitters; ++t) {
    pthread_create(&threads[t], NULL, submitter, &slots[t * kCallsEach]);
  }
  for (int t = 0; t < kSubmitters; ++t) {
    pthread_join(threads[t], NULL);
  }
  for (int waited = 0; atomic_load(&shared.done) < kCalls && waited < 2000; ++waited) {
    pause_ms(10);
  }
  pause_ms(50);
  for (int i = 0; i < kCalls; ++i) {
    CHECK(atomic_load(&shared.counts[i]) == 1, "call %d completed %d times", i, atomic_load(&shared.counts[i]));
  }
  CHECK(atomic_load(&shared.statuses_nonzero) == 0, "%d calls failed", atomic_load(&shared.statuses_nonzero));
}

static void cancelling_a_waiting_call_completes_it_with_5(AbiSessionHandle* session) {
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  AbiString error;
  CHECK(submit(session, "get_cursor_position", "{}", &c, &operation, &error) == 0, "submit waiting call");
  test_driver_wait_entered(1);
  abi_cancel_operation(operation);
  abi_cancel_operation(operation);
  CHECK(wait_completion(&c, 1), "cancelled call completed");
  CHECK(c.status == ABI_STATUS_CANCELLED, "cancelled status %u", (unsigned)c.status);
  CHECK(strcmp(c.message, "Ovro Driver operation was cancelled") == 0, "cancel text: %s", c.message);
  CHECK(c.result[0] == '\0', "no result with a failure");
  abi_release_operation(operation);
  /* A cancel after the release is a no-op, not a use of freed memory. */
  abi_cancel_operation(operation);
  pause_ms(100);
  CHECK(c.count == 1, "one callback after cancelling twice: %d", c.count);
}

static void a_cancel_after_completion_has_no_effect(AbiSessionHandle* session) {
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  CHECK(c.status == 0, "status %u: %s", (unsigned)c.status, c.message);
  abi_cancel_operation(operation);
  pause_ms(100);
  CHECK(c.count == 1 && c.status == 0, "a late cancel changed nothing");
  abi_release_operation(operation);
}

static void private_members_are_dropped_and_the_session_bound(AbiSessionHandle* session) {
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{\"_trace\":1,\"x\":2}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1) && c.status == 0, "traced call status %u", (unsigned)c.status);
  abi_release_operation(operation);
  char seen[1024];
  char prefix[256];
  char expected[512];
  test_driver_last_arguments(seen, sizeof seen);
  test_driver_session_prefix(prefix, sizeof prefix);
  snprintf(expected, sizeof expected, "\"session\":\"%sdesk\"", prefix);
  CHECK(strstr(seen, expected) != NULL, "the tool sees the bound session: %s", seen);
  CHECK(strstr(seen, "\"x\":2") != NULL, "the tool sees x: %s", seen);
  CHECK(strstr(seen, "_trace") == NULL, "the caller's private member is gone: %s", seen);

  Completion other;
  completion_init(&other);
  CHECK(submit(session, "get_window_state", "{\"session\":\"elsewhere\"}", &other, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&other, 1) && other.status == 0, "substitution completes with 0");
  CHECK(strstr(other.result, "public session substitution does not match the bound authorization context") != NULL &&
            strstr(other.result, "\"isError\":true") != NULL,
        "substitution refused: %s", other.result);
  abi_release_operation(operation);
}

/* A tool that fails is the core's business: its call completes with 0 and an error result. */
static void a_throwing_tool_completes_with_0_and_an_error_result(AbiSessionHandle* session) {
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "list_apps", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  CHECK(c.status == 0, "throwing tool status %u: %s", (unsigned)c.status, c.message);
  CHECK(strstr(c.result, "\"isError\":true") != NULL, "an error result: %s", c.result);
  CHECK(strstr(c.result, "tool list_apps failed: no desktop to list") != NULL, "the tool's failure: %s", c.result);
  CHECK(strstr(c.result, "\"execution_state\":\"unknown\"") != NULL, "may have acted: %s", c.result);
  abi_release_operation(operation);
}

static void a_throwing_observer_completes_with_7(void) {
  AbiDriverHandle* driver = test_driver_create(1);
  AbiSessionHandle* session = open_session(driver);
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  CHECK(c.status == ABI_STATUS_PANICKED, "observer status %u", (unsigned)c.status);
  CHECK(strcmp(c.message, "the native Ovro Driver core panicked during an async operation") == 0, "text: %s",
        c.message);
  abi_release_operation(operation);
  abi_release_session(&session);
  abi_release_driver(&driver);
}

static void releasing_handles_inside_the_callback(void) {
  AbiDriverHandle* driver = test_driver_create(0);
  AbiSessionHandle* session = open_session(driver);
  Completion c;
  completion_init(&c);
  c.release_session = &session;
  c.release_driver = &driver;
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  abi_release_operation(operation);
  pause_ms(100);
  CHECK(c.count == 1, "callbacks: %d", c.count);
  CHECK(session == NULL && driver == NULL, "released inside the callback");
}

/* A session holds the runtime: with the driver handle released its calls still run, and the runtime
   stops when the session goes too. */
static void a_session_keeps_its_runtime_after_the_driver_is_released(void) {
  AbiDriverHandle* driver = test_driver_create(0);
  AbiSessionHandle* session = open_session(driver);
  abi_release_driver(&driver);
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  CHECK(c.status == 0, "status %u: %s", (unsigned)c.status, c.message);
  CHECK(!test_driver_runtime_stopped(), "runtime stopped while a session holds it");
  abi_release_operation(operation);
  abi_release_session(&session);
  CHECK(test_driver_runtime_stopped(), "runtime still running after its last handle went");
}

/* A runtime its host closed answers calls that reach it afterwards with 4. */
static void calls_after_the_host_shut_the_runtime_down_end_with_4(void) {
  AbiDriverHandle* driver = test_driver_create(0);
  AbiSessionHandle* session = open_session(driver);
  test_driver_shut_down();
  Completion c;
  completion_init(&c);
  AbiOperationHandle* operation = NULL;
  CHECK(submit(session, "get_window_state", "{}", &c, &operation, NULL) == 0, "submit");
  CHECK(wait_completion(&c, 1), "completed");
  CHECK(c.status == ABI_STATUS_SHUT_DOWN, "status %u", (unsigned)c.status);
  CHECK(strcmp(c.message, "the owning Ovro Driver runtime has been shut down") == 0, "text: %s", c.message);
  AbiString json = {NULL, 0, 0};
  AbiString error = {NULL, 0, 0};
  CHECK(abi_read_driver_metadata(driver, &json, &error) == ABI_STATUS_SHUT_DOWN, "metadata after shutdown");
  CHECK(string_is(&error, "the Ovro Driver SDK has been shut down"), "metadata text");
  abi_release_string(&json);
  abi_release_string(&error);
  abi_release_operation(operation);
  abi_release_session(&session);
  abi_release_driver(&driver);
}

int main(void) {
  AbiDriverHandle* driver = test_driver_create(0);
  AbiSessionHandle* session = open_session(driver);
  null_arguments_are_refused_with_their_texts(driver, session);
  options_are_read_strictly(driver);
  metadata_names_this_process(driver);
  concurrent_submits_complete_once_each(session);
  cancelling_a_waiting_call_completes_it_with_5(session);
  a_cancel_after_completion_has_no_effect(session);
  private_members_are_dropped_and_the_session_bound(session);
  a_throwing_tool_completes_with_0_and_an_error_result(session);
  abi_release_session(&session);
  abi_release_driver(&driver);
  a_throwing_observer_completes_with_7();
  releasing_handles_inside_the_callback();
  a_session_keeps_its_runtime_after_the_driver_is_released();
  calls_after_the_host_shut_the_runtime_down_end_with_4();
  printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
