let calls = 0;
fn on_frame(frame) { calls += 1; if calls > 2 { exit(calls); } mem(frame) }
fn deep(n) { if n == 0 { 0 } else { 1 + deep(n - 1) } }
do { calls -= 1; } until calls < -3;
let s = "x"; while s.len() < 100 { s += s; }
deep(70)
