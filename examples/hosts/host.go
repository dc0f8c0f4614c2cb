// A minimal Go host of the C interface, through cgo: it creates a client
// against an edge server, reads the field `features(user).theme`, prints its
// value and closes the client.
//
//	PKG_CONFIG_PATH=PREFIX/lib/pkgconfig go build -o host host.go && ./host EDGE_URL
//
// The edge server at EDGE_URL also serves as the logging endpoint.
package main

/*
#cgo pkg-config: brevlon
#include <stdlib.h>
#include "brevlon.h"
*/
import "C"

import (
	"fmt"
	"os"
	"unsafe"
)

const query = `{"type": "GraphqlQuery", "code": "query Host { features { theme } }"}`

// `features` takes the user as arguments: the marker keeps it a function of them.
const fragments = `{"Query": {"objectTypeName": "Query", "selection":
	{"features": {"fieldArguments": {"__isPartialObject__": true}}}}}`
const user = `{"userId": "u-1001", "country": "SE", "plan": "pro"}`

// text is a C copy of s, freed by the caller.
func text(s string) *C.char { return C.CString(s) }

func run(edgeURL string) int {
	args := map[string]*C.char{
		"variables": text("{}"), "token": text("demo-token"), "query": text(query), "fragments": text(fragments),
		"options": text(fmt.Sprintf(`{"edge_base_url": %q, "remote_logging_base_url": %q, "language": "go"}`,
			edgeURL, edgeURL)),
		"features": text("features"), "user": text(user), "theme": text("theme"), "none": text("{}"),
	}
	defer func() {
		for _, arg := range args {
			C.free(unsafe.Pointer(arg))
		}
	}()

	root := C.create(args["variables"], nil, args["token"], args["query"], args["fragments"], args["options"])
	if root.has_error != 0 {
		return 1 // the reason is on standard output
	}
	C.wait_for_initialization(root.id)

	status := 1
	features := C.node_get_field(root.id, args["features"], args["user"])
	if features.has_error == 0 {
		theme := C.node_get_field(features.id, args["theme"], args["none"])
		if theme.has_error == 0 {
			value := C.node_evaluate(theme.id)
			if value.has_error == 0 {
				// The text belongs to the library: copy it before the node is freed.
				fmt.Println("theme:", C.GoStringN((*C.char)(unsafe.Pointer(value.json)), C.int(value.len)))
				status = 0
			}
			C.node_free(theme.id)
		}
		C.node_free(features.id)
	}

	C.node_close(root.id)
	C.node_free(root.id)
	return status
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: host EDGE_URL")
		os.Exit(2)
	}
	os.Exit(run(os.Args[1]))
}
