/* A host of the C interface, as a client library in another language would
 * be: it creates a client against an edge server, waits for the first flags,
 * walks and evaluates the flag tree for a few users, uploads the logs of what
 * it evaluated and closes the client.
 *
 *   demo_host EDGE_URL
 *
 * The edge server at EDGE_URL also serves as the logging endpoint. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brevlon.h"

/* The part of the flag schema this host knows, as generated host code would:
 * the fields of an object, and which fields are lists. */
typedef struct Field {
  const char* name;
  const struct Field* fields; /* the fields of an object, up to a NULL name */
  int is_list;
} Field;

static const Field limits_fields[] = {{"maxCartItems", NULL, 0}, {"discountRate", NULL, 0}, {NULL, NULL, 0}};
static const Field feature_fields[] = {
    {"newCheckout", NULL, 0},    {"darkMode", NULL, 0}, {"theme", NULL, 0}, {"banners", NULL, 1},
    {"checkoutButton", NULL, 0}, {"limits", limits_fields, 0}, {NULL, NULL, 0},
};

/* The host's query; `features` takes the user as arguments, which the
 * fragments mark so that the client keeps it a function of them. */
static const char* query = "{\"type\": \"GraphqlQuery\", \"code\": \"query Demo { features { newCheckout darkMode "
                           "theme banners checkoutButton limits { maxCartItems discountRate } } }\"}";
static const char* fragments =
    "{\"Query\": {\"objectTypeName\": \"Query\", \"selection\": "
    "{\"features\": {\"fieldArguments\": {\"__isPartialObject__\": true}}}}}";

static const char* users[] = {
    "{\"userId\": \"u-1001\", \"country\": \"SE\", \"plan\": \"pro\"}",
    "{\"userId\": \"u-1002\", \"country\": \"US\", \"plan\": \"free\"}",
    "{\"userId\": \"u-1003\", \"country\": \"NO\", \"plan\": \"free\"}",
};

static const char* type_name(uint32_t code) {
  static const char* names[] = {"String", "Enum", "Int", "Float", "Bool", "Object", "Void", "Other"};
  return code < 8 ? names[code] : "?";
}

static void print_sized(const SizedString* text) { printf("%.*s", (int)text->len, (const char*)text->data); }

static void print_value(uint32_t node) {
  EvaluationResult value = node_evaluate(node);
  if (value.has_error) {
    printf("(no value)");
  } else {
    printf("%.*s", (int)value.len, (const char*)value.json);
  }
}

static void print_node(const char* label, NodeResult node, const Field* field, int depth);

static void print_items(uint32_t list, int depth) {
  ItemsResult items = node_get_items(list);
  if (items.has_error) {
    printf("%*s(no items)\n", depth * 2, "");
    return;
  }
  for (int index = 0;; ++index) {
    IteratorNextResult item = node_iterator_next(items.iterator_id);
    if (item.done) break;
    char label[32];
    snprintf(label, sizeof label, "[%d]", index);
    print_node(label, item.node, NULL, depth);
  }
}

static void print_node(const char* label, NodeResult node, const Field* field, int depth) {
  printf("%*s%-*s ", depth * 2, "", 20 - depth * 2, label);
  if (node.has_error) {
    printf("(request failed)\n");
    return;
  }
  printf("%-7s ", type_name(node.node_type));
  if (field != NULL && field->is_list) {
    printf("(a list)\n");
    print_items(node.id, depth + 1);
  } else if (node.node_type == NODE_TYPE_OBJECT && field != NULL && field->fields != NULL) {
    print_sized(&node.object_type_name);
    printf("\n");
    for (const Field* child = field->fields; child->name != NULL; ++child) {
      print_node(child->name, node_get_field(node.id, child->name, "{}"), child, depth + 1);
    }
  } else {
    print_value(node.id);
    printf("\n");
  }
  node_free(node.id);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: demo_host EDGE_URL\n");
    return 2;
  }
  char options[512];
  snprintf(options, sizeof options,
           "{\"edge_base_url\": \"%s\", \"remote_logging_base_url\": \"%s\", \"language\": \"go\", "
           "\"init_data_refresh_interval_ms\": 0, \"logs_flush_interval_ms\": 0}",
           argv[1], argv[1]);
  NodeResult root = create("{}", NULL, "demo-token", query, fragments, options);
  if (root.has_error) return 1;
  printf("client created, root node %u; waiting for the first flags\n", root.id);
  wait_for_initialization(root.id);

  const Field features = {"features", feature_fields, 0};
  for (size_t i = 0; i < sizeof users / sizeof users[0]; ++i) {
    printf("\nfeatures(%s)\n", users[i]);
    print_node("features", node_get_field(root.id, "features", users[i]), &features, 1);
  }

  printf("\nuploading the logs of these evaluations, then closing the client\n");
  fflush(stdout);
  node_flush_logs(root.id);
  node_close(root.id);
  node_free(root.id);
  return 0;
}
