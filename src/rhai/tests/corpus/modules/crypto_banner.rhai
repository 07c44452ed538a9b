print("the banner ran");
