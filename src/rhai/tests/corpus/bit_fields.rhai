// Integer as Bit-Fields.
let value = 0b0000_1010_1011_1101;
let command = value.get_bits(0, 3);
print(command);
let flag = value[3];
print(flag);
let data = value[4..=11];
print(data);
print(value.get_bits(4..=11));
print(value.get_bits(-4));
print(value[-1]);
value[4..=11] = data / 2;
print(value);
value[3] = !flag;
print(value);
let x = 0;
x.set_bit(5, true);
print(x);
print(x.get_bit(5));
x.set_bits(0, 4, 0b1111);
print(x);
let ones = 0;
for bit in 0b1011.bits(0, 4) { if bit { ones += 1; } }
print(ones);
