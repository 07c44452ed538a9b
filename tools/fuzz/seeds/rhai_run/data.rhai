let m = #{a: [1, 2, #{b: "c"}], "k": 'x'}; m.a[2].b += `${m.k}`;
let s = "héllo"; s[1] = 'e'; s.pad(12, '*'); let t = s.split("l");
switch t.len() { 1..3 => print(t), 3 | 4 => debug(m), _ => () }
try { m.a[9] = 1; } catch (e) { print(e.message); }
fn int.twice() { this * 2 } let n = 0b1010; n[0] = true; n.twice() ** 3
