for (c, i) in "hey" { if i > 1 { break; } else { continue; } }
while x > 0 { x -= 1 }
loop { break 7 }
do { x += 1 } until x == 9;