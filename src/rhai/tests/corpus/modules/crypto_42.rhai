export let x = 123;
