// A C++ host whose clients live in static objects, each freed by its own
// destructor when the process exits, after another client was created and
// freed earlier in the run (so the library's wait at exit was installed
// before the holders' destructors run).
//
//   static_holder_host EDGE_URL EARLY_LOGGING_URL HELD_LOGGING_URL INIT_DATA FRAGMENTS FIELD [HOLDERS]
//
// HOLDERS (1 to 4, default 1) clients are held; each evaluates FIELD, so
// that it has logs to upload when its holder frees it. Prints "holding" just
// before main returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "brevlon.h"

namespace {

struct ClientHolder {
  std::optional<std::uint32_t> root;
  ~ClientHolder() {
    if (root) node_free(*root);
  }
};

// Built before main, so their destructors run after every exit handler
// installed later, one after another.
ClientHolder holder_1, holder_2, holder_3, holder_4;
ClientHolder* const holders[] = {&holder_1, &holder_2, &holder_3, &holder_4};

std::optional<std::uint32_t> create_client(const char* edge_url, const char* logging_url, const char* init_data,
                            const char* fragments) {
  const std::string options = std::string("{\"edge_base_url\": \"") + edge_url + "\", \"remote_logging_base_url\": \"" +
                              logging_url + "\", \"init_data_refresh_interval_ms\": 0, \"logs_flush_interval_ms\": 0}";
  const NodeResult root = create("{}", init_data, "holder-token", R"({"type": "StoredQuery", "id": "query-1"})",
                                 fragments, options.c_str());
  if (root.has_error) return std::nullopt;
  wait_for_initialization(root.id);
  return root.id;
}

}  // namespace

int main(int argc, char** argv) {
  const int held = argc == 8 ? std::atoi(argv[7]) : 1;
  if ((argc != 7 && argc != 8) || held < 1 || held > 4) {
    std::fprintf(stderr,
                 "usage: static_holder_host EDGE_URL EARLY_LOGGING_URL HELD_LOGGING_URL INIT_DATA FRAGMENTS FIELD "
                 "[HOLDERS]\n");
    return 2;
  }
  const auto early = create_client(argv[1], argv[2], argv[4], argv[5]);
  if (!early) return 3;
  node_free(*early);

  for (int i = 0; i < held; ++i) {
    ClientHolder& holder = *holders[i];
    holder.root = create_client(argv[1], argv[3], argv[4], argv[5]);
    if (!holder.root) return 4;
    const NodeResult field = node_get_field(*holder.root, argv[6], "{}");
    if (field.has_error || node_evaluate(field.id).has_error) return 5;
    node_free(field.id);
  }
  std::puts("holding");
  return 0;
}
