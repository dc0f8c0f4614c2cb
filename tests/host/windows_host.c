/* A Windows host of brevlon.dll, for the host tests under wine: it loads the
 * DLL with LoadLibrary, looks the eleven exports up with GetProcAddress and
 * calls them as a host library would, one command per line of standard input:
 *
 *   layout                           the sizes, alignments and offsets of the records
 *   create A1 A2 A3 A4 A5 A6         six texts: "-" is a null pointer, "x" + hex the bytes
 *   node_get_field ID NAME ARGUMENTS
 *   node_get_items ID                the record, through its declared prototype
 *   raw_node_get_items ID            the same export as a function returning uint64_t:
 *                                    the record as it comes back in the integer register
 *   node_iterator_next ID
 *   node_evaluate ID                 the record, then the text it points to
 *   read_text ADDRESS LENGTH         the bytes at an address an evaluation returned
 *   node_free ID, node_close ID, node_flush_logs ID, node_log_unexpected_type_error ID,
 *   node_log_unexpected_value_error ID, wait_for_initialization ID
 *   set_token VALUE                  sets BREVLON_TOKEN ("-" removes it)
 *   unload                           FreeLibrary on the DLL; replies 1 when it is still
 *                                    in the process, 0 when it is gone (the exports with it)
 *   threads                          how many threads the process has
 *
 * Each reply is one line on standard output that starts with the byte 0x1E
 * (records as hex of their bytes, as returned), so that what the library
 * itself prints on standard output stays apart; after each reply a line of
 * just 0x1E goes to standard error, which tells the reader that everything
 * the library wrote there during the call has arrived.
 *
 *   windows_host.exe PATH\TO\brevlon.dll
 */
#include <windows.h>
/* After windows.h, which it needs. */
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brevlon.h"

#define REPLY_MARK '\x1e'

typedef NodeResult (*CreateFn)(const char*, const char*, const char*, const char*, const char*, const char*);
typedef NodeResult (*GetFieldFn)(uint32_t, const char*, const char*);
typedef ItemsResult (*GetItemsFn)(uint32_t);
typedef uint64_t (*RawGetItemsFn)(uint32_t);
typedef IteratorNextResult (*IteratorNextFn)(uint32_t);
typedef EvaluationResult (*EvaluateFn)(uint32_t);
typedef void (*NodeFn)(uint32_t);

static struct {
  CreateFn create;
  GetFieldFn node_get_field;
  GetItemsFn node_get_items;
  RawGetItemsFn raw_node_get_items;
  IteratorNextFn node_iterator_next;
  EvaluateFn node_evaluate;
} exports;

static const char* const node_function_names[] = {
    "node_free",   "node_close", "node_flush_logs", "node_log_unexpected_type_error", "node_log_unexpected_value_error",
    "wait_for_initialization"};
#define NODE_FUNCTION_COUNT (sizeof node_function_names / sizeof node_function_names[0])
static NodeFn node_functions[NODE_FUNCTION_COUNT];

static FARPROC lookup(HMODULE library, const char* name) {
  FARPROC function = GetProcAddress(library, name);
  if (!function) {
    fprintf(stderr, "brevlon.dll does not export %s\n", name);
    exit(3);
  }
  return function;
}

static HMODULE library;

static void load(const char* path) {
  library = LoadLibraryA(path);
  if (!library) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    exit(3);
  }
  /* GetProcAddress returns a generic function pointer; each is called only
   * through the prototype of brevlon.h (or, for raw_node_get_items, the
   * register view of the same return value). */
  exports.create = (CreateFn)(void (*)(void))lookup(library, "create");
  exports.node_get_field = (GetFieldFn)(void (*)(void))lookup(library, "node_get_field");
  exports.node_get_items = (GetItemsFn)(void (*)(void))lookup(library, "node_get_items");
  exports.raw_node_get_items = (RawGetItemsFn)(void (*)(void))lookup(library, "node_get_items");
  exports.node_iterator_next = (IteratorNextFn)(void (*)(void))lookup(library, "node_iterator_next");
  exports.node_evaluate = (EvaluateFn)(void (*)(void))lookup(library, "node_evaluate");
  for (size_t i = 0; i < NODE_FUNCTION_COUNT; ++i) {
    node_functions[i] = (NodeFn)(void (*)(void))lookup(library, node_function_names[i]);
  }
}

static void put_hex(const void* data, size_t size) {
  const unsigned char* bytes = (const unsigned char*)data;
  for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
}

/* Starts the reply, after the call: what the library printed during it
 * comes first, on lines of its own. */
static void begin_reply(void) { putchar(REPLY_MARK); }

static void reply_record(const void* record, size_t size) {
  begin_reply();
  put_hex(record, size);
}

static void end_reply(void) {
  putchar('\n');
  fflush(stdout);
  fputc(REPLY_MARK, stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* "-" is a null pointer; "x" + hex digits the bytes, NUL-terminated, decoded
 * in place. */
static const char* text_argument(char* token) {
  if (!token || strcmp(token, "-") == 0) return NULL;
  if (token[0] != 'x') {
    fprintf(stderr, "bad text argument %s\n", token);
    exit(2);
  }
  char* out = token;
  for (const char* in = token + 1; in[0] && in[1]; in += 2) *out++ = (char)(hex_digit(in[0]) * 16 + hex_digit(in[1]));
  *out = '\0';
  return token;
}

static uint32_t id_argument(const char* token) { return token ? (uint32_t)strtoul(token, NULL, 10) : 0; }

#define LAYOUT_FIELD(record, field) \
  printf("\"%s\": %u", #field, (unsigned)offsetof(record, field))
#define LAYOUT_BEGIN(record)                                                                                \
  printf("\"%s\": {\"size\": %u, \"alignment\": %u, \"offsets\": {", #record, (unsigned)sizeof(record), \
         (unsigned)_Alignof(record))
#define LAYOUT_END(separator) printf("}}%s", separator)

static void print_layout(void) {
  printf("{");
  LAYOUT_BEGIN(SizedString);
  LAYOUT_FIELD(SizedString, data), printf(", "), LAYOUT_FIELD(SizedString, len);
  LAYOUT_END(", ");
  LAYOUT_BEGIN(NodeResult);
  LAYOUT_FIELD(NodeResult, id), printf(", "), LAYOUT_FIELD(NodeResult, has_error), printf(", ");
  LAYOUT_FIELD(NodeResult, node_type), printf(", "), LAYOUT_FIELD(NodeResult, object_type_name), printf(", ");
  LAYOUT_FIELD(NodeResult, enum_value);
  LAYOUT_END(", ");
  LAYOUT_BEGIN(IteratorNextResult);
  LAYOUT_FIELD(IteratorNextResult, done), printf(", "), LAYOUT_FIELD(IteratorNextResult, has_error), printf(", ");
  LAYOUT_FIELD(IteratorNextResult, node);
  LAYOUT_END(", ");
  LAYOUT_BEGIN(ItemsResult);
  LAYOUT_FIELD(ItemsResult, iterator_id), printf(", "), LAYOUT_FIELD(ItemsResult, has_error);
  LAYOUT_END(", ");
  LAYOUT_BEGIN(EvaluationResult);
  LAYOUT_FIELD(EvaluationResult, has_error), printf(", "), LAYOUT_FIELD(EvaluationResult, json), printf(", ");
  LAYOUT_FIELD(EvaluationResult, len);
  LAYOUT_END("");
  printf("}");
}

/* The threads of this process, or -1 when the system cannot list them. */
static int count_threads(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD process = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

static void run(char* line) {
  char* arguments[7] = {0};
  char* context = NULL;
  char* command = strtok_s(line, " \r\n", &context);
  if (!command) return;
  for (int i = 0; i < 7; ++i) arguments[i] = strtok_s(NULL, " \r\n", &context);

  if (strcmp(command, "layout") == 0) {
    begin_reply();
    print_layout();
  } else if (strcmp(command, "create") == 0) {
    const char* texts[6];
    for (int i = 0; i < 6; ++i) texts[i] = text_argument(arguments[i]);
    NodeResult result = exports.create(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
    reply_record(&result, sizeof result);
  } else if (strcmp(command, "node_get_field") == 0) {
    NodeResult result =
        exports.node_get_field(id_argument(arguments[0]), text_argument(arguments[1]), text_argument(arguments[2]));
    reply_record(&result, sizeof result);
  } else if (strcmp(command, "node_get_items") == 0) {
    ItemsResult result = exports.node_get_items(id_argument(arguments[0]));
    reply_record(&result, sizeof result);
  } else if (strcmp(command, "raw_node_get_items") == 0) {
    uint64_t value = exports.raw_node_get_items(id_argument(arguments[0]));
    begin_reply();
    printf("%llu", (unsigned long long)value);
  } else if (strcmp(command, "node_iterator_next") == 0) {
    IteratorNextResult result = exports.node_iterator_next(id_argument(arguments[0]));
    reply_record(&result, sizeof result);
  } else if (strcmp(command, "node_evaluate") == 0) {
    EvaluationResult result = exports.node_evaluate(id_argument(arguments[0]));
    reply_record(&result, sizeof result);
    printf(" ");
    if (result.json) put_hex(result.json, (size_t)result.len);
  } else if (strcmp(command, "read_text") == 0) {
    const uint8_t* address = (const uint8_t*)(uintptr_t)strtoull(arguments[0], NULL, 16);
    begin_reply();
    put_hex(address, (size_t)strtoull(arguments[1], NULL, 10));
  } else if (strcmp(command, "unload") == 0) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(library, path, MAX_PATH);
    HMODULE still = NULL;
    int loaded = FreeLibrary(library) && length > 0 && length < MAX_PATH &&
                 GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path, &still);
    begin_reply();
    printf("%d", loaded);
  } else if (strcmp(command, "threads") == 0) {
    begin_reply();
    printf("%d", count_threads());
  } else if (strcmp(command, "set_token") == 0) {
    const char* value = text_argument(arguments[0]);
    _putenv_s("BREVLON_TOKEN", value ? value : "");
    begin_reply();
  } else {
    size_t i = 0;
    while (i < NODE_FUNCTION_COUNT && strcmp(command, node_function_names[i]) != 0) ++i;
    if (i == NODE_FUNCTION_COUNT) {
      fprintf(stderr, "unknown command %s\n", command);
      exit(2);
    }
    node_functions[i](id_argument(arguments[0]));
    begin_reply();
  }
  end_reply();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: windows_host PATH\\TO\\brevlon.dll\n");
    return 2;
  }
  /* Bytes pass unchanged: no CR is added before a line feed, neither to the
   * replies nor to what the library prints. */
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  load(argv[1]);

  /* Arguments can be long (initialization data in hex). */
  size_t capacity = 1 << 16;
  char* line = malloc(capacity);
  if (!line) return 3;
  for (;;) {
    size_t length = 0;
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
      if (length + 1 == capacity) {
        char* bigger = realloc(line, capacity *= 2);
        if (!bigger) return 3;
        line = bigger;
      }
      line[length++] = (char)c;
    }
    if (c == EOF && length == 0) break;
    line[length] = '\0';
    run(line);
  }
  free(line);
  return 0;
}
