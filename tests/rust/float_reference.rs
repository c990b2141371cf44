// Prints Rust's `{:e}` text of floats given as bit patterns: each input line
// is "f32 HEX" or "f64 HEX", and each output line is the text of that value.
use std::io::{self, BufRead, BufWriter, Write};

fn main() {
    let stdin = io::stdin();
    let mut out = BufWriter::new(io::stdout().lock());
    for line in stdin.lock().lines() {
        let line = line.expect("read a line");
        let (kind, hex) = line
            .split_once(' ')
            .expect("a line is \"f32 HEX\" or \"f64 HEX\"");
        let bits = u64::from_str_radix(hex, 16).expect("a hexadecimal bit pattern");
        match kind {
            "f32" => writeln!(out, "{:e}", f32::from_bits(bits as u32)),
            "f64" => writeln!(out, "{:e}", f64::from_bits(bits)),
            _ => panic!("unknown float type {}", kind),
        }
        .expect("write a line");
    }
}
