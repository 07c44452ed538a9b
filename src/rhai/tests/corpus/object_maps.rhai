// Object Maps.
let y = #{
    a: 1,
    bar: "hello",
    "baz!$@": 123.456,
    "": false,
};
y.a = 42;
print(y.a == 42);
y["baz!$@"] = 42;
print("baz!$@" in y);
print("z" in y);
let foo = #{ a:1, };
let foo = #{ a:1, b:2, c:3 }["a"];
print(foo);
let foo = #{ a:1, b:2, c:3 }.a;
print(foo);
fn abc() { #{ a:1, b:2, c:3 } }
let foo = abc().b;
print(foo);
let foo = y["a"];
print(foo);
print(y.contains("a"));
print(y.contains("xyz"));
print(y.xyz == ());
print(y["xyz"] == ());
print(y.len());
print(y.remove("a"));
print(y.len());
print(y.contains("a"));
for name in y.keys() { print(name); }
for val in y.values() { print(val); }
y.clear();
print(y.len());
let m = #{a: 1, b: 2};
m += #{b: 3, c: 4};
print(m);
m.fill_with(#{a: 0, d: 5});
print(m);
print(m + #{e: 6});
print(m.filter(|k, v| v > 3));
print(#{a: 1, b: [true, ()]}.to_json());
