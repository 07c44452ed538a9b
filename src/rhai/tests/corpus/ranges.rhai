// Ranges; Standard Iterable Types.
let r = 2..7;
print(type_of(r));
print(type_of(0..=15));
print(r);
print(r.start);
print(r.end);
print(r.contains(7));
print(7 in 0..=7);
print(42 in -100..100);
print((3..3).is_empty);
print(r.is_inclusive);
print(r.is_exclusive);
let n = 0;
for x in 0..50 {
    if x > 10 { continue; }
    n += x;
    if x == 42 { break; }
}
print(n);
let t = [];
for x in range(0, 50, 12) { t.push(x); }
print(t);
let t = [];
for x in range(50..0, -13) { t.push(x); }
print(t);
let s = "hello, world!";
let t = "";
for ch in s.chars(2..s.len) { if ch > 'n' { t += ch; } }
print(t);
switch 5 { 0..5 => print("low"), 5..=9 => print("high"), _ => print("none") }
let x = [1, 2, 3, 4, 5];
print(x.extract(0..3));
print(x.extract(2));
print(x.extract(0, 2));
