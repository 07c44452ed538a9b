fn sha256(n) { n * 10 }
