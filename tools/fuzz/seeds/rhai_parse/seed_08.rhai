let y = x.map(|x| 2 * x).filter(|v| v > limit)?.len() ?? 0;
let z = a !in b && c in 0..=9;