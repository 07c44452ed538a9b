// Values and Types; type_of(); Print and Debug; In Operator.
print(type_of('c') == "char");
print(type_of(42) == "i64");
let x = 123;
print(x.type_of() == "i64");
x = 99.999;
print(type_of(x));
x = "hello";
switch type_of(x) {
    "string" => print("a string"),
    "i64" => print("an integer"),
    _ => throw `I cannot work with ${type_of(x)}!!!`
}
print([type_of(true), type_of(()), type_of([]), type_of(#{}), type_of(Fn("foo")), type_of(|| 1)]);
print([42.to_string(), 1.5.to_string(), true.to_string(), 'A'.to_string(), ().to_string()]);
print([1, 2, 3].to_string());
print(#{ "a": 1, "b": true }.to_string());
print(Fn("foo"));
print("hello");
print(1 + 2 + 3);
let x = 42;
print(`hello${x}`);
debug("world!");
debug('x');
debug(());
print("a\"b".to_debug());
let array = [1, "abc", 42, ()];
print(42 in array);
let map = #{ foo: 42, bar: true, baz: "hello" };
print("foo" in map);
print('w' in "hello, world!");
print('w' !in "hello, world!");
print("wor" in "hello, world");
print(123 !in array);
fn foo(x) { x }
print(is_def_fn("foo", 1));
print(is_def_fn("foo", 2));
