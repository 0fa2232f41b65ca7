\ expect: Stack: [2, 1]
1 2 swap
