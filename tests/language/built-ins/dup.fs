\ expect: Stack: [1, 1]
1 dup
