\ expect: Stack: [6]
2 3 *
