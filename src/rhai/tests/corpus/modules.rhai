// Modules: Import a Module; Export Variables, Functions and Sub-Modules.
import "modules/crypto_banner";
import "modules/crypto" as lock;
const SECRET_NUMBER = 42;
let mod_file = `modules/crypto_${SECRET_NUMBER}`;
import mod_file as my_mod;
print(lock::encrypt(5));
print(lock::hash::sha256(3));
print(lock::status);
print(lock::answer);
print(my_mod::x);
if true {
    let m = "modules/cryp";
    import m + "to" as c;
    print(c::encrypt(1));
}
fn foo(something) { lock::encrypt(something) }
print(foo(7));
