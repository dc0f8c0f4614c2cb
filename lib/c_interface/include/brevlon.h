/* The C interface of the brevlon client core.
 *
 * A host creates a client with `create`, which returns the root node, then
 * walks the flag tree node by node: it asks a node for a field or for the
 * items of a list, and evaluates a node to JSON text. Nodes and item
 * iterators are named by 32-bit ids; the host frees every node id it
 * received with `node_free`, and ends the client with `node_close`.
 *
 * Ids: node ids and iterator ids each have a space of their own, shared by
 * all clients of the process. They are handed out in order from 0; after
 * the counter wraps past 4294967295 it skips ids still in use. An id comes
 * back only after the host freed it (`node_free`, or an iterator driven to
 * its end), and then with no evaluation text of its earlier node.
 *
 * Every call may come from any thread. No call reports an error other than
 * through the flags of its result record. Texts are pointers to
 * NUL-terminated UTF-8 strings; the library copies what it keeps before the
 * call returns. Every text it returns or prints is UTF-8.
 *
 * Processes: a client belongs to the process that created it. On Linux a
 * forked child may call `create` at any time and use the clients it
 * creates, whatever the parent's threads were doing at the fork: the
 * library rebuilds its process-wide state (the registry of ids, its shared
 * threads, the background sender) in the child, and a fork waits (at most
 * a second) until none of the library's threads is inside libcurl,
 * OpenSSL, ICU or iconv, whose locks a child could not rebuild. The host's
 * own threads' use of those libraries is out of its reach (docs/hosts.md,
 * "Processes and fork"). Ids from before the fork
 * name nothing in the child: calls on them give their error forms or do
 * nothing, print nothing and touch nothing of the parent's clients, none of
 * whose threads exist there; their memory stays until the child ends, and
 * the child's exit waits for none of the parent's uploads. The child's ids
 * count on from where the parent's stood, so an inherited id names none of
 * the child's nodes until the counters wrap; a binding should still tie
 * each handle to the process that made it (its pid, say) and not free it in
 * another. A process that forks and only calls `exec` is not affected.
 * (Windows has no fork.)
 *
 * Blocking: only three calls wait on the network or on the client's
 * background work, each for a bounded time, and none of them holds back
 * calls on other nodes or clients meanwhile:
 *   `wait_for_initialization`  at most the request timeout, 60 seconds;
 *   `node_flush_logs`          at most the request timeout, 60 seconds;
 *   `node_close`               at most 10 seconds, whatever the servers do.
 * Every HTTP request ends within 60 seconds (the request timeout), also
 * against a server that answers a byte now and then. Every other call
 * returns without waiting on the network; `node_free` too, also for the
 * last node of a client. A client whose nodes and iterators are all freed
 * without `node_close` is shut down in the background (see `node_free`):
 * on a few threads that all clients of the process share, with its final
 * upload sent side by side with other clients' on at most 64 connections.
 *
 * Unloading: once loaded, the library stays in the process until the
 * process ends. `dlclose` (the library is linked with the "nodelete" flag)
 * and `FreeLibrary` (the DLL pins itself at the first `create`, before any
 * thread of its own starts) return at once, wait for nothing and unload
 * nothing; loading the library again gives the same library, with its
 * clients still running.
 *
 * The end of the process: on Linux a normal end (return from `main`,
 * `exit()`, the end of a Python interpreter) waits for the final uploads
 * of clients freed before the exit began, for those of clients freed on the
 * exiting thread during the exit (static destructors, the host's own exit
 * handlers), and for a `node_close` under way on another thread: at most
 * 10 seconds in all, counted from the exit's first wait, however many
 * clients are freed during it. When the wait ends, each final upload and
 * `node_close` still under way is stopped (at most 1 second more), then
 * reported once with "Failed to flush logs: error sending request:
 * operation timed out"; one whose request was already sent whole may still
 * have reached the endpoint, as with any timeout. Final uploads of clients
 * that other threads free during the wait are reported when it ends, and
 * those freed by other threads after it are reported at once, unsent. On
 * Windows the system stops the library's threads before the library learns
 * of the end, so an upload under way then is cut off and its logs are
 * lost; so it is everywhere when a process ends in any other way (a
 * signal, `_exit`, a crash; a Go program, whose runtime skips the C
 * library's exit handlers; a worker of Python's `multiprocessing`, which
 * under the "fork" and "forkserver" start methods ends with `os._exit` and
 * so runs no `atexit` handler). Close a client before the process ends when
 * its last logs matter: in such a worker, in the task or in a
 * `multiprocessing.util.Finalize` with an exit priority.
 *
 * The records below have fixed layouts (little-endian integers, the sizes
 * and offsets in the comments, checked at compile time below); the bytes
 * named `_padding` are always zero.
 *
 * What the library prints: a failed `create` writes one line on standard
 * output (some failures also one on standard error: see `create`); the
 * client writes its own errors (failed fetches, requests, uploads and
 * evaluations, the host's reports) as lines on standard error, and queues
 * them for upload, except the lines on failed uploads and on ignored
 * fetches (docs/hosts.md). Each message is one line: control characters are
 * escaped in what is printed, not in what is uploaded. An upload carries
 * only one of the messages queued since the previous upload, chosen at
 * random; the others are never sent, and none is queued before the client
 * has data. Nothing else is printed.
 *
 * docs/hosts.md is the guide for host authors.
 */
#ifndef BREVLON_H
#define BREVLON_H

#include <stddef.h>
#include <stdint.h>

#include "brevlon_version.h"

#if defined(_WIN32)
#if defined(BREVLON_BUILDING_LIBRARY)
#define BREVLON_EXPORT __declspec(dllexport)
#else
#define BREVLON_EXPORT __declspec(dllimport)
#endif
#else
#define BREVLON_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A short text of at most 255 bytes: `data` holds the bytes followed by zero
 * bytes; a text of exactly 255 bytes has no terminating zero. 256 bytes. */
typedef struct SizedString {
  uint8_t data[255];
  uint8_t len;
} SizedString;

/* Node type codes, as the `node_type` of a NodeResult. */
typedef enum NodeType {
  NODE_TYPE_STRING = 0,
  NODE_TYPE_ENUM = 1, /* the value is in `enum_value` */
  NODE_TYPE_INT = 2,
  NODE_TYPE_FLOAT = 3,
  NODE_TYPE_BOOL = 4,
  NODE_TYPE_OBJECT = 5, /* the type name is in `object_type_name` */
  NODE_TYPE_VOID = 6,
  NODE_TYPE_OTHER = 7 /* a list, the root, a flag not reduced to a value, an
                        error node, or an error form; no code names a list */
} NodeType;

/* A node registered under `id`. 524 bytes, alignment 4.
 * Error form: id 0, has_error 1, node_type 7, both texts empty. */
typedef struct NodeResult {
  uint32_t id;                  /* offset 0 */
  uint8_t has_error;            /* offset 4 */
  uint8_t _padding[3];          /* offset 5 */
  uint32_t node_type;           /* offset 8: a NodeType code */
  SizedString object_type_name; /* offset 12 */
  SizedString enum_value;       /* offset 268 */
} NodeResult;

/* One step of an item iterator. 532 bytes, alignment 4.
 *   an item:                    done 0, has_error 0, node the item's node
 *   an item whose name is too
 *   long for a SizedString:     done 0, has_error 0, node the error form
 *   the end of the items:       done 1, has_error 0, node of type 7 with
 *                               id 0, which is not a node: never use or
 *                               free it (id 0 is the process's first root)
 *   an unknown iterator:        done 1, has_error 1, node the error form
 * Check has_error, then done, then node.has_error, before using node.id. */
typedef struct IteratorNextResult {
  uint32_t done;       /* offset 0 */
  uint8_t has_error;   /* offset 4 */
  uint8_t _padding[3]; /* offset 5 */
  NodeResult node;     /* offset 8 */
} IteratorNextResult;

/* A new item iterator. 8 bytes, alignment 4, returned in one register.
 * Error form: iterator_id 0, has_error 1. */
typedef struct ItemsResult {
  uint32_t iterator_id; /* offset 0 */
  uint8_t has_error;    /* offset 4 */
  uint8_t _padding[3];  /* offset 5 */
} ItemsResult;

/* A node's value as compact JSON text, not NUL-terminated. The text belongs
 * to the library and stays valid until the next successful `node_evaluate`
 * or the `node_free` of the same node id. 24 bytes, alignment 8.
 * Error form: has_error 1, json null, len 0. */
typedef struct EvaluationResult {
  uint8_t has_error;   /* offset 0 */
  uint8_t _padding[7]; /* offset 1 */
  const uint8_t* json; /* offset 8 */
  uint64_t len;        /* offset 16 */
} EvaluationResult;

/* The layouts are the library's ABI and every host binding declares the same
 * bytes, so the host's own compiler checks them (C11, C++11 and later). The
 * library is built for 64-bit targets only. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define BREVLON_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#define BREVLON_ALIGNOF(type) alignof(type)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define BREVLON_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#define BREVLON_ALIGNOF(type) _Alignof(type)
#endif
#ifdef BREVLON_LAYOUT_CHECK
BREVLON_LAYOUT_CHECK(sizeof(SizedString) == 256 && BREVLON_ALIGNOF(SizedString) == 1);
BREVLON_LAYOUT_CHECK(offsetof(SizedString, data) == 0 && offsetof(SizedString, len) == 255);
BREVLON_LAYOUT_CHECK(sizeof(NodeResult) == 524 && BREVLON_ALIGNOF(NodeResult) == 4);
BREVLON_LAYOUT_CHECK(offsetof(NodeResult, id) == 0 && offsetof(NodeResult, has_error) == 4 &&
                     offsetof(NodeResult, _padding) == 5 && offsetof(NodeResult, node_type) == 8 &&
                     offsetof(NodeResult, object_type_name) == 12 && offsetof(NodeResult, enum_value) == 268);
BREVLON_LAYOUT_CHECK(sizeof(IteratorNextResult) == 532 && BREVLON_ALIGNOF(IteratorNextResult) == 4);
BREVLON_LAYOUT_CHECK(offsetof(IteratorNextResult, done) == 0 && offsetof(IteratorNextResult, has_error) == 4 &&
                     offsetof(IteratorNextResult, _padding) == 5 && offsetof(IteratorNextResult, node) == 8);
BREVLON_LAYOUT_CHECK(sizeof(ItemsResult) == 8 && BREVLON_ALIGNOF(ItemsResult) == 4);
BREVLON_LAYOUT_CHECK(offsetof(ItemsResult, iterator_id) == 0 && offsetof(ItemsResult, has_error) == 4 &&
                     offsetof(ItemsResult, _padding) == 5);
BREVLON_LAYOUT_CHECK(sizeof(EvaluationResult) == 24 && BREVLON_ALIGNOF(EvaluationResult) == 8);
BREVLON_LAYOUT_CHECK(offsetof(EvaluationResult, has_error) == 0 && offsetof(EvaluationResult, _padding) == 1 &&
                     offsetof(EvaluationResult, json) == 8 && offsetof(EvaluationResult, len) == 16);
#undef BREVLON_LAYOUT_CHECK
#undef BREVLON_ALIGNOF
#endif

/* Creates a client and returns its root node (type 7). `variables` is any
 * JSON value; `init_data` (initialization data as JSON) and `token` may be
 * null: without a token, the environment variable BREVLON_TOKEN is used.
 * `query` is {"type": "GraphqlQuery", "code": ...} or {"type":
 * "StoredQuery", "id": ...}; `fragments` a JSON object from object type
 * name to fragment, each with both "objectTypeName" and "selection" (the key
 * names the type it applies to; a fragment for a type that neither the root
 * nor a "fieldQuery" reaches is ignored: docs/hosts.md);
 * `options` a JSON object with any of "branch_name", "edge_base_url",
 * "remote_logging_base_url", "init_data_refresh_interval_ms",
 * "logs_flush_interval_ms" and "language" ("python", "rust" or "go").
 * On failure prints "error creating source node: " and the reason on
 * standard output and returns the error form. When the arguments were read
 * but no client could be made from them (no token, `fragments` or
 * `init_data` that do not read, a base URL that is not an absolute http or
 * https URL, given data that do not install, a thread that cannot start),
 * and whenever it ran out of memory ("out of memory"), "Failed to
 * initialize SDK: " and the same reason come first, on standard error. A
 * null pointer, a text that is not UTF-8, and `variables`, `query` or
 * `options` that do not read give the standard output line alone.
 * Check `has_error` before using `id`: the error form's id 0 is also the id
 * of the first root node in the process.
 * The first successful `create` starts the threads that shut down and
 * upload for freed clients (see `node_free`): the first shutdown thread and
 * the uploader (on Windows the first upload thread). They stay until the
 * process ends, and so does the library: unloading it does nothing from
 * then on (on Linux from its first load). */
BREVLON_EXPORT NodeResult create(const char* variables, const char* init_data, const char* token, const char* query,
                                 const char* fragments, const char* options);

/* The child reached by the field `field_name` with `arguments`, a JSON
 * object. No call lists an object's fields: the host asks for those its
 * query names. A request that fails inside the client (an unknown field,
 * arguments that are not an object) still yields a node, of type 7, and
 * prints and queues the reason. A node made before the client installed
 * newer data is first rebuilt from them; one that cannot be rebuilt fails
 * the request the same way (docs/hosts.md, "Nodes after newer data").
 * Check `has_error` before using `id`: the error form's id is 0. These
 * give the error form and print, queue and keep no reason (reporting them
 * is the host's job): an unknown node id; a name or arguments that are a
 * null pointer or not UTF-8; arguments that are not one JSON value or are
 * nested more than 127 levels deep (or too deep for the calling thread's
 * stack); arguments holding NaN, Infinity, a number beyond a double's range
 * (1e400) or an escaped lone surrogate ("\ud800"), which common JSON
 * encoders write (docs/hosts.md); a child whose object type name or enum
 * value is over 255 bytes.
 * On a thread with a small stack requests fail (a node of type 7, with a
 * message such as "Expression reduction is nested too deeply") or, smaller
 * still, give the error form; the sizes: docs/hosts.md, "Small thread
 * stacks".
 * The arguments may hold no `null`, at any depth: a null fails the request
 * (a node of type 7); leave absent values out instead. A rule that reads a
 * field left out does not take its default: the flag's node is of type 7
 * and `node_evaluate` fails on it; the host uses its own default value. */
BREVLON_EXPORT NodeResult node_get_field(uint32_t node_id, const char* field_name, const char* arguments);

/* An iterator over the items of a list node. A list is of type 7: call this
 * only on nodes the host's query says are lists. On any other node it
 * returns the error form and prints and queues "Cannot get items as
 * expression type is " and the node's whole expression, a long text that
 * holds the arguments of the requests on the way (the user's context).
 * Like `node_get_field`, this first rebuilds a node made before newer data;
 * one that cannot be rebuilt gives the error form too, with its reason
 * printed and queued.
 * Drive the iterator with `node_iterator_next` to its end, also when the
 * host stops early: until then it keeps its items, their list node and its
 * client alive for ever.
 * Iterator ids start at 0 too, the error form's id: check `has_error`. */
BREVLON_EXPORT ItemsResult node_get_items(uint32_t node_id);

/* The next item of an iterator, registered as a new node. The iterator id is
 * gone once this returns the end. An item whose `node.has_error` is 1 was
 * not registered: neither use nor free its id 0. */
BREVLON_EXPORT IteratorNextResult node_iterator_next(uint32_t iterator_id);

/* The node's value as JSON text. Copy the text out before another thread can
 * evaluate or free the same node id: either call invalidates it.
 * It is the value in the data the node was made from: this never rebuilds a
 * node made before the client installed newer data (only `node_get_field`
 * and `node_get_items` on it do). To see current values, ask for the field
 * again from its parent rather than evaluating a kept node id again
 * (docs/hosts.md, "Nodes after newer data").
 * A failure returns the error form and prints and queues the reason: "...
 * not fully reduced into normal form" for a flag whose rules need what the
 * arguments left out (the host uses its own default value), "... because it
 * is missing" for an error node. Do not evaluate the root: before the first
 * request on it, it holds nothing ("... missing"); after one, this
 * evaluates the whole flag tree installed then, or fails when a field of
 * the root takes arguments. */
BREVLON_EXPORT EvaluationResult node_evaluate(uint32_t node_id);

/* Forgets the node id and its evaluation text. Never waits. When this was
 * the client's last node or iterator, the client is shut down as
 * `node_close` does (background work stopped, also in the middle of a
 * request, then a final flush of the remaining logs), in the background:
 * its background work is cancelled at once, then one of at most 4 threads
 * shared by all clients of the process releases its installed data and
 * ends its work, which never waits for the network; its final upload then
 * starts at once, side by side with other clients', on at most 64
 * connections driven by one thread (on Windows by at most 16 threads) that
 * the process shares. It waits for a connection only while 64 uploads (16
 * on Windows) are under way. The final upload has 10 seconds counted from
 * this call: one not sent by then is dropped with "Failed to flush logs:
 * error sending request: operation timed out"; every other failure is
 * reported as `node_flush_logs` reports it, and one the library has no
 * memory left to go on with, with "Failed to flush logs: out of memory".
 * So each final upload arrives or is reported, once, but for one case: a
 * 301, 302 or 303 from the logging endpoint turns the upload into a GET
 * without a body, which counts as delivered when its reply's status is
 * below 400, as it does every upload (`node_flush_logs`' and `node_close`'s
 * too). A normal end of the process
 * waits for it on Linux (see "The end of the process" above).
 * Where memory runs out, here as in every call, the process goes on, with
 * one exception on Linux: in a host that loads the library with dlopen
 * (Python's ctypes or cffi, for example), glibc allocates a thread's share
 * of the library's thread-local storage (and libstdc++'s) at that thread's
 * first use of it, and ends the process ("cannot allocate memory for
 * thread-local data: ABORT", exit status 127) when that allocation fails. */
BREVLON_EXPORT void node_free(uint32_t node_id);

/* Stops the client's background work, abandoning its requests under way
 * (a `node_flush_logs` begun before it on another thread included, which
 * returns without a report: its logs go with this upload), and uploads its
 * remaining logs before it returns. Returns within 10 seconds;
 * logs that could not be uploaded by then are reported on standard error
 * and kept: a later `node_flush_logs` on a node of the client sends them, and
 * they are lost only when the client's last node is freed. Close a client
 * whose last logs matter: freed without this, its final upload gets its 10
 * seconds in the background (see `node_free`) and no retry after them.
 * Only the first `node_close` of a client does this: a later one, also
 * while the first is under way on another thread, returns at once and
 * uploads nothing, and what the client logs after its close is uploaded
 * only by `node_flush_logs`. The exception: a `node_close` that runs out of
 * memory before it begins prints "Failed to flush logs: out of memory" and
 * leaves the client open, and a later `node_close` closes it. One that runs
 * out of memory later prints the same line, closes the client and keeps its
 * logs, as after any failure. So calling `node_close` again after one that
 * failed, whichever way, does no harm: it closes the client when the failed
 * one could not begin, and otherwise returns at once.
 * A `node_flush_logs` begun on another thread while a `node_close` is under
 * way is not abandoned: it may go on after `node_close` returns, sending
 * the logs the close kept, until its own 60 seconds have passed.
 * The node id stays valid until `node_free`. */
BREVLON_EXPORT void node_close(uint32_t node_id);

/* Uploads the client's pending logs now, on the calling thread. Returns
 * within 60 seconds; a failure is reported on standard error and the logs
 * are kept for later flushes, except an upload the endpoint refuses for
 * good or keeps failing on while it takes others: that one is dropped, with
 * a line on standard error. One that a `node_close` on another thread
 * abandons returns without a report: its logs go with the close's upload. */
BREVLON_EXPORT void node_flush_logs(uint32_t node_id);

/* Reports that the host could not use the node's type: prints "Unexpected
 * type error at " and the node's path on standard error and queues the same
 * message for upload. An upload carries one message queued since the last,
 * chosen at random: of two reports before one flush, one is uploaded. */
BREVLON_EXPORT void node_log_unexpected_type_error(uint32_t node_id);

/* Reports that the host could not use the node's last evaluated value:
 * prints "Unexpected value error at ", the node's path, ": " and the value
 * on standard error and queues it for upload, where, as every message, it
 * may lose the draw for the one place in the next upload. Does nothing
 * before a successful `node_evaluate` of the node id. */
BREVLON_EXPORT void node_log_unexpected_value_error(uint32_t node_id);

/* Blocks until the client's first fetch of initialization data has ended,
 * the client is closed, or 60 seconds have passed. */
BREVLON_EXPORT void wait_for_initialization(uint32_t node_id);

#ifdef __cplusplus
}
#endif

#endif /* BREVLON_H */
