try { throw 42; } catch (err) { print(err) }
import "crypto" as lock;
lock::encrypt(s);
export x as answer;