\ expect: Stack: [1]
1 2 drop
