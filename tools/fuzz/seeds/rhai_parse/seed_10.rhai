let x = "hello
";