import "hash" as hash;
let hidden = 123;
let x = 42;
export x as answer;
export const status = "on";
fn encrypt(n) { n + offset() }
private fn offset() { 100 }
