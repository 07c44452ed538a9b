let x = 1; let f = |y| x + y; x = 40; let g = f.curry(2);
fn mul(a, b) { a * b } let p = mul; let list = [];
for i in 0..3 { list.push(|| i * p.call(i, 2)); }
list.map(|c| c.call()).filter(|v| v > 0).reduce(|s, v| s + v, 0)
