let a = "esc \x41 \u2764 \U0001F600 \"q\" ""q""";
let c = '\n';
let f = 1_000.5e-3 + 0xff_ff + 0o17 + 0b1010;