//! Asks the compiler which characters it takes in identifiers.
//!
//! The standard library does not expose XID_Start and XID_Continue, but the
//! compiler that runs this procedural macro checks every identifier a macro
//! makes with the rule its lexer applies to source text: `Ident::new` panics
//! on a name that is not an identifier. Trying every character after an "a"
//! (continue) and alone (start) gives the tables of the compiler's own
//! Unicode version, whatever it is.

extern crate proc_macro;

use proc_macro::{Ident, Span, TokenStream};
use std::panic;

fn is_identifier(name: &str) -> bool {
    panic::catch_unwind(|| {
        Ident::new(name, Span::call_site());
    })
    .is_ok()
}

type Ranges = Vec<(u32, u32)>;

fn push(ranges: &mut Ranges, c: char) {
    let code = c as u32;
    match ranges.last_mut() {
        Some(last) if last.1 + 1 == code => last.1 = code,
        _ => ranges.push((code, code)),
    }
}

fn array_text(ranges: &Ranges) -> String {
    let items: Vec<String> = ranges
        .iter()
        .map(|(first, last)| format!("({first}, {last})"))
        .collect();
    format!("&[{}]", items.join(", "))
}

/// `(XID_Start, XID_Continue)`, each an array of `(first, last)` pairs of
/// code points. The compiler also starts identifiers with "_", which is not
/// XID_Start (it is XID_Continue), so "_" is left out of the first.
#[proc_macro]
pub fn xid_ranges(_: TokenStream) -> TokenStream {
    // Each refused name panics; keep the messages off the compiler's output.
    let previous_hook = panic::take_hook();
    panic::set_hook(Box::new(|_| {}));
    let (mut start, mut next) = (Ranges::new(), Ranges::new());
    for c in (0..=char::MAX as u32).filter_map(char::from_u32) {
        // XID_Start is a subset of XID_Continue: most characters need one try.
        if !is_identifier(&format!("a{c}")) {
            continue;
        }
        push(&mut next, c);
        if c != '_' && is_identifier(c.encode_utf8(&mut [0; 4])) {
            push(&mut start, c);
        }
    }
    panic::set_hook(previous_hook);
    format!("({}, {})", array_text(&start), array_text(&next))
        .parse()
        .expect("a pair of arrays")
}
