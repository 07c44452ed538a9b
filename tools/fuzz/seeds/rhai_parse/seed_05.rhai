fn foo(x, y) { x + y }
fn int.inc(n) { this += n }
private fn hidden() {}
foo!(1, 2); x.inc(3);