//! A minimal Rust host of the C interface, with `extern "C"` declarations
//! and no crates: it creates a client against an edge server, reads the
//! field `features(user).theme`, prints its value and closes the client.
//!
//!     rustc host.rs -L LIBRARY_FOLDER -l dylib=brevlon && ./host EDGE_URL
//!
//! The edge server at EDGE_URL also serves as the logging endpoint.
use std::ffi::CString;
use std::os::raw::c_char;
use std::process::ExitCode;

// The records of brevlon.h, byte for byte.
#[repr(C)]
#[allow(dead_code)]
struct SizedString {
    data: [u8; 255],
    len: u8,
}

#[repr(C)]
#[allow(dead_code)]
struct NodeResult {
    id: u32,
    has_error: u8,
    _padding: [u8; 3],
    node_type: u32,
    object_type_name: SizedString,
    enum_value: SizedString,
}

#[repr(C)]
struct EvaluationResult {
    has_error: u8,
    _padding: [u8; 7],
    json: *const u8,
    len: u64,
}

extern "C" {
    fn create(
        variables: *const c_char,
        init_data: *const c_char,
        token: *const c_char,
        query: *const c_char,
        fragments: *const c_char,
        options: *const c_char,
    ) -> NodeResult;
    fn node_get_field(node_id: u32, field_name: *const c_char, arguments: *const c_char) -> NodeResult;
    fn node_evaluate(node_id: u32) -> EvaluationResult;
    fn node_free(node_id: u32);
    fn node_close(node_id: u32);
    fn wait_for_initialization(node_id: u32);
}

const QUERY: &str = r#"{"type": "GraphqlQuery", "code": "query Host { features { theme } }"}"#;
// `features` takes the user as arguments: the marker keeps it a function of them.
const FRAGMENTS: &str = r#"{"Query": {"objectTypeName": "Query", "selection":
    {"features": {"fieldArguments": {"__isPartialObject__": true}}}}}"#;
const USER: &str = r#"{"userId": "u-1001", "country": "SE", "plan": "pro"}"#;

fn text(value: &str) -> CString {
    CString::new(value).expect("no NUL inside")
}

fn main() -> ExitCode {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 2 {
        eprintln!("usage: host EDGE_URL");
        return ExitCode::from(2);
    }
    let options = text(&format!(
        r#"{{"edge_base_url": "{0}", "remote_logging_base_url": "{0}", "language": "rust"}}"#,
        args[1]
    ));
    let (variables, token, query, fragments) = (text("{}"), text("demo-token"), text(QUERY), text(FRAGMENTS));
    let (features_name, user, theme_name, no_arguments) = (text("features"), text(USER), text("theme"), text("{}"));

    // SAFETY: every pointer is a live NUL-terminated string; ids come from the library.
    unsafe {
        let root = create(variables.as_ptr(), std::ptr::null(), token.as_ptr(), query.as_ptr(),
                          fragments.as_ptr(), options.as_ptr());
        if root.has_error != 0 {
            return ExitCode::FAILURE; // the reason is on standard output
        }
        wait_for_initialization(root.id);

        let mut status = ExitCode::FAILURE;
        let features = node_get_field(root.id, features_name.as_ptr(), user.as_ptr());
        if features.has_error == 0 {
            let theme = node_get_field(features.id, theme_name.as_ptr(), no_arguments.as_ptr());
            if theme.has_error == 0 {
                let value = node_evaluate(theme.id);
                if value.has_error == 0 {
                    // The text belongs to the library: copy it before the node is freed.
                    let json = std::slice::from_raw_parts(value.json, value.len as usize).to_vec();
                    println!("theme: {}", String::from_utf8_lossy(&json));
                    status = ExitCode::SUCCESS;
                }
                node_free(theme.id);
            }
            node_free(features.id);
        }

        node_close(root.id);
        node_free(root.id);
        status
    }
}
