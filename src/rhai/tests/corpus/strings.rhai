// Strings and Characters; Standard String Functions.
let name = "Bob";
let middle_initial = 'C';
let last = "Davis";
let full_name = `${name} ${middle_initial}. ${last}`;
print(full_name);
let age = 42;
let record = `${full_name}: age ${age}`;
print(record);
print(record[4]);
print(record[4..8]);
print(record[-4]);
print("foo"[0]);
print(("foo" + "bar")[5]);
let text = "hello, world!";
text[0] = 'H';
print(text);
text[7..=11] = "Earth";
print(text);
record += " \u2764";
print(record);
record[4] = '\x58';
print(record);
print("Davis" in record);
print('X' in record);
print('C' in record);

let full_name = " Bob C. Davis ";
print(full_name.len);
full_name.trim();
print(full_name.len);
full_name.pad(15, '$');
print(full_name);
let n = full_name.index_of('$');
print(n);
print(full_name.index_of("$$", n + 1));
print(full_name.sub_string(n, 3));
print(full_name.sub_string(n..n+3));
full_name.truncate(6);
print(full_name);
full_name.replace("Bob", "John");
print(full_name.len);
print(full_name);
print(full_name.contains('C'));
print(full_name.contains("John"));
full_name.crop(5);
print(full_name);
full_name.crop(0, 1);
print(full_name);
full_name.clear();
print(full_name.len);

let x = 42;
let s = "The answer is: " + x + "!!!";
print(s);
for ch in "hey" { print(ch); }
for ch in "hello, world!".chars(2, 5) { print(ch); }
